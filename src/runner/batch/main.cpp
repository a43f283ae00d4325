// vurd-batch FILE: runs a job's batch file in the console.
#include <cstdio>

#include "runner/batch/interpreter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vurd-batch FILE\n");
        return 2;
    }
    return vurd::RunBatchFile(argv[1]);
}
