#include "pgp/base/cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vurd::pgp;
namespace fs = std::filesystem;

namespace {

// A GnuPG home as a lookup leaves it: files, a socket-like name, a folder with a file, one nested deeper.
fs::path MakeHome() {
    std::string pattern = (fs::temp_directory_path() / "vurd-cleanup-test-XXXXXX").string();
    fs::path home = mkdtemp(pattern.data());
    for (const char* f : {"pubring.kbx", "dirmngr.log", ".#lk0x0000.host.1234", "S.dirmngr"})
        std::ofstream(home / f) << "x";
    fs::create_directories(home / "private-keys-v1.d" / "deeper");
    std::ofstream(home / "private-keys-v1.d" / "ABCD.key") << "x";
    std::ofstream(home / "private-keys-v1.d" / "deeper" / "more") << "x";
    return home;
}

// Runs `body` in a child with the cleanup handlers; returns its wait status.
template <typename Fn>
int InChild(Fn body) {
    pid_t pid = fork();
    if (pid == 0) {
        // Started in the background or under nohup, the test would hand these on ignored, and an
        // ignored signal is left ignored.
        for (int s : {SIGHUP, SIGINT, SIGTERM}) signal(s, SIG_DFL);
        InstallCleanupHandlers();
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(PgpCleanup, StoppedRunRemovesRememberedHomesAndEndsDaemons) {
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
        fs::path home = MakeHome();
        pid_t daemon = fork();  // stands for a dirmngr that is not pgp's child: it never ends by itself
        if (daemon == 0) {
            pause();
            _exit(0);
        }
        int status = InChild([&] {
            RememberTempTree(home.string());
            RememberDaemon(daemon);
            raise(sig);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_FALSE(fs::exists(home)) << sig;
        int daemonStatus = 0;
        ASSERT_EQ(waitpid(daemon, &daemonStatus, 0), daemon);
        EXPECT_TRUE(WIFSIGNALED(daemonStatus) && WTERMSIG(daemonStatus) == SIGKILL) << sig;
    }
}

TEST(PgpCleanup, ExitWithoutUnwindingRemovesRememberedHomes) {
    fs::path home = MakeHome();
    int status = InChild([&] {
        RememberTempTree(home.string());
        std::exit(3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_FALSE(fs::exists(home));
}

TEST(PgpCleanup, ForgottenHomeIsLeftAlone) {
    fs::path home = MakeHome();
    int status = InChild([&] {
        ForgetTempTree(RememberTempTree(home.string()));
        raise(SIGTERM);
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::exists(home / "private-keys-v1.d" / "ABCD.key"));
    fs::remove_all(home);
}
