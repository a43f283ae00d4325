// Desktop notifications over a session bus: none without a bus (and none started for it), and
// through a notification service on a private bus, with the texts escaped for a service that
// reads markup.
#include "core/gui/desktop_notification.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace vurd {
namespace {

// A process started for the test and ended (by its id) at the end of the scope.
class Child {
  public:
    Child(std::vector<std::string> argv, int outFd = -1) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// Restores an environment variable at the end of the scope.
class EnvSet {
  public:
    EnvSet(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvSet() { old_.empty() ? ::unsetenv(name_) : ::setenv(name_, old_.c_str(), 1); }

  private:
    const char* name_;
    std::string old_;
};

// Waits until the condition holds: each step is an event the test waits for, the bound only ends
// a test whose helper never comes up.
template <typename F>
bool WaitUntil(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Without a session bus nothing is sent and no connection is tried (D-Bus would start a bus of its
// own for it); this runs before anything in the program has connected to a session bus.
TEST(DesktopNotification, WithoutASessionBusNothingHappens) {
    testing::TempDir runtime;
    EnvSet address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EnvSet dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_FALSE(SendDesktopNotification("Decrypt: done.", "Wrote /home/u/letter."));
}

TEST(DesktopNotification, ReachesTheServiceWithTheTextsEscapedForMarkup) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs dbus-daemon and /usr/bin/python3 (see scripts/install-deps.sh)";
    testing::TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_TRUE(bus.started());
    std::string address;
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(pipeFds[0]);
    ASSERT_FALSE(address.empty());

    const std::string out = dir.file("calls"), ready = dir.file("ready");
    Child service({"/usr/bin/python3", NOTIFICATION_SERVICE, address, "body,body-markup", out, ready});
    ASSERT_TRUE(WaitUntil([&] { return testing::Exists(ready) || !service.running(); }));
    ASSERT_TRUE(testing::Exists(ready)) << "the notification service did not come up";

    EnvSet session("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    EXPECT_TRUE(SendDesktopNotification("Decrypt: done.",
                                        "Good signature from \"Ann <ann@example.org>\" & co.\n"
                                        "Wrote /home/u/letter."));
    const std::string calls = testing::ReadAll(out);
    EXPECT_EQ(calls,
              "{\"app\": \"Vurd\", \"summary\": \"Decrypt: done.\", \"body\": \"Good signature from "
              "&quot;Ann &lt;ann@example.org&gt;&quot; &amp; co.\\nWrote /home/u/letter.\"}\n");
}

}  // namespace
}  // namespace vurd
