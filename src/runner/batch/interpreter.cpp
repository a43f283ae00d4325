#include "runner/batch/interpreter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "runner/batch/batch_line.h"
#include "runner/batch/batch_outcome.h"

extern char** environ;

namespace vurd {

namespace {

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void Say(std::string_view text) {
    WriteAll(STDOUT_FILENO, text);
    WriteAll(STDOUT_FILENO, "\n");
}

void Complain(std::string_view text) {
    WriteAll(STDERR_FILENO, text);
    WriteAll(STDERR_FILENO, "\n");
}

// How a line went wrong: nothing when it did what it should.
struct LineFailure {
    BatchFailure::Kind kind = BatchFailure::Kind::kNotRun;
    int code = 0;
};
using LineResult = std::optional<LineFailure>;
const LineResult kNotRun = LineFailure{BatchFailure::Kind::kNotRun, 0};
const LineResult kFailed = LineFailure{BatchFailure::Kind::kExit, 1};

std::string Reason(int error) {
    if (error == ELOOP) return "it is a symbolic link";
    return std::strerror(error);
}

bool HoldsNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

bool IsRunnable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A word with a "/" names the program's file; any other word is looked up in PATH.
std::optional<std::string> FindProgram(const std::string& word) {
    if (word.empty()) return std::nullopt;
    if (word.find('/') != std::string::npos) {
        if (IsRunnable(word)) return word;
        return std::nullopt;
    }
    std::string search;
    if (const char* path = std::getenv("PATH")) {
        search = path;
    } else {
        const size_t n = confstr(_CS_PATH, nullptr, 0);
        search.resize(n);
        if (n > 0) confstr(_CS_PATH, search.data(), n);
        search.resize(std::strlen(search.c_str()));
    }
    size_t start = 0;
    while (true) {
        const size_t end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + word;
        if (IsRunnable(candidate)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

// Opens (creates) a redirect's file; -1 after a message naming it.
int OpenRedirect(const BatchRedirect& redirect) {
    if (HoldsNul(redirect.path)) {
        Complain("Cannot create the file " + VisibleText(redirect.path) + ": the name holds a NUL character");
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (redirect.append ? O_APPEND : O_TRUNC);
    const int fd = open(redirect.path.c_str(), flags, 0600);
    if (fd < 0) Complain("Cannot create the file " + VisibleText(redirect.path) + ": " + Reason(errno));
    return fd;
}

// Opens every redirect in order, creating each file; returns the last one's descriptor, -1 when there is
// none, or no result when one of them failed.
std::optional<int> OpenRedirects(const std::vector<BatchRedirect>& redirects) {
    int last = -1;
    for (const BatchRedirect& r : redirects) {
        if (last >= 0) close(last);
        last = OpenRedirect(r);
        if (last < 0) return std::nullopt;
    }
    return last;
}

// The environment of a program that a job starts: the interpreter's own, without any VURD_REPORT_FD
// it was given, and with VURD_REPORT_FD=3 when the child gets the report channel.
std::vector<std::string> ChildEnvironment(bool reportChannel) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        if (entry.substr(0, std::strlen(kReportFdVariable) + 1) == std::string(kReportFdVariable) + "=")
            continue;
        env.emplace_back(entry);
    }
    if (reportChannel) env.push_back(std::string(kReportFdVariable) + "=" + std::to_string(kReportFd));
    return env;
}

// The program file of the job's PGP command as the window writes it into batch lines: "pgp" in the
// PGP directory (PGPPATH, or $HOME/.pgp when that is unset or empty, without one trailing "/").
std::string PgpProgramOfJob() {
    const char* pgpPath = std::getenv("PGPPATH");
    std::string dir = pgpPath ? pgpPath : "";
    if (dir.empty()) {
        const char* home = std::getenv("HOME");
        dir = std::string(home ? home : "") + "/.pgp";
    }
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir + "/pgp";
}

// Without any leading "./" (the window writes a name that begins with "-" as "./" + name).
std::string_view WithoutDotSlash(std::string_view word) {
    while (word.substr(0, 2) == "./") word.remove_prefix(2);
    return word;
}

// Whether the line runs the job's PGP program: only that program may write report lines.
bool RunsPgpProgram(const BatchLine& line) {
    static const std::string pgp = PgpProgramOfJob();
    return !line.words.empty() && WithoutDotSlash(line.words.front()) == WithoutDotSlash(pgp);
}

// reportFd: the outcome file's descriptor that the child gets as descriptor 3, or -1. Only the job's
// PGP program gets it; any other program gets neither the descriptor nor VURD_REPORT_FD.
LineResult RunProgram(const BatchLine& line, int reportFd) {
    if (!RunsPgpProgram(line)) reportFd = -1;
    for (const std::string& w : line.words) {
        if (HoldsNul(w)) {
            Complain("The line holds a NUL character and is skipped");
            return kNotRun;
        }
    }
    const std::optional<std::string> program = FindProgram(line.words.front());
    if (!program) {
        Complain("Bad command or file name");
        return kNotRun;
    }
    const std::optional<int> out = OpenRedirects(line.redirects);
    if (!out) return kNotRun;

    std::vector<char*> argv;
    argv.reserve(line.words.size() + 1);
    for (const std::string& w : line.words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    const std::vector<std::string> env = ChildEnvironment(reportFd >= 0);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The redirect first (it may have been given descriptor 3), then the report channel; every other
    // descriptor above the standard three (and the channel) is closed in the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (*out >= 0) posix_spawn_file_actions_adddup2(&actions, *out, STDOUT_FILENO);
    if (reportFd >= 0) posix_spawn_file_actions_adddup2(&actions, reportFd, kReportFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, reportFd >= 0 ? kReportFd + 1 : kReportFd);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (*out >= 0) close(*out);
    if (rc != 0) {
        Complain("Cannot start " + VisibleText(*program) + ": " + Reason(rc));
        return kNotRun;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return LineFailure{BatchFailure::Kind::kExit, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return LineFailure{BatchFailure::Kind::kSignal, WTERMSIG(status)};
    return std::nullopt;
}

LineResult CreateFiles(const BatchLine& line) {
    const std::optional<int> fd = OpenRedirects(line.redirects);
    if (!fd) return kFailed;
    if (*fd >= 0) close(*fd);
    return std::nullopt;
}

bool CopyData(int from, int to, const std::string& from_name, const std::string& to_name) {
    char buffer[65536];
    while (true) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Complain("Cannot read " + VisibleText(from_name) + ": " + Reason(errno));
            return false;
        }
        if (n == 0) return true;
        size_t done = 0;
        while (done < static_cast<size_t>(n)) {
            const ssize_t w = write(to, buffer + done, static_cast<size_t>(n) - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                Complain("Cannot write " + VisibleText(to_name) + ": " + Reason(errno));
                return false;
            }
            done += static_cast<size_t>(w);
        }
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "copy A+B A" appends B to A (A is created when it does not exist yet); "copy A+B C" writes A and B into C.
// Every source is opened before the target is touched, so a missing source leaves the target as it was.
LineResult RunCopy(const BatchLine& line) {
    const std::vector<std::string>& sources = line.words;
    const std::string& target = line.target;
    for (const std::string& name : sources) {
        if (HoldsNul(name)) {
            Complain("The line holds a NUL character and is skipped");
            return kNotRun;
        }
    }
    if (HoldsNul(target)) {
        Complain("The line holds a NUL character and is skipped");
        return kNotRun;
    }
    struct stat target_st {};
    const bool target_exists = stat(target.c_str(), &target_st) == 0;
    bool append = sources.front() == target;
    if (!append && target_exists) {
        struct stat first {};
        append = stat(sources.front().c_str(), &first) == 0 && SameFile(first, target_st);
    }

    std::vector<int> fds;
    const auto close_all = [&fds] {
        for (int fd : fds) close(fd);
    };
    for (size_t i = append ? 1 : 0; i < sources.size(); ++i) {
        const std::string& name = sources[i];
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                Complain("File not found - " + VisibleText(name));
            else
                Complain("Cannot read " + VisibleText(name) + ": " + Reason(errno));
            close_all();
            return kFailed;
        }
        fds.push_back(fd);
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Complain(VisibleText(name) + " is not a file");
            close_all();
            return kFailed;
        }
        if (target_exists && SameFile(st, target_st)) {
            Complain("The file " + VisibleText(name) + " cannot be copied onto itself");
            close_all();
            return kFailed;
        }
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int out = open(target.c_str(), flags, 0600);
    if (out < 0) {
        Complain("Cannot write " + VisibleText(target) + ": " + Reason(errno));
        close_all();
        return kFailed;
    }
    bool ok = true;
    for (size_t k = 0; k < fds.size() && ok; ++k)
        ok = CopyData(fds[k], out, sources[k + (append ? 1 : 0)], target);
    close_all();
    if (close(out) != 0 && ok) {
        Complain("Cannot write " + VisibleText(target) + ": " + Reason(errno));
        ok = false;
    }
    if (!ok) return kFailed;
    Say("        1 file(s) copied");
    return std::nullopt;
}

// The terminal settings that pause changes, put back by a signal that ends the interpreter meanwhile.
struct termios g_saved_tty;

extern "C" void RestoreTtyAndDie(int sig) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Reads one byte from standard input: one key on a terminal (no Enter needed, not echoed), else one byte.
// False at the end of input.
bool ReadOneKey() {
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_tty) == 0;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction old_actions[4];
    if (tty) {
        struct sigaction action {};
        action.sa_handler = RestoreTtyAndDie;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 4; ++i) sigaction(signals[i], &action, &old_actions[i]);
        struct termios raw = g_saved_tty;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char c = 0;
    ssize_t n = 0;
    do {
        n = read(STDIN_FILENO, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        for (int i = 0; i < 4; ++i) sigaction(signals[i], &old_actions[i], nullptr);
    }
    return n == 1;
}

void Pause() {
    WriteAll(STDOUT_FILENO, "Press any key to continue . . .");
    ReadOneKey();
    WriteAll(STDOUT_FILENO, "\n");
}

void ClearScreen() {
    if (isatty(STDOUT_FILENO)) WriteAll(STDOUT_FILENO, "\x1b[H\x1b[2J\x1b[3J");
}

// The outcome file of the job and the FIFO through which the waiting program learns that the job has
// started and, at its end of file, that it is over (see batch_outcome.h). Both are left alone when they
// cannot be opened: the job runs all the same.
class JobReport {
  public:
    // `folder`: the batch file's folder, checked to be private to the user (OpenOwnFolder).
    explicit JobReport(int folder) {
        outcome_ = openat(folder, kOutcomeFileName,
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (outcome_ >= 0 && outcome_ <= kReportFd) {
            // Kept above the descriptors a child is given, so that handing it on never overwrites
            // one of them (a job started with a standard descriptor closed gets a low number).
            const int high = fcntl(outcome_, F_DUPFD_CLOEXEC, kReportFd + 1);
            close(outcome_);
            outcome_ = high;
        }
        if (outcome_ >= 0) {
            fchmod(outcome_, 0600);
            WriteAll(outcome_, OutcomeHeaderLine());
        }
        // Nobody reading (ENXIO) or no FIFO (ENOENT): nobody waits for this job that way.
        fifo_ = openat(folder, kJobFifoName, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fifo_ >= 0 && (fstat(fifo_, &st) != 0 || !S_ISFIFO(st.st_mode))) {
            close(fifo_);
            fifo_ = -1;
        }
        if (fifo_ >= 0) {
            // The reader may be gone already: that must not end the job.
            struct sigaction ignore {
            }, old{};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, &old);
            WriteAll(fifo_, "s");
            sigaction(SIGPIPE, &old, nullptr);
        }
    }
    ~JobReport() {
        if (outcome_ >= 0) close(outcome_);
        if (fifo_ >= 0) close(fifo_);
    }
    JobReport(const JobReport&) = delete;
    JobReport& operator=(const JobReport&) = delete;

    // Before a line starts its program: which line and command the reports that follow belong to.
    void running(int line, const std::string& command) {
        if (outcome_ >= 0) WriteAll(outcome_, OutcomeRunLine(line, command));
    }
    // The descriptor a started program gets as its report channel; -1 without an outcome file.
    int channel() const { return outcome_; }

    void failed(const BatchFailure& failure) {
        failures_.push_back(failure);
        if (outcome_ >= 0) WriteAll(outcome_, OutcomeFailureLine(failure));
    }
    // Written before the closing question, so that a console closed at that question still counts
    // as a job that finished.
    void finished() {
        if (outcome_ >= 0) WriteAll(outcome_, OutcomeFinishedLine());
    }
    const std::vector<BatchFailure>& failures() const { return failures_; }

  private:
    int outcome_ = -1;
    int fifo_ = -1;
    std::vector<BatchFailure> failures_;
};

// After a job in which a line failed: which commands failed, and, on a terminal of its own, a key
// before the window closes.
void TellFailures(const std::vector<BatchFailure>& failures) {
    if (failures.empty()) return;
    Say("");
    for (const BatchFailure& f : failures) Say("Command failed: " + FailureText(f));
    const char* inlineConsole = std::getenv("VURD_BATCH_INLINE");
    if (!isatty(STDIN_FILENO) || (inlineConsole && *inlineConsole)) return;
    WriteAll(STDOUT_FILENO, "Press any key to close this window.");
    ReadOneKey();
    WriteAll(STDOUT_FILENO, "\n");
}

// The line as it is shown in a failure: a program's name and arguments, or the line itself.
std::string FailedCommand(const BatchLine& line, const std::string& raw) {
    if (line.command == BatchCommand::kProgram) return ShownCommand(line.words);
    return VisibleText(raw);
}

LineResult RunLine(const BatchLine& line, bool echo, int reportFd) {
    switch (line.command) {
        case BatchCommand::kNothing:
            break;
        case BatchCommand::kEchoState:
            Say(echo ? "ECHO is on" : "ECHO is off");
            break;
        case BatchCommand::kEchoOff:
        case BatchCommand::kEchoOn:
            break;
        case BatchCommand::kEcho:
            Say(line.text);
            break;
        case BatchCommand::kRem:
            return CreateFiles(line);
        case BatchCommand::kCls:
            ClearScreen();
            break;
        case BatchCommand::kPause:
            Pause();
            break;
        case BatchCommand::kCopy:
            return RunCopy(line);
        case BatchCommand::kProgram:
            return RunProgram(line, reportFd);
        case BatchCommand::kInvalid:
            Complain(line.text);
            return kNotRun;
    }
    return std::nullopt;
}

std::string ModeText(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens the folder of the batch file at `path` when it is private to the user: owned by the user, and
// nobody else may write to it, so nobody else can put a file of his in it or rename one. -1 and *why
// otherwise.
int OpenOwnFolder(const std::string& path, std::string* why) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = Reason(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *why = Reason(errno);
    } else if (st.st_uid != getuid()) {
        *why = "its directory " + VisibleText(dir) + " belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = "other users may write to its directory " + VisibleText(dir) + " (mode " +
               ModeText(st.st_mode) + ")";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// Reads the batch file `name` in the checked `folder`: only a regular file of the user's own that nobody
// else may write to, never through a symbolic link. *refused tells a file that is not the user's own from
// one that cannot be read.
bool ReadOwnBatchFile(int folder, const std::string& name, std::string* text, std::string* why,
                      bool* refused) {
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = Reason(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (fstat(fd, &st) != 0)
        *why = Reason(errno);
    else if (!S_ISREG(st.st_mode))
        *why = "it is not a file", *refused = true;
    else if (st.st_uid != getuid())
        *why = "it belongs to another user", *refused = true;
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        *why = "other users may write to it (mode " + ModeText(st.st_mode) + ")", *refused = true;
    else
        ok = true;
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = Reason(errno);
            ok = false;
        }
        if (n <= 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

}  // namespace

int RunBatchFile(const std::string& path) {
    std::string why;
    const int folder = OpenOwnFolder(path, &why);
    if (folder < 0) {
        // Nothing is written into a folder that is not the user's own: no outcome, no FIFO.
        Complain("The batch file " + VisibleText(path) + " is not run: " + why);
        return 1;
    }
    JobReport report(folder);
    std::string text;
    bool refused = false;
    const bool read = ReadOwnBatchFile(folder, path.substr(path.rfind('/') + 1), &text, &why, &refused);
    close(folder);
    if (!read) {
        Complain((refused ? "The batch file " + VisibleText(path) + " is not run: "
                          : "Cannot read the batch file " + VisibleText(path) + ": ") +
                 why);
        report.failed({0, BatchFailure::Kind::kNotRun, 0, ShownCommand({"vurd-batch", path})});
        report.finished();
        TellFailures(report.failures());
        return 1;
    }
    bool echo = true;
    int number = 0;
    for (const std::string& raw : SplitBatchText(text)) {
        ++number;
        const BatchLine line = ParseBatchLine(raw);
        if (line.command == BatchCommand::kNothing) continue;
        if (echo && !line.quiet) Say(VisibleText(raw));
        if (line.command == BatchCommand::kEchoOff) echo = false;
        if (line.command == BatchCommand::kEchoOn) echo = true;
        if (line.command == BatchCommand::kProgram) report.running(number, FailedCommand(line, raw));
        if (const LineResult failure = RunLine(line, echo, report.channel()))
            report.failed({number, failure->kind, failure->code, FailedCommand(line, raw)});
    }
    report.finished();
    TellFailures(report.failures());
    return 0;
}

}  // namespace vurd
