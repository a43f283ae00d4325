#include "pgp/engines/process.h"

#include "pgp/base/cleanup.h"
#include "pgp/base/text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vurd::pgp {

bool RunResult::Has(const std::string& keyword) const {
    return Find(keyword).has_value();
}

std::optional<std::string> RunResult::Find(const std::string& keyword) const {
    for (const auto& line : status) {
        if (line.compare(0, keyword.size(), keyword) == 0 &&
            (line.size() == keyword.size() || line[keyword.size()] == ' '))
            return line.size() > keyword.size() ? line.substr(keyword.size() + 1) : std::string();
    }
    return std::nullopt;
}

std::string RunResult::LastMessage() const {
    std::string last;
    for (std::string_view line : Lines(err))
        if (line.rfind("gpg: ", 0) == 0) last = line.substr(5);
    return last;
}

namespace {

// A file descriptor that is closed when its owner goes (or earlier, by Close).
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// A pipe whose two ends close themselves: each end is closed when the pipe goes, unless it was
// closed or handed on before.
struct Pipe {
    Fd read, write;
    bool Open() {
        int fd[2];
        if (pipe2(fd, O_CLOEXEC) != 0) return false;
        read = Fd(fd[0]);
        write = Fd(fd[1]);
        return true;
    }
};

// The pipes of one gpg run: status lines, stdout, stderr, stdin, pass phrase, command answers.
struct Pipes {
    Pipe status, out, err, in, pass, cmd;
    bool Open() {
        return status.Open() && out.Open() && err.Open() && in.Open() && pass.Open() && cmd.Open();
    }
};

void Replace(std::vector<std::string>& argv, const std::string& token, int fd) {
    for (auto& a : argv)
        if (a == token) a = std::to_string(fd);
}

// What the child execs, made before the fork: argv with the pipes' numbers in place, and the
// environment when it differs from this program's.
struct ChildCommand {
    std::vector<std::string> argv, env;
    std::vector<char*> cargv, cenv;
    bool ownEnvironment = false;
    ChildCommand(const RunRequest& request, const Pipes& p, std::vector<std::string> environment)
        : argv(request.argv),
          env(std::move(environment)),
          ownEnvironment(request.englishMessages || !request.environment.empty()) {
        Replace(argv, "{STATUSFD}", p.status.write.get());
        Replace(argv, "{PASSFD}", p.pass.read.get());
        Replace(argv, "{CMDFD}", p.cmd.read.get());
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
    }
};

// In the child: the pipe ends gpg needs kept across exec, stdin/stdout/stderr put in place, gpg run.
// Only system calls here: another thread of this program may have held a lock (the allocator's among
// them) when it forked.
[[noreturn]] void ExecChild(const RunRequest& request, const Pipes& p, int outFileFd,
                            const ChildCommand& command) {
    auto keep = [](int fd) { fcntl(fd, F_SETFD, 0); };
    keep(p.status.write.get());
    if (request.passphrase) keep(p.pass.read.get());
    if (request.commandData) keep(p.cmd.read.get());
    if (request.stdinData) dup2(p.in.read.get(), 0);
    if (outFileFd >= 0)
        dup2(outFileFd, 1);
    else if (request.captureStdout)
        dup2(p.out.write.get(), 1);
    if (request.captureStderr) dup2(p.err.write.get(), 2);
    signal(SIGPIPE, SIG_DFL);
    if (command.ownEnvironment)
        execvpe(command.cargv[0], command.cargv.data(), command.cenv.data());
    else
        execvp(command.cargv[0], command.cargv.data());
    const char msg[] = "gpg: cannot run the gpg program\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
}

// What is written to gpg (stdin data, pass phrase, command answers) and read from it (status,
// stderr, stdout) while it runs.
struct Writer {
    Fd fd;
    std::string data;
    size_t done = 0;
};
struct Reader {
    Fd fd;
    std::string* sink;
    const std::function<void(const char*, size_t)>* fn = nullptr;
};
struct Exchange {
    std::vector<Reader> readers;
    std::vector<Writer> writers;
};

// The parent's ends of the pipes as readers and writers; the ends nobody uses are closed (by going).
Exchange ParentEnds(const RunRequest& request, Pipes& p, bool toFile, RunResult& result,
                    std::string& statusBuf) {
    Exchange x;
    if (request.stdinData) x.writers.push_back({std::move(p.in.write), *request.stdinData});
    if (request.passphrase) x.writers.push_back({std::move(p.pass.write), *request.passphrase + "\n"});
    if (request.commandData) x.writers.push_back({std::move(p.cmd.write), *request.commandData});
    for (auto& w : x.writers) fcntl(w.fd.get(), F_SETFL, O_NONBLOCK);
    x.readers.push_back({std::move(p.status.read), &statusBuf});
    x.readers.push_back({std::move(p.err.read), &result.err});
    if (request.captureStdout && !toFile)
        x.readers.push_back(
            {std::move(p.out.read), &result.out, request.stdoutSink ? &request.stdoutSink : nullptr});
    return x;
}

// One read from a ready reader; false when it has ended (end of file or an error).
bool ReadSome(Reader& r, char* buf, size_t size) {
    ssize_t n = read(r.fd.get(), buf, size);
    if (n > 0) {
        if (r.fn)
            (*r.fn)(buf, static_cast<size_t>(n));
        else
            r.sink->append(buf, static_cast<size_t>(n));
        return true;
    }
    return !(n == 0 || (errno != EINTR && errno != EAGAIN));
}

// One write to a ready writer; false when it is done or failed.
bool WriteSome(Writer& w) {
    ssize_t n = write(w.fd.get(), w.data.data() + w.done, w.data.size() - w.done);
    if (n > 0) w.done += static_cast<size_t>(n);
    return !((n < 0 && errno != EAGAIN && errno != EINTR) || w.done == w.data.size());
}

// The clock of a watched run: when it started and when it last showed progress.
struct Watch {
    const RunRequest* request;
    pid_t pid;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), moved = start,
                                          lastTick = start;
    bool active() const { return request->quietLimitSeconds > 0 || request->everySecond; }
    // False when the quiet limit has passed (the child is then stopped).
    bool Tick() {
        auto now = std::chrono::steady_clock::now();
        if (now - lastTick < std::chrono::seconds(1)) return true;
        lastTick = now;
        if (request->progressed && request->progressed()) moved = now;
        auto secs = [&](auto since) {
            return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
        };
        if (request->everySecond) request->everySecond(secs(start), secs(moved));
        return request->quietLimitSeconds <= 0 || secs(moved) < request->quietLimitSeconds;
    }
};

// Feeds the writers and drains the readers until every one of them has ended; false when the
// watch's quiet limit ended the run first.
bool Pump(Exchange& x, Watch& watch) {
    char buf[65536];
    while (!x.readers.empty() || !x.writers.empty()) {
        std::vector<pollfd> fds;
        for (auto& r : x.readers) fds.push_back({r.fd.get(), POLLIN, 0});
        for (auto& w : x.writers) fds.push_back({w.fd.get(), POLLOUT, 0});
        int ready = poll(fds.data(), fds.size(), watch.active() ? 250 : -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            size_t i = 0;
            for (auto it = x.readers.begin(); it != x.readers.end(); ++i) {
                if (fds[i].revents) watch.moved = std::chrono::steady_clock::now();
                it = fds[i].revents && !ReadSome(*it, buf, sizeof buf) ? x.readers.erase(it) : it + 1;
            }
            for (auto it = x.writers.begin(); it != x.writers.end(); ++i)
                it = fds[i].revents && !WriteSome(*it) ? x.writers.erase(it) : it + 1;
        }
        if (watch.active() && !watch.Tick()) {
            kill(watch.pid, SIGTERM);
            return false;
        }
    }
    return true;
}

int WaitFor(pid_t pid) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// The "[GNUPG:] " lines of the status pipe, without that prefix.
std::vector<std::string> StatusLines(const std::string& statusBuf) {
    std::vector<std::string> status;
    for (std::string_view line : Lines(statusBuf))
        if (line.rfind("[GNUPG:] ", 0) == 0) status.emplace_back(line.substr(9));
    return status;
}

// This program's environment with the messages in English: LANGUAGE and LC_MESSAGES "C"; an LC_ALL
// gives way to LC_CTYPE, so that the character set stays the user's.
std::vector<std::string> EnglishEnvironment() {
    std::vector<std::string> env;
    std::string all;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("LC_ALL=", 0) == 0) all = v.substr(7);
        if (v.rfind("LANGUAGE=", 0) == 0 || v.rfind("LC_MESSAGES=", 0) == 0 || v.rfind("LC_ALL=", 0) == 0)
            continue;
        env.push_back(v);
    }
    if (!all.empty()) {
        std::erase_if(env, [](const std::string& v) { return v.rfind("LC_CTYPE=", 0) == 0; });
        env.push_back("LC_CTYPE=" + all);
    }
    env.push_back("LANGUAGE=C");
    env.push_back("LC_MESSAGES=C");
    return env;
}

// The child's environment when it differs from this program's (else empty): in English on request,
// then with the request's own variables set ("NAME=VALUE") or removed ("NAME").
std::vector<std::string> ChildEnvironment(const RunRequest& request) {
    if (!request.englishMessages && request.environment.empty()) return {};
    std::vector<std::string> env;
    if (request.englishMessages)
        env = EnglishEnvironment();
    else
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& change : request.environment) {
        const size_t eq = change.find('=');
        const std::string prefix = change.substr(0, eq) + "=";
        std::erase_if(env, [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
        if (eq != std::string::npos) env.push_back(change);
    }
    return env;
}

}  // namespace

RunResult Run(const RunRequest& request) {
    RunResult result;
    Pipes pipes;
    if (!pipes.Open()) {
        result.err = "gpg: cannot create pipes\n";
        return result;
    }
    Fd outFile;
    if (!request.stdoutFile.empty()) {
        outFile = Fd(open(request.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (outFile.get() < 0) {
            result.err = "gpg: cannot write " + request.stdoutFile + "\n";
            return result;
        }
    }
    // Made before the fork: the child only hands it to exec.
    const ChildCommand command(request, pipes, ChildEnvironment(request));
    // A stop between fork and noting the child would leave gpg writing an output nobody removes.
    HoldSignals hold;
    pid_t pid = fork();
    if (pid < 0) {
        result.err = "gpg: cannot start\n";
        return result;
    }
    if (pid == 0) {
        hold.OpenForChild();
        ExecChild(request, pipes, outFile.get(), command);
    }
    int childSlot = RememberChild(pid);
    hold.Restore();
    const bool toFile = outFile.get() >= 0;
    outFile.Close();
    for (Fd* childEnd : {&pipes.status.write, &pipes.out.write, &pipes.err.write, &pipes.in.read,
                         &pipes.pass.read, &pipes.cmd.read})
        childEnd->Close();
    signal(SIGPIPE, SIG_IGN);
    std::string statusBuf;
    Exchange exchange = ParentEnds(request, pipes, toFile, result, statusBuf);
    pipes = Pipes();  // the ends nobody took are closed here
    Watch watch{&request, pid};
    result.timedOut = !Pump(exchange, watch);
    exchange = Exchange();  // a child stopped for its silence may leave pipes open: they are let go
    result.exitCode = WaitFor(pid);
    ForgetChild(childSlot);
    result.status = StatusLines(statusBuf);
    return result;
}

}  // namespace vurd::pgp
