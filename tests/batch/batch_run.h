// Helpers for running the real batch interpreter on a batch file in a scratch directory.
#pragma once

#include <string>
#include <vector>

namespace vurd::testing {

// A fresh directory, removed with everything in it at the end of the scope.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct BatchRun {
    std::string out;  // the interpreter's standard output (the children's too, unless redirected)
    std::string err;
    int exit_status = -1;  // -1 when it did not exit normally
};

// Writes `content` as a batch file into `dir` and runs vurd-batch on it, with `input` as standard input and
// `extra_env` ("NAME=value") added to the environment.
BatchRun RunBatch(const ScratchDir& dir, const std::string& content, const std::string& input = "",
                  const std::vector<std::string>& extra_env = {});

// Runs vurd-batch with the given arguments (no batch file written).
BatchRun RunInterpreter(const ScratchDir& dir, const std::vector<std::string>& args);

// The argument vectors that argv_report wrote into `out`, in order; other text between them is skipped.
std::vector<std::vector<std::string>> Reports(const std::string& out);

// What argv_report reported as its standard input (ARGV_REPORT_STDIN), per report that has it.
std::vector<std::string> StdinReports(const std::string& out);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The argv_report program written as the first word of a batch line.
std::string ReportProgram();

}  // namespace vurd::testing
