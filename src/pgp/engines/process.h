// Running gpg: an argument vector, never a shell; status lines read from a separate pipe.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vurd::pgp {

struct RunRequest {
    std::vector<std::string> argv;           // argv[0] is the program (looked up in PATH when it has no '/')
    std::optional<std::string> stdinData;    // fed to the child's stdin; nullopt: stdin inherited
    bool captureStdout = false;              // false: the child's stdout is ours
    bool captureStderr = true;               // true: kept in RunResult::err, not shown
    std::optional<std::string> passphrase;   // given on a pipe whose number replaces "{PASSFD}" in argv
    std::optional<std::string> commandData;  // given on a pipe whose number replaces "{CMDFD}" in argv
    std::string stdoutFile;                  // when not empty, the child's stdout goes to this file
    // With captureStdout: when set, the child's stdout is handed over here piece by piece as it
    // arrives instead of being kept in RunResult::out.
    std::function<void(const char* data, size_t n)> stdoutSink;
    // The program's messages in English (LANGUAGE and LC_MESSAGES "C", the character set kept), for
    // the few runs whose outcome gpg says only in words; every other run speaks the user's language.
    bool englishMessages = false;
    // When above 0: the child is stopped (SIGTERM) once this many seconds pass without a sign of
    // progress: a byte from it (status, stdout, stderr) or `progressed` returning true (it is asked
    // about once a second, e.g. whether a log the child's helper writes has grown).
    int quietLimitSeconds = 0;
    std::function<bool()> progressed;
    // Called about once a second while the child runs, with the seconds since it started and since the
    // last sign of progress (for a line on the console during a long wait).
    std::function<void(int seconds, int quiet)> everySecond;
    // Other variables for the child: "NAME=VALUE" sets, "NAME" alone removes.
    std::vector<std::string> environment;
};

struct RunResult {
    int exitCode = -1;                // -1: could not start or killed
    std::vector<std::string> status;  // "[GNUPG:] " lines without that prefix
    std::string out;
    std::string err;
    bool timedOut = false;  // stopped after quietLimitSeconds without progress
    bool Has(const std::string& keyword) const;
    // First status line that begins with keyword (words after it), nullopt when none.
    std::optional<std::string> Find(const std::string& keyword) const;
    // The last "gpg: ..." line of stderr, without the prefix; empty when none.
    std::string LastMessage() const;
};

// The status pipe's number replaces "{STATUSFD}" in argv.
RunResult Run(const RunRequest& request);

}  // namespace vurd::pgp
