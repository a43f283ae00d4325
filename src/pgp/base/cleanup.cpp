/*
 * Keeps a record of temporary paths, running children and the terminal mode, and undoes them when
 * a stopping signal arrives. Other code notes each item after making it and forgets it when done,
 * with HoldSignals around the making so that no signal falls between the two. The tables have a
 * fixed size and atomic slots, because OnStop may interrupt the program anywhere and can neither
 * lock nor allocate.
 */
#include "pgp/base/cleanup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vurd::pgp {

namespace {

constexpr int kSlots = 64;
std::atomic<char*> g_temps[kSlots];
std::atomic<pid_t> g_children[kSlots];
const int kSignals[] = {SIGHUP, SIGINT, SIGTERM};
struct termios g_terminal;
std::atomic<bool> g_terminalSaved{false};

sigset_t Stopping() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

void OnStop(int sig) {
    // Only async-signal-safe calls here.
    if (g_terminalSaved.load()) tcsetattr(0, TCSANOW, &g_terminal);
    // Each child is told to stop before any is waited for, so they end side by side. The waiting
    // comes before the unlinking, so that a child cannot write a file again after its removal.
    for (auto& c : g_children) {
        pid_t pid = c.load();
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
        // Unlinking fails for a directory, which leaves its slot filled for the second loop; by
        // then the files inside are gone and rmdir can succeed.
        char* p = t.load();
        if (p && unlink(p) == 0) t.store(nullptr);
    }
    for (auto& t : g_temps) {
        char* p = t.exchange(nullptr);
        if (p) rmdir(p);
    }
    // Raising the signal again with its default action makes the parent process see a death by
    // that signal, not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void InstallCleanupHandlers() {
    for (int s : kSignals) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnStop;
        // Holds back the other stopping signals too while OnStop runs, so it cannot be interrupted
        // by itself.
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

void HoldSignals::Restore() {
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int RememberTemp(const std::string& path) {
    char* copy = strdup(path.c_str());
    // The handler needs a plain string that stays put, hence the copy. A null slot is free, and
    // the exchange claims it in one step.
    for (int i = 0; i < kSlots; ++i) {
        char* expected = nullptr;
        if (g_temps[i].compare_exchange_strong(expected, copy)) return i;
    }
    free(copy);
    return -1;
}

void ForgetTemp(int slot) {
    if (slot < 0) return;
    // The slot is emptied before the string is freed, so the handler cannot pick up a freed
    // pointer from it.
    free(g_temps[slot].exchange(nullptr));
}

int RememberChild(pid_t pid) {
    for (int i = 0; i < kSlots; ++i) {
        pid_t expected = 0;
        if (g_children[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;
}

void ForgetChild(int slot) {
    if (slot >= 0) g_children[slot].store(0);
}

void RememberTerminalMode(const struct termios* mode) {
    // The flag is down while the mode is being copied, so the handler does not restore a
    // half-written one.
    g_terminalSaved.store(false);
    if (!mode) return;
    g_terminal = *mode;
    g_terminalSaved.store(true);
}

}  // namespace vurd::pgp
