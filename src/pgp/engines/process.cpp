#include "pgp/engines/process.h"

#include "pgp/base/cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    size_t pos = 0;
    while (pos < err.size()) {
        size_t end = err.find('\n', pos);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(pos, end - pos);
        if (line.rfind("gpg: ", 0) == 0) last = line.substr(5);
        pos = end + 1;
    }
    return last;
}

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void Close() {
        for (int& f : fd)
            if (f >= 0) {
                close(f);
                f = -1;
            }
    }
};

void Replace(std::vector<std::string>& argv, const std::string& token, int fd) {
    for (auto& a : argv)
        if (a == token) a = std::to_string(fd);
}

}  // namespace

RunResult Run(const RunRequest& request) {
    RunResult result;
    Pipe statusPipe, outPipe, errPipe, inPipe, passPipe, cmdPipe;
    if (!statusPipe.Open() || !outPipe.Open() || !errPipe.Open() || !inPipe.Open() || !passPipe.Open() ||
        !cmdPipe.Open()) {
        result.err = "gpg: cannot create pipes\n";
        return result;
    }
    std::vector<std::string> argv = request.argv;
    Replace(argv, "{STATUSFD}", statusPipe.fd[1]);
    Replace(argv, "{PASSFD}", passPipe.fd[0]);
    Replace(argv, "{CMDFD}", cmdPipe.fd[0]);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int outFileFd = -1;
    if (!request.stdoutFile.empty()) {
        outFileFd = open(request.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (outFileFd < 0) {
            result.err = "gpg: cannot write " + request.stdoutFile + "\n";
            return result;
        }
    }

    // A stop between fork and noting the child would leave gpg writing an output nobody removes.
    HoldSignals hold;
    pid_t pid = fork();
    if (pid < 0) {
        result.err = "gpg: cannot start\n";
        return result;
    }
    if (pid == 0) {
        hold.Restore();
        // Child: keep the pipe ends gpg needs across exec.
        auto keep = [](int fd) { fcntl(fd, F_SETFD, 0); };
        keep(statusPipe.fd[1]);
        if (request.passphrase) keep(passPipe.fd[0]);
        if (request.commandData) keep(cmdPipe.fd[0]);
        if (request.stdinData) dup2(inPipe.fd[0], 0);
        if (outFileFd >= 0)
            dup2(outFileFd, 1);
        else if (request.captureStdout)
            dup2(outPipe.fd[1], 1);
        if (request.captureStderr) dup2(errPipe.fd[1], 2);
        signal(SIGPIPE, SIG_DFL);
        execvp(cargv[0], cargv.data());
        const char msg[] = "gpg: cannot run the gpg program\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    int childSlot = RememberChild(pid);
    hold.Restore();
    if (outFileFd >= 0) close(outFileFd);
    close(statusPipe.fd[1]);
    statusPipe.fd[1] = -1;
    close(outPipe.fd[1]);
    outPipe.fd[1] = -1;
    close(errPipe.fd[1]);
    errPipe.fd[1] = -1;
    close(inPipe.fd[0]);
    inPipe.fd[0] = -1;
    close(passPipe.fd[0]);
    passPipe.fd[0] = -1;
    close(cmdPipe.fd[0]);
    cmdPipe.fd[0] = -1;
    signal(SIGPIPE, SIG_IGN);

    // Writers: stdin data, pass phrase, command answers; readers: status, stdout, stderr.
    struct Writer {
        int fd;
        std::string data;
        size_t done = 0;
    };
    std::vector<Writer> writers;
    if (request.stdinData)
        writers.push_back({inPipe.fd[1], *request.stdinData});
    else {
        close(inPipe.fd[1]);
    }
    inPipe.fd[1] = -1;
    if (request.passphrase)
        writers.push_back({passPipe.fd[1], *request.passphrase + "\n"});
    else
        close(passPipe.fd[1]);
    passPipe.fd[1] = -1;
    if (request.commandData)
        writers.push_back({cmdPipe.fd[1], *request.commandData});
    else
        close(cmdPipe.fd[1]);
    cmdPipe.fd[1] = -1;
    for (auto& w : writers) fcntl(w.fd, F_SETFL, O_NONBLOCK);

    std::string statusBuf;
    struct Reader {
        int fd;
        std::string* sink;
        const std::function<void(const char*, size_t)>* fn = nullptr;
    };
    std::vector<Reader> readers = {{statusPipe.fd[0], &statusBuf}, {errPipe.fd[0], &result.err}};
    if (request.captureStdout && outFileFd < 0)
        readers.push_back({outPipe.fd[0], &result.out, request.stdoutSink ? &request.stdoutSink : nullptr});
    statusPipe.fd[0] = errPipe.fd[0] = -1;
    if (request.captureStdout && outFileFd < 0) outPipe.fd[0] = -1;
    outPipe.Close();

    char buf[65536];
    while (!readers.empty() || !writers.empty()) {
        std::vector<pollfd> fds;
        for (auto& r : readers) fds.push_back({r.fd, POLLIN, 0});
        for (auto& w : writers) fds.push_back({w.fd, POLLOUT, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        size_t i = 0;
        for (auto it = readers.begin(); it != readers.end(); ++i) {
            if (fds[i].revents) {
                ssize_t n = read(it->fd, buf, sizeof buf);
                if (n > 0) {
                    if (it->fn)
                        (*it->fn)(buf, static_cast<size_t>(n));
                    else
                        it->sink->append(buf, n);
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    close(it->fd);
                    it = readers.erase(it);
                    continue;
                }
            }
            ++it;
        }
        for (auto it = writers.begin(); it != writers.end(); ++i) {
            if (fds[i].revents) {
                ssize_t n = write(it->fd, it->data.data() + it->done, it->data.size() - it->done);
                if (n > 0) it->done += n;
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || it->done == it->data.size()) {
                    close(it->fd);
                    it = writers.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ForgetChild(childSlot);
    result.exitCode = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;

    size_t pos = 0;
    while (pos < statusBuf.size()) {
        size_t end = statusBuf.find('\n', pos);
        if (end == std::string::npos) end = statusBuf.size();
        std::string line = statusBuf.substr(pos, end - pos);
        if (line.rfind("[GNUPG:] ", 0) == 0) result.status.push_back(line.substr(9));
        pos = end + 1;
    }
    return result;
}

}  // namespace vurd::pgp
