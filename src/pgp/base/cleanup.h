// Removing the run's temporary outputs when pgp is stopped (SIGHUP when the console closes, SIGINT,
// SIGTERM): the gpg processes still running are stopped first, then every temporary file is removed.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>

namespace vurd::pgp {

// Installs the handlers (a signal that was ignored at start stays ignored).
void InstallCleanupHandlers();

// Signals held back while a temporary file or a child process is made and noted.
class HoldSignals {
  public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
    void Restore();
    void OpenForChild();  // in a child before exec: the mask it started with, the stop signals open

  private:
    unsigned char saved_[128];
};

// Notes a temporary file to remove when stopped; returns its slot (-1 when all are taken).
int RememberTemp(const std::string& path);
void ForgetTemp(int slot);
// Notes a directory to remove with everything in it (three levels deep at most) when stopped.
int RememberTempTree(const std::string& dir);
void ForgetTempTree(int slot);
// Notes a helper process that is not pgp's child (a daemon gpg started, as dirmngr) to end with
// SIGKILL when stopped: it may be waiting on a network that never answers.
int RememberDaemon(pid_t pid);
void ForgetDaemon(int slot);
// Notes a running child process to stop when stopped.
int RememberChild(pid_t pid);
void ForgetChild(int slot);
// Notes the terminal mode to put back on standard input when stopped (echo is off while a pass phrase
// is read); nullptr: nothing to put back.
void RememberTerminalMode(const struct termios* mode);

}  // namespace vurd::pgp
