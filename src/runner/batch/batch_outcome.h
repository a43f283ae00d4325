// What a job came to: the batch interpreter notes every line that failed and, at the end, that it
// finished, in a small file beside the batch file; the window program reads it after the job.
//
// The file ("vurdjob.tmp" in the batch file's directory) is plain text, one entry a line, ended by LF:
//   vurd-batch outcome            first line: the interpreter has started the job
//   failed LINE exit N COMMAND    line LINE of the batch file ended with exit status N
//   failed LINE signal N COMMAND  ... was ended by signal N
//   failed LINE notrun 0 COMMAND  ... could not be run at all (no such program, a bad line)
//   run LINE COMMAND              line LINE of the batch file is about to start its program
//   report WORD ...               what a program of that line reported (see below)
//   finished                      the end of the batch file was reached
// COMMAND is the program's name and its arguments as VisibleText shows them, so it holds no control
// character. A job whose file has no "finished" line was ended before its end (its console closed).
//
// While a job runs, the interpreter also holds the write end of the FIFO "vurdjob.fifo" in the same
// directory open (when it is there and somebody reads it) and writes one byte into it: whoever waits
// for the job learns from the byte that the job has started and from the end of file that it is over,
// in whatever terminal it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurd {

inline constexpr const char* kOutcomeFileName = "vurdjob.tmp";
inline constexpr const char* kJobFifoName = "vurdjob.fifo";
// The descriptor and the environment variable through which the job's PGP program reports (no other
// program a batch line starts gets either).
inline constexpr int kReportFd = 3;
inline constexpr const char* kReportFdVariable = "VURD_REPORT_FD";

// The outcome file and the FIFO that belong to a batch file: beside it.
std::string OutcomeFileFor(const std::string& batchFile);
std::string JobFifoFor(const std::string& batchFile);

struct BatchFailure {
    enum class Kind { kExit, kSignal, kNotRun };
    int line = 0;  // in the batch file, from 1
    Kind kind = Kind::kExit;
    int code = 0;         // the exit status or the signal number
    std::string command;  // the program and its arguments, shown visibly

    bool operator==(const BatchFailure&) const = default;
};

// One line that the job ran, with what its programs reported, in the order written: each report
// is the text after "report " ("signature good 0x1234ABCD 2024-05-01 Ann <ann@example.org>").
struct BatchRun {
    int line = 0;  // in the batch file, from 1; 0 for reports that came before any run entry
    std::string command;
    std::vector<std::string> reports;

    bool operator==(const BatchRun&) const = default;
};

struct BatchOutcome {
    bool finished = false;
    std::vector<BatchFailure> failures;
    std::vector<BatchRun> runs;

    bool succeeded() const { return finished && failures.empty(); }
    bool operator==(const BatchOutcome&) const = default;
};

// The text with every control character (C0, DEL, the C1 range) and every byte that is not part of
// valid UTF-8 written as \xNN, and a backslash as \\, so that it cannot steer a terminal.
std::string VisibleText(std::string_view text);

// The words of a command as one visible line: the program's file name without its directory, then
// the arguments; an empty word or one with a blank is shown in double quotes.
std::string ShownCommand(const std::vector<std::string>& words);

// "exit status 2", "ended by signal 9", "could not be run".
std::string FailureStatusText(const BatchFailure& failure);
// The command and its status: "pgp -e letter.txt 0x1234 (exit status 2)".
std::string FailureText(const BatchFailure& failure);

// The entries as written into the file.
std::string OutcomeHeaderLine();
std::string OutcomeFailureLine(const BatchFailure& failure);
std::string OutcomeRunLine(int line, const std::string& command);
std::string OutcomeFinishedLine();

// Reads an outcome file's text; nothing when it does not begin with the header line. Lines that
// cannot be read are skipped.
std::optional<BatchOutcome> ParseOutcome(std::string_view text);

}  // namespace vurd
