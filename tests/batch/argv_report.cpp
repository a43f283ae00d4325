// Writes its arguments (without the program name) to standard output, one per line, each as
// "<length>:<bytes>", after a first line "args <count>". With ARGV_REPORT_STDIN set in the environment it
// then reads its whole standard input and writes it as "stdin <length>:<bytes>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string out = "args " + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) {
        const size_t n = std::strlen(argv[i]);
        out += std::to_string(n) + ":" + std::string(argv[i], n) + "\n";
    }
    if (std::getenv("ARGV_REPORT_STDIN")) {
        std::string in;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) in.append(buffer, static_cast<size_t>(n));
        out += "stdin " + std::to_string(in.size()) + ":" + in + "\n";
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
