// The Qt desktop's wait for a job: for the batch interpreter through the job's FIFO, whatever the
// console program does, with the window's events going on meanwhile.
#include "core/gui/qt_host.h"
#include "core/gui/platform_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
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

namespace vurd {
namespace {

// What the file dialog shows when it opens, read while it waits, then cancelled.
struct ShownDialog {
    bool seen = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QString button, firstFilter;
    QStringList selected;
};

ShownDialog ShowAndCancel(QtHost& host, const FileDialogRequest& request) {
    ShownDialog shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        shown.seen = true;
        shown.mode = dialog->acceptMode();
        if (auto* box = dialog->findChild<QDialogButtonBox*>())
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) shown.button = b->text();
        shown.firstFilter = dialog->nameFilters().value(0);
        shown.selected = dialog->selectedFiles();
        dialog->reject();
    });
    poll.start(10);
    EXPECT_EQ(host.openFileDialog(request), std::nullopt);
    return shown;
}

TEST(FileDialog, ASaveDialogOffersTheNameAndSaysSave) {
    qputenv("VURD_QT_FILE_DIALOG", "1");
    testing::TempDir dir;
    QtHost host{false};
    FileDialogRequest save;
    save.title = "Select file for extracted keys...";
    save.flags = kOfnHideReadOnly;
    save.save = true;
    save.fileName = dir.file("Demo_User_0x1A2B3C.asc");
    const ShownDialog s = ShowAndCancel(host, save);
    ASSERT_TRUE(s.seen);
    EXPECT_EQ(s.mode, QFileDialog::AcceptSave);
    EXPECT_EQ(QString(s.button).remove('&'), "Save");
    EXPECT_EQ(s.selected, QStringList{QString::fromStdString(save.fileName)});
    EXPECT_EQ(s.firstFilter, "All files (*)");

    FileDialogRequest open;
    open.title = "Select file to decrypt...";
    open.flags = kOfnHideReadOnly | kOfnFileMustExist;
    open.fileName = "*.*";
    open.initialDir = dir.path();
    const ShownDialog o = ShowAndCancel(host, open);
    ASSERT_TRUE(o.seen);
    EXPECT_EQ(o.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(QString(o.button).remove('&'), "Open");
    EXPECT_EQ(o.firstFilter, "All files (*)") << "the first dialog of a run lists names without a dot";
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

TEST(PlatformPlugin, IsFoundInAnyOfTheFolders) {
    testing::TempDir dir;
    const std::string xcbOnly = dir.file("xcb"), egl = dir.file("egl"), generic = dir.file("generic");
    for (const std::string& d : {xcbOnly, egl, generic}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    testing::WriteAll(xcbOnly + "/libqxcb.so", "");
    testing::WriteAll(egl + "/libqwayland-egl.so", "");
    testing::WriteAll(generic + "/libqwayland-generic.so", "");
    ASSERT_EQ(::mkdir((xcbOnly + "/libqwayland-generic.so").c_str(), 0700), 0);  // a folder is no plugin
    const struct {
        std::vector<std::string> dirs;
        std::string platform;
        bool found;
    } cases[] = {
        {{xcbOnly}, "wayland", false}, {{xcbOnly}, "xcb", true},
        {{egl}, "wayland", true},      {{dir.file("none"), generic}, "wayland", true},
        {{}, "wayland", false},        {{generic}, "xcb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformPluginIn(c.dirs, c.platform), c.found) << c.platform << " in " << c.dirs.size();
    EXPECT_FALSE(PlatformPluginDirs().empty());
}

}  // namespace
}  // namespace vurd
