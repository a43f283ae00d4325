// A program for the report channel tests: it writes "env VURD_REPORT_FD=<value>" (or "env unset"),
// "fds" and the numbers of its open descriptors, and "append yes|no" for descriptor 3 to standard
// output. Given arguments, it then writes them, joined by blanks, as one "report" line (or, after
// "--raw", as a line of their own) into the descriptor VURD_REPORT_FD names; without that variable it
// tries descriptor 3 all the same and writes "no channel" to standard output when that fails.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* fdText = std::getenv("VURD_REPORT_FD");
    std::string out = fdText ? std::string("env VURD_REPORT_FD=") + fdText + "\n" : "env unset\n";
    out += "fds";
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) out += " " + std::to_string(fd);
    out += "\n";
    const int flags = fcntl(3, F_GETFL);
    out += std::string("append ") + (flags != -1 && (flags & O_APPEND) ? "yes" : "no") + "\n";
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
    std::fflush(stdout);
    if (argc < 2) return 0;
    const bool raw = std::strcmp(argv[1], "--raw") == 0;
    std::string line = raw ? "" : "report";
    for (int i = raw ? 2 : 1; i < argc; ++i) line += (line.empty() ? "" : " ") + std::string(argv[i]);
    line += "\n";
    const int fd = fdText ? std::atoi(fdText) : 3;
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) return 0;
    if (fdText) return 2;
    std::puts("no channel");
    return 0;
}
