// runner_bench_stamp FILE: writes the CLOCK_MONOTONIC time in nanoseconds into FILE. The job
// runner's benchmark runs it as a job's program line to learn when that line started.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (argc != 2) {
        std::fputs("usage: runner_bench_stamp FILE\n", stderr);
        return 2;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld\n",
                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    const bool ok = ::write(fd, text, static_cast<size_t>(n)) == n;
    return ::close(fd) == 0 && ok ? 0 : 1;
}
