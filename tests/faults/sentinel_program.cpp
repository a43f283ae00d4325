// Must never run: the hostile-name tests put it on PATH under the names that a broken quoting
// would run. When it runs it says so in the file named by SENTINEL_RAN_LOG.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("SENTINEL_RAN_LOG"))
        if (FILE* f = std::fopen(log, "ab")) {
            for (int i = 0; i < argc; ++i) std::fprintf(f, "%s ", argv[i]);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    return 0;
}
