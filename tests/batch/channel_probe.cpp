// A program for the report channel tests: it writes "env VURD_REPORT_FD=<value>" (or "env unset"),
// "fds" and the numbers of its open descriptors, and "append yes|no" for descriptor 3 to standard
// output. Given arguments, it then writes them, joined by blanks, as one "report" line into the
// descriptor VURD_REPORT_FD names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    if (argc > 1 && fdText) {
        std::string line = "report";
        for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
        line += "\n";
        if (write(std::atoi(fdText), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 2;
    }
    return 0;
}
