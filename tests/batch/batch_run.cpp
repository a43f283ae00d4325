/*
 * Runs the batch interpreter as a child process and gives tests its output, error text and exit
 * status. The run is tied together by files in the scratch directory: RunBatch writes the batch
 * file and .stdin, RunInterpreter connects .stdin, .stdout and .stderr to the child, waits for it
 * and reads the results back. The .stdin file is used up by each run, so input has to be written
 * again before the next one. Reports and StdinReports then pick the counted records out of the
 * captured output.
 */
#include "batch_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "runner/batch/batch_word.h"

extern char** environ;

namespace vurd::testing {

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // string, and it holds the real path afterwards. An empty TMPDIR counts as unset.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vurd-batch-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReportProgram() {
    // Needs a program path that QuoteBatchWord accepts, since the result is used without a test; a
    // path with a blank comes back in quotes.
    return *QuoteBatchWord(ARGV_REPORT_EXE, nullptr);
}

BatchRun RunInterpreter(const ScratchDir& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env) {
    const std::string in_path = dir / ".stdin", out_path = dir / ".stdout", err_path = dir / ".stderr";
    // Keeps input that RunBatch has already written. Otherwise an empty file makes the child read
    // end of file at once instead of the test's own input.
    if (!std::filesystem::exists(in_path)) WriteFile(in_path, "");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The comparison takes in the equals sign, so "A=1" replaces "A=0" but leaves "AB=0"
        // alone. Each extra entry must contain one: without it the compared length is npos + 1,
        // which is 0, and every inherited entry would match and be dropped.
        for (const auto& x : extra_env)
            replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // The pointers lead into the strings of env, so they are taken only once that vector has
    // stopped growing. The words below follow the same rule, and both lists need the null at the
    // end.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> words = {VURD_BATCH_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child carries out the actions in the order they were added. With the change of directory
    // last, a relative scratch path is still opened from the test's own directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, hence the test of rc.
    const int rc = posix_spawn(&pid, VURD_BATCH_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start vurd-batch");
    int status = 0;
    // A signal can interrupt the wait, and status is filled in only when the call succeeds, so it
    // is repeated.
    while (waitpid(pid, &status, 0) < 0) {
    }
    BatchRun run;
    run.out = ReadFile(out_path);
    run.err = ReadFile(err_path);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Removed so that a later run in the same directory does not read this input again.
    std::filesystem::remove(in_path);
    return run;
}

BatchRun RunInterpreter(const ScratchDir& dir, const std::vector<std::string>& args) {
    return RunInterpreter(dir, args, {});
}

BatchRun RunBatch(const ScratchDir& dir, const std::string& content, const std::string& input,
                  const std::vector<std::string>& extra_env) {
    WriteFile(dir / "vurdtemp.bat", content);
    WriteFile(dir / ".stdin", input);
    return RunInterpreter(dir, {dir / "vurdtemp.bat"}, extra_env);
}

namespace {

// Reads "<length>:<bytes>\n" at `pos`.
bool ReadCounted(const std::string& out, size_t& pos, std::string& value) {
    const size_t colon = out.find(':', pos);
    if (colon == std::string::npos) return false;
    // The value is taken by its length, not up to the next line end, so it may contain line
    // breaks. With "3:a\nb\n" at position 0 the colon is at 1, the value is "a\nb" and pos ends at
    // 6, past the closing line end.
    const size_t length = std::stoul(out.substr(pos, colon - pos));
    value = out.substr(colon + 1, length);
    pos = colon + 1 + length + 1;
    return true;
}

}  // namespace

std::vector<std::vector<std::string>> Reports(const std::string& out) {
    std::vector<std::vector<std::string>> reports;
    size_t pos = 0;
    while ((pos = out.find("args ", pos)) != std::string::npos) {
        // A record begins at the start of a line; the same letters in the middle of other output
        // are stepped over.
        if (pos > 0 && out[pos - 1] != '\n') {
            pos += 5;
            continue;
        }
        const size_t eol = out.find('\n', pos);
        const size_t count = std::stoul(out.substr(pos + 5, eol - pos - 5));
        pos = eol + 1;
        std::vector<std::string> args(count);
        for (auto& a : args) ReadCounted(out, pos, a);
        reports.push_back(std::move(args));
    }
    return reports;
}

std::vector<std::string> StdinReports(const std::string& out) {
    std::vector<std::string> inputs;
    size_t pos = 0;
    // The line end can be part of the search because argv_report writes its "args" line first, so
    // a stdin record is never at the very start.
    while ((pos = out.find("\nstdin ", pos)) != std::string::npos) {
        pos += 7;
        std::string value;
        ReadCounted(out, pos, value);
        inputs.push_back(value);
    }
    return inputs;
}

}  // namespace vurd::testing
