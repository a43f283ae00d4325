// The process runner: what the child is given comes back, and every pipe end is closed afterwards,
// also when the run cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pgp/engines/process.h"

using namespace vurd::pgp;

namespace {

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

TEST(PgpProcess, PipesCarryTheirDataAndCloseTheirEnds) {
    const size_t before = OpenDescriptors();
    RunRequest r;
    // The pass phrase and command pipes are read by the child from the descriptors named in argv.
    r.argv = {"sh",
              "-c",
              "cat; cat /dev/fd/$1; cat /dev/fd/$2; echo '[GNUPG:] DONE 1' >/dev/fd/$3; echo e >&2; exit 3",
              "sh",
              "{PASSFD}",
              "{CMDFD}",
              "{STATUSFD}"};
    r.stdinData = "in\n";
    r.passphrase = "secret";
    r.commandData = "answers\n";
    r.captureStdout = true;
    RunResult got = vurd::pgp::Run(r);
    EXPECT_EQ(got.out, "in\nsecret\nanswers\n");
    EXPECT_EQ(got.err, "e\n");
    EXPECT_EQ(got.exitCode, 3);
    EXPECT_EQ(got.status, std::vector<std::string>{"DONE 1"});
    EXPECT_EQ(OpenDescriptors(), before);

    RunRequest toFile = r;
    toFile.stdoutFile = "/nonexistent-dir/out";  // cannot be made: nothing starts
    EXPECT_EQ(vurd::pgp::Run(toFile).exitCode, -1);
    RunRequest missing;
    missing.argv = {"/nonexistent-program"};
    EXPECT_EQ(vurd::pgp::Run(missing).exitCode, 127);
    EXPECT_EQ(OpenDescriptors(), before);
}

// A run with English messages gets LANGUAGE and LC_MESSAGES "C", keeps the character set of an
// LC_ALL as LC_CTYPE, and leaves this process's own environment alone.
TEST(PgpProcess, EnglishMessagesForOneRun) {
    setenv("LANGUAGE", "de", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    RunRequest r;
    r.argv = {"sh", "-c", "echo \"$LANGUAGE|$LC_MESSAGES|${LC_ALL-unset}|$LC_CTYPE\""};
    r.captureStdout = true;
    r.stdinData = std::string();
    r.englishMessages = true;
    EXPECT_EQ(vurd::pgp::Run(r).out, "C|C|unset|de_DE.UTF-8\n");
    r.englishMessages = false;
    EXPECT_EQ(vurd::pgp::Run(r).out.substr(0, 3), "de|");
    EXPECT_STREQ(getenv("LANGUAGE"), "de");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
}

TEST(PgpProcess, SilentChildIsStoppedAfterTheQuietLimit) {
    // A child that says nothing and never ends, and one whose helper's log grows: only the silent one
    // is stopped.
    RunRequest silent;
    silent.argv = {"sh", "-c", "exec sleep 100000"};
    silent.quietLimitSeconds = 1;
    int ticks = 0;
    silent.everySecond = [&](int, int) { ++ticks; };
    RunResult r = vurd::pgp::Run(silent);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);  // ended by SIGTERM
    EXPECT_GE(ticks, 1);

    RunRequest busy;
    busy.argv = {"sh", "-c", "sleep 2; echo done"};  // silent for longer than the limit
    busy.captureStdout = true;
    busy.quietLimitSeconds = 1;
    busy.progressed = [] { return true; };
    RunResult b = vurd::pgp::Run(busy);
    EXPECT_FALSE(b.timedOut);
    EXPECT_EQ(b.out, "done\n");
}

TEST(PgpProcess, EnvironmentOfTheChild) {
    setenv("VURD_TEST_GONE", "x", 1);
    RunRequest req;
    req.argv = {"sh", "-c", "echo \"${LC_MESSAGES}|${VURD_TEST_GONE-unset}\""};
    req.captureStdout = true;
    req.environment = {"LC_MESSAGES=C", "VURD_TEST_GONE"};
    EXPECT_EQ(vurd::pgp::Run(req).out, "C|unset\n");
    EXPECT_STREQ(getenv("VURD_TEST_GONE"), "x");  // pgp's own environment is left as it was
    unsetenv("VURD_TEST_GONE");
}
