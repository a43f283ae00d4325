/*
 * Keeps track of temporary files, directory trees and processes so that a stop signal or an exit
 * can clear them away. Each kind has a table of atomic slots that the handler can walk without a
 * lock. Callers remember an item, keep its slot number and forget it when done, with signals held
 * from its creation until it is noted. On a stop, processes are ended before files are removed, so
 * that they cannot write more; a plain exit handles only daemons and trees.
 */
#include "pgp/base/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vurd::pgp {

namespace {

// Size of each table; nullptr or 0 marks a free slot.
constexpr int kSlots = 64;
std::atomic<char*> g_temps[kSlots];
std::atomic<pid_t> g_children[kSlots];
std::atomic<pid_t> g_daemons[kSlots];
std::atomic<char*> g_trees[kSlots];
const int kSignals[] = {SIGHUP, SIGINT, SIGTERM};
struct termios g_terminal;
std::atomic<bool> g_terminalSaved{false};

sigset_t Stopping() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// Removes what the directory `dirFd` holds (async-signal-safe: only system calls), `depth` levels.
void EmptyDirectory(int dirFd, int depth) {
    // Aligned because the directory records are read in place.
    alignas(8) char buf[4096];
    // Names are removed while the directory is read: it is read again until a pass removes nothing.
    for (bool removed = true; removed;) {
        removed = false;
        lseek(dirFd, 0, SEEK_SET);
        for (ssize_t n; (n = getdents64(dirFd, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<struct dirent64*>(buf + at);
                // Moved on before the tests below, whose continue would otherwise meet the same
                // record again.
                at += e->d_reclen;
                const char* name = e->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (unlinkat(dirFd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                // EISDIR is how Linux refuses to unlink a directory. RemoveTree starts with depth
                // 2, its subdirectories get 1 and theirs 0; a directory met at 0 stays, and so do
                // its parents.
                if (errno != EISDIR || depth <= 0) continue;
                int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                EmptyDirectory(sub, depth - 1);
                close(sub);
                // Counts only a real removal; otherwise a directory that cannot be removed would
                // keep the outer loop going for ever.
                if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
}

void RemoveTree(const char* dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    EmptyDirectory(fd, 2);
    close(fd);
    rmdir(dir);
}

void EndDaemons() {
    for (auto& d : g_daemons) {
        // Taking the pid out of its slot means a later call does not signal it again.
        pid_t pid = d.exchange(0);
        if (pid > 0) kill(pid, SIGKILL);
    }
}

// `release`: the names are let go as well (at exit; a signal handler may not call free()).
void RemoveTrees(bool release = false) {
    for (auto& t : g_trees) {
        char* p = t.exchange(nullptr);
        if (p) RemoveTree(p);
        if (release) free(p);
    }
}

// An exit that does not unwind (exit() from deep inside) still ends the daemons and removes their
// homes.
void OnExit() {
    EndDaemons();
    RemoveTrees(true);
}

void OnStop(int sig) {
    // Only async-signal-safe calls here.
    if (g_terminalSaved.load()) tcsetattr(0, TCSANOW, &g_terminal);
    EndDaemons();
    for (auto& c : g_children) {
        pid_t pid = c.load();
        // The children are all told to end before the first wait, so they shut down side by side;
        // load keeps each pid for that wait.
        if (pid > 0) kill(pid, SIGTERM);
    }
    for (auto& c : g_children) {
        pid_t pid = c.exchange(0);
        if (pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    // Files first, then the private directories that held them (the strings are left to the exit).
    for (auto& t : g_temps) {
        char* p = t.load();
        // unlink fails on a directory, which leaves its name in the slot for the rmdir pass.
        if (p && unlink(p) == 0) t.store(nullptr);
    }
    for (auto& t : g_temps) {
        char* p = t.exchange(nullptr);
        if (p) rmdir(p);
    }
    RemoveTrees();
    signal(sig, SIG_DFL);
    // The signal is blocked inside its own handler, so it arrives on return and the process ends
    // as killed by it.
    raise(sig);
}

}  // namespace

void InstallCleanupHandlers() {
    std::atexit(OnExit);
    for (int s : kSignals) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnStop;
        // Keeps a second stop signal from interrupting OnStop halfway.
        sa.sa_mask = Stopping();
        sigaction(s, &sa, nullptr);
    }
}

HoldSignals::HoldSignals() {
    static_assert(sizeof(sigset_t) <= sizeof saved_);
    sigset_t set = Stopping(), old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    std::memcpy(saved_, &old, sizeof old);
}

HoldSignals::~HoldSignals() {
    Restore();
}

void HoldSignals::OpenForChild() {
    Restore();
    sigset_t set = Stopping();
    // A blocked signal stays blocked across exec, so a mask that began with these blocked would
    // hold off OnStop's SIGTERM.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void HoldSignals::Restore() {
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int RememberTemp(const std::string& path) {
    char* copy = strdup(path.c_str());
    for (int i = 0; i < kSlots; ++i) {
        char* expected = nullptr;
        // Finds and claims a free slot in one step, so two callers cannot take the same one.
        if (g_temps[i].compare_exchange_strong(expected, copy)) return i;
    }
    free(copy);
    return -1;
}

void ForgetTemp(int slot) {
    if (slot < 0) return;
    // The slot is emptied before the string is freed, so a handler does not find a freed pointer
    // in it.
    free(g_temps[slot].exchange(nullptr));
}

int RememberTempTree(const std::string& dir) {
    char* copy = strdup(dir.c_str());
    for (int i = 0; i < kSlots; ++i) {
        char* expected = nullptr;
        if (g_trees[i].compare_exchange_strong(expected, copy)) return i;
    }
    free(copy);
    return -1;
}

void ForgetTempTree(int slot) {
    if (slot >= 0) free(g_trees[slot].exchange(nullptr));
}

int RememberDaemon(pid_t pid) {
    for (int i = 0; i < kSlots; ++i) {
        pid_t expected = 0;
        if (g_daemons[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;
}

void ForgetDaemon(int slot) {
    if (slot >= 0) g_daemons[slot].store(0);
}

int RememberChild(pid_t pid) {
    for (int i = 0; i < kSlots; ++i) {
        pid_t expected = 0;
        if (g_children[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;
}

void ForgetChild(int slot) {
    // Needed once the child is reaped: OnStop would otherwise signal a pid that may by then belong
    // to another process.
    if (slot >= 0) g_children[slot].store(0);
}

void RememberTerminalMode(const struct termios* mode) {
    // Lowered first so that the handler cannot use a half-copied mode.
    g_terminalSaved.store(false);
    if (!mode) return;
    g_terminal = *mode;
    g_terminalSaved.store(true);
}

}  // namespace vurd::pgp
