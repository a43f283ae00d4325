// The Qt desktop's wait for a job: for the batch interpreter through the job's FIFO, whatever the
// console program does, with the window's events going on meanwhile.
#include "core/gui/qt_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>

#include "support/temp_dir.h"

namespace vurd {
namespace {

using testing::Exists;

class JobWait : public ::testing::Test {
  protected:
    testing::TempDir dir;
    QtHost host{false};
    std::string batch = dir.file("vurdtemp.bat"), fifo = dir.file("vurdjob.fifo"), done = dir.file("done");

    void SetUp() override { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }
    // A job that takes a moment and leaves the file "done" as its last act.
    void WriteJob(const std::string& lines = "/bin/sleep 1\r\n") {
        testing::WriteAll(batch, "@echo off\r\n" + lines + "rem>" + done + "\r\n");
    }
    ConsoleCommand Console(std::vector<std::string> argv) {
        ConsoleCommand c;
        c.argv = std::move(argv);
        c.terminalName = c.argv.front();
        c.jobFifo = fifo;
        return c;
    }
    // A console program that hands the job to another process and returns at once, as a terminal
    // server's client does; `delay` holds the job back a little first.
    ConsoleCommand ReturningConsole(const std::string& delay = "") {
        return Console({"/bin/sh", "-c",
                        "(" + delay + " exec \"$0\" \"$1\" </dev/null >/dev/null 2>&1) & exit 0",
                        VURD_BATCH_EXE, batch});
    }
};

TEST_F(JobWait, AConsoleThatReturnsAtOnceIsNotTheJob) {
    WriteJob();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    const JobOutcome o = host.runJob(ReturningConsole());
    EXPECT_TRUE(o.started);
    EXPECT_FALSE(o.endedWithoutJob);
    EXPECT_TRUE(Exists(done)) << "the wait ended before the job";
    EXPECT_GT(ticks, 0) << "no events were handled during the wait";
}

TEST_F(JobWait, AJobThatStartsLateInsideTheGraceIsAwaited) {
    WriteJob("");
    host.setLateJobGrace(30000);
    const JobOutcome o = host.runJob(ReturningConsole("sleep 1;"));
    EXPECT_FALSE(o.endedWithoutJob);
    EXPECT_TRUE(Exists(done));
}

TEST_F(JobWait, AConsoleThatEndsWithoutTheJobEndsTheWait) {
    WriteJob("");
    host.setLateJobGrace(100);
    for (const char* program : {"/bin/false", "/bin/true"}) {
        const JobOutcome o = host.runJob(Console({program}));
        EXPECT_TRUE(o.started) << program;
        EXPECT_TRUE(o.endedWithoutJob) << program;
    }
    const JobOutcome missing = host.runJob(Console({dir.file("no-such-terminal")}));
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());
}

// In the calling terminal: the interpreter is the console; without a FIFO the console's end is
// the job's end.
TEST_F(JobWait, InlineAndWithoutFifo) {
    WriteJob("/bin/false\r\n");
    ConsoleCommand c = Console({VURD_BATCH_EXE, batch});
    c.inlineConsole = true;
    JobOutcome o = host.runJob(c);
    EXPECT_FALSE(o.endedWithoutJob);
    EXPECT_TRUE(Exists(done));
    // The interpreter asked for no key: a failed job in the calling terminal ends by itself.
    EXPECT_NE(testing::ReadAll(dir.file("vurdjob.tmp")).find("failed 2 exit 1 false"), std::string::npos);

    ::unlink(done.c_str());
    ::unlink(fifo.c_str());
    c = Console({VURD_BATCH_EXE, batch});
    c.jobFifo.clear();
    o = host.runJob(c);
    EXPECT_FALSE(o.endedWithoutJob);
    EXPECT_TRUE(Exists(done));
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

TEST(FileDialogFilters, EveryFileIsListedFirst) {
    const QString all = QStringLiteral("All files (*)");
    const struct {
        const char* name;
        QStringList filters;
    } cases[] = {
        {"*.*", {all}},  // would leave out names without a dot
        {"*", {all}},
        {"", {all}},
        {"/home/jo/letter.txt", {all}},
        {"*.pgp", {all, "*.pgp"}},
        {"vurd?.tmp", {all, "vurd?.tmp"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FileDialogFilters(c.name), c.filters) << c.name;
}

}  // namespace
}  // namespace vurd
