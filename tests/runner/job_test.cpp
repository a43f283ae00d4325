/*
 * Runs jobs from the batch file to the restored configuration, in temporary folders and with a
 * FakeHost whose onJob callback plays the console. WriteBatchFile comes first; RunJob then puts
 * the user's configuration aside, writes the job's own, has the host run the console, puts the
 * user's file back and reads the outcome and, on a refresh, the listings. Results are judged by
 * the files left behind, the host's recorded jobs and messages, and the state in AppContext. Later
 * tests start the console early with StartBatchEarly, build console commands on their own and
 * clean up the temporary folder.
 */
#include "runner/job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "runner/batch_file.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

using testing::Exists;
using testing::ReadAll;
using testing::WriteAll;

// Each test gets its own PGP and temporary folders, removing any need to clean up between tests.
// ctx holds a reference to host, so host has to be declared before it.
class JobTest : public ::testing::Test {
  protected:
    testing::TempDir pgp, temp;
    testing::FakeHost host;
    AppContext ctx{host};
    std::string seenConfig;  // config.txt as the job saw it

    void SetUp() override {
        ctx.paths = MakeWorkingPaths(pgp.path(), temp.path(), pgp.file("rings.ini"));
        // Settings take their file names when constructed, so they are made anew once the paths
        // are known.
        ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
        ctx.interpreterPath = "/usr/lib/vurd/vurd-batch";
        // The callback runs while the job's configuration is in place, which is the only moment to
        // record it; by the time RunJob returns, the user's file is back. The result means that
        // the console started and gave no error.
        host.onJob = [this](const ConsoleCommand&) {
            seenConfig = ReadAll(ctx.paths.ConfigFile);
            return JobOutcome{true, ""};
        };
    }
    bool RunJob(bool refresh = false) {
        // A batch file that cannot be written stops here, before any job. The vurd:: prefix is
        // needed because the plain name would find this member function and not the free one.
        return WriteBatchFile(ctx, {"echo job"}) && vurd::RunJob(ctx, refresh);
    }
};

TEST_F(JobTest, ConfigurationSwapKeepsTheUsersFile) {
    const std::string mine = "# my settings\nArmor=on\n";
    WriteAll(ctx.paths.ConfigFile, mine);
    std::string err;
    // The user is stored without a prefix: ABC123 in the settings becomes MyName=0xABC123 in the
    // job's configuration.
    ASSERT_TRUE(ctx.settings.write("user", "ABC123", &err));
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(seenConfig, ConfigText() + "\r\nMyName=0xABC123\r\n");
    // The comparison is byte for byte, so the user's plain line feeds must not come back as CR LF.
    EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), mine);
    EXPECT_FALSE(Exists(ctx.paths.SavedConfigFile));
}

TEST_F(JobTest, UserWithoutConfigurationEndsWithoutOne) {
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(seenConfig, ConfigText() + "\r\n");  // empty user: exactly the five lines
    EXPECT_FALSE(Exists(ctx.paths.ConfigFile));
    EXPECT_FALSE(Exists(ctx.paths.SavedConfigFile));
    // The marker tells a later job that config.txt was generated and that there was no user file
    // to restore. Left behind, it could make a file that the user writes later look generated.
    EXPECT_FALSE(Exists(GeneratedConfigMarker(ctx.paths)));
    EXPECT_TRUE(host.messages.empty());
}

// A run killed at each point between putting the user's configuration aside and restoring it:
// the next job must leave the user's configuration as it was before.
TEST_F(JobTest, KilledJobsAreRepairedByTheNextJob) {
    struct KillPoint {
        const char* name;
        // Works on the real paths and leaves the files just as the interrupted run would have.
        std::function<void(const WorkingPaths&)> state;  // what a kill at that point leaves
    };
    const std::string mine = "MyName=0x111111\r\nverbose=off\r\n";
    // The two histories leave different traces: with a configuration there is a saved copy,
    // without one there is a marker.
    for (bool hadConfig : {true, false}) {
        const std::vector<KillPoint> points = {
            {"after the swap",
             [&](const WorkingPaths& p) { ASSERT_TRUE(SwapInJobConfig(p, "222222", nullptr)); }},
            {"after the job config was deleted",
             [&](const WorkingPaths& p) {
                 // With the job's file gone, the saved copy or the marker is the only sign that a
                 // job was under way.
                 ASSERT_TRUE(SwapInJobConfig(p, "", nullptr));
                 ::unlink(p.ConfigFile.c_str());
             }},
            {"after the user's config was put aside",
             [&](const WorkingPaths& p) {
                 // For a user without a configuration this changes nothing, as there is no file to
                 // put aside.
                 if (Exists(p.ConfigFile)) std::filesystem::rename(p.ConfigFile, p.SavedConfigFile);
             }},
            {"after the marker, before the job config",
             [&](const WorkingPaths& p) {
                 if (Exists(p.ConfigFile)) std::filesystem::rename(p.ConfigFile, p.SavedConfigFile);
                 // The marker is made only when no saved copy exists, so the two never stand
                 // together in this state.
                 if (!Exists(p.SavedConfigFile)) WriteAll(GeneratedConfigMarker(p), "");
             }},
        };
        // All three files are removed first, so that nothing left by one kill point helps or harms
        // the next.
        for (const auto& point : points) {
            ::unlink(ctx.paths.ConfigFile.c_str());
            ::unlink(ctx.paths.SavedConfigFile.c_str());
            ::unlink(GeneratedConfigMarker(ctx.paths).c_str());
            if (hadConfig) WriteAll(ctx.paths.ConfigFile, mine);
            point.state(ctx.paths);
            // The leftovers have to be repaired before this job makes its own swap. Otherwise a
            // generated config.txt could be put aside as if it were the user's, and the real one
            // would be lost.
            ASSERT_TRUE(RunJob()) << point.name;
            if (hadConfig)
                EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), mine) << point.name;
            else
                EXPECT_FALSE(Exists(ctx.paths.ConfigFile)) << point.name;
            EXPECT_FALSE(Exists(ctx.paths.SavedConfigFile)) << point.name;
            EXPECT_FALSE(Exists(GeneratedConfigMarker(ctx.paths))) << point.name;
        }
    }
}

TEST_F(JobTest, AUserConfigurationLikeOursIsNotTakenForGeneratedWithoutTheMarker) {
    // This is exactly what a job writes for an empty user, so the contents cannot tell whose file
    // it is; only the marker can.
    const std::string same = ConfigText() + "\r\n";
    WriteAll(ctx.paths.ConfigFile, same);
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), same);
}

TEST_F(JobTest, UnwritableConfigurationIsNamedAndNothingIsLost) {
    const std::string mine = "verbose=off\n";
    WriteAll(ctx.paths.ConfigFile, mine);
    // The path changes after the user's file was written, so that file stays at the old name while
    // the job's configuration is aimed at a folder that does not exist.
    ctx.paths.ConfigFile = pgp.file("missing-dir/config.txt");  // cannot be written
    ctx.paths.SavedConfigFile = pgp.file("config.vrd");
    EXPECT_FALSE(RunJob());
    // The configuration is prepared before the console, so a failure there means that no console
    // is started.
    EXPECT_TRUE(host.jobs.empty());
    ASSERT_FALSE(host.messages.empty());
    EXPECT_NE(host.messages.back().text.find("missing-dir/config.txt"), std::string::npos);
    EXPECT_EQ(ReadAll(pgp.file("config.txt")), mine);
}

TEST_F(JobTest, ConsoleThatCannotStartIsNamedAndTheSwapUndone) {
    const std::string mine = "verbose=off\n";
    WriteAll(ctx.paths.ConfigFile, mine);
    // false means that the console never started; the text is the reason given by the system.
    host.onJob = [](const ConsoleCommand&) { return JobOutcome{false, "No such file or directory"}; };
    host.environment["DISPLAY"] = ":9";
    host.environment["VURD_TERMINAL"] = "no-such-terminal -e {interpreter} {program}";
    // A refresh is asked for, yet one message is expected: after a failed start the listings are
    // not read, or two more messages about missing files would follow.
    EXPECT_FALSE(RunJob(true));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].text.find("no-such-terminal"), std::string::npos);
    EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), mine);
    EXPECT_FALSE(Exists(ctx.paths.SavedConfigFile));
}

TEST_F(JobTest, RefreshAppendsListingLinesAndReadsListings) {
    ASSERT_TRUE(RunJob(true));
    const std::string batch = ReadAll(ctx.paths.BatchFile);
    // The listing lines come after the caller's line, so the listings show the key rings as the
    // job left them.
    EXPECT_EQ(batch,
              "@echo off\r\ncls\r\necho job\r\n"
              "echo gathering secret ring information...\r\n" +
                  ctx.paths.PgpCommand + " -kvvc \" \" " + ctx.paths.SecRingPath + ">" +
                  ctx.paths.SecListFile +
                  "\r\n"
                  "echo gathering public ring information...\r\n" +
                  ctx.paths.PgpCommand + " -kvvc \" \" " + ctx.paths.PubRingPath + ">" +
                  ctx.paths.PubListFile + "\r\n");
    // No listing was written: both sides report it, secret first.
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].text, "The file " + ctx.paths.SecListFile + " does not exist");
    EXPECT_EQ(host.messages[1].text, "The file " + ctx.paths.PubListFile + " does not exist");
    // Without a secret listing the box still gets one entry, a text that says so.
    EXPECT_EQ(ctx.lists.comboEntries, std::vector<std::string>{"(No secret keys found)"});
}

TEST_F(JobTest, NoRefreshLeavesTheListsAlone) {
    // A value that no listing could produce, so any reading of the lists would show.
    ctx.lists.listEntries = {"kept"};
    ASSERT_TRUE(RunJob(false));
    EXPECT_EQ(ReadAll(ctx.paths.BatchFile), "@echo off\r\ncls\r\necho job\r\n");
    EXPECT_EQ(ctx.lists.listEntries, std::vector<std::string>{"kept"});
}

TEST_F(JobTest, OneJobAtATime) {
    ctx.jobRunning = true;
    EXPECT_TRUE(JobBusy(ctx));
    // The flag alone refuses the job, before anything is said or started; no batch file has been
    // written at this point.
    EXPECT_FALSE(RunBatch(ctx, false, nullptr));
    ctx.jobRunning = false;
    // Another Vurd holds the lock of the same temporary directory.
    int fd = ::open(ctx.paths.JobLockFile.c_str(), O_RDWR | O_CREAT, 0600);
    // flock locks belong to the open file and not to the process, so a second open in the same
    // process conflicts just as another program would.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(JobBusy(ctx));
    EXPECT_FALSE(RunJob());
    ::close(fd);
    // Closing the only descriptor released the lock. The lock file itself stays, since its
    // presence does not mean that a job is running.
    EXPECT_FALSE(JobBusy(ctx));
    EXPECT_TRUE(RunJob());
    // Only the last call reached the host; the refused ones left no job behind.
    EXPECT_EQ(host.jobs.size(), 1u);
}

TEST_F(JobTest, InformationFileIsMadeOnceAndRebuiltWhenUnusable) {
    ASSERT_TRUE(RunJob());
    const std::string made = ReadAll(ctx.paths.PifFile);
    EXPECT_EQ(made, PifText(ctx.paths.BatchFile));
    // A user's edit is kept and used.
    std::string edited = made;
    // 10 is the length of "terminal=" and its line feed, so the whole empty entry is replaced. If
    // the entry were not found, replace would throw.
    edited.replace(edited.find("terminal=\n"), 10, "terminal=konsole -e {interpreter} {program}\n");
    WriteAll(ctx.paths.PifFile, edited);
    host.environment["DISPLAY"] = ":0";
    ASSERT_TRUE(RunJob());
    // The edited command is split into words and its placeholders are filled with the interpreter
    // and the batch file.
    EXPECT_EQ(host.jobs.back().argv,
              (std::vector<std::string>{"konsole", "-e", ctx.interpreterPath, ctx.paths.BatchFile}));
    EXPECT_EQ(ReadAll(ctx.paths.PifFile), edited);
    // Three unusable contents: an empty file, binary bytes, and a heading with no entries. The
    // length 11 is given because the text begins with a zero byte, at which a plain C string would
    // end.
    for (const std::string& garbage :
         {std::string(), std::string("\x00\xff garbage\n", 11), std::string("[Vurd job]\n")}) {
        WriteAll(ctx.paths.PifFile, garbage);
        ASSERT_TRUE(RunJob());
        EXPECT_EQ(ReadAll(ctx.paths.PifFile), made);
    }
}

// The job's outcome as its interpreter wrote it is kept for the caller; an earlier job's is never
// taken for it; the FIFO that the wait uses is there, private, for the time of the job only.
TEST_F(JobTest, OutcomeIsReadAfterTheJobAndTheFifoIsTheJobsOnly) {
    const std::string outcomeFile = temp.file("vurdjob.tmp"), fifo = temp.file("vurdjob.fifo");
    std::string written;
    // These checks run inside the callback because the FIFO exists only while the job does.
    host.onJob = [&](const ConsoleCommand& c) {
        EXPECT_EQ(c.jobFifo, fifo);
        struct stat st {};
        // lstat looks at the name itself, so a link to a FIFO would not pass.
        EXPECT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The old outcome has to go before the console starts. If it were removed later, a console
        // that wrote nothing would appear to have reported the earlier failure.
        EXPECT_FALSE(Exists(outcomeFile)) << "an earlier job's outcome is still there";
        if (!written.empty()) WriteAll(outcomeFile, written);
        return JobOutcome{true, ""};
    };
    // The old outcome says exit 1 and the new one exit 2, so the result shows which file was read.
    // The plain file checks that something already in the FIFO's place is replaced.
    WriteAll(outcomeFile, "vurd-batch outcome\nfailed 3 exit 1 pgp old\nfinished\n");
    WriteAll(fifo, "a plain file in the FIFO's place");
    written = "vurd-batch outcome\nfailed 3 exit 2 pgp -e a\nfinished\n";
    ASSERT_TRUE(RunJob());
    ASSERT_TRUE(ctx.lastOutcome);
    // "failed 3 exit 2 pgp -e a" is split into 3, the kind kExit, the code 2, and the rest of the
    // line as one text, blanks included.
    EXPECT_EQ(ctx.lastOutcome->failures,
              (std::vector<BatchFailure>{{3, BatchFailure::Kind::kExit, 2, "pgp -e a"}}));
    EXPECT_FALSE(Exists(fifo));
    // An interpreter that wrote nothing (or a console that runs none): nothing is known.
    written.clear();
    ASSERT_TRUE(RunJob());
    // No outcome is not the same as success, and the one kept from the previous job must be
    // cleared too.
    EXPECT_FALSE(ctx.lastOutcome);
    EXPECT_TRUE(host.messages.empty());
}

// Only the user's own outcome file, in the folder chosen at start, is believed: a forged one that
// says all went well is refused and named, and nothing is known of the job.
TEST_F(JobTest, ForgedOutcomeIsNotBelieved) {
    std::string error;
    // Records which folder was chosen, as is done at start, so that later steps can tell it from
    // another folder under the same path.
    ctx.paths.TempDirIdentity = PrepareJobFolder(temp.path(), "", &error).identity;
    ASSERT_TRUE(ctx.paths.TempDirIdentity.known) << error;
    const std::string outcomeFile = temp.file("vurdjob.tmp"), good = "vurd-batch outcome\nfinished\n";
    testing::TempDir elsewhere;
    struct Forgery {
        const char* name;
        // Plants the file while the job runs; planted earlier, it would be removed along with any
        // old outcome before the console starts.
        std::function<void()> plant;
        bool rootOnly;
    };
    const std::vector<Forgery> forgeries = {
        {"a link to a good outcome",
         [&] {
             // The target's text is valid and says that all went well, so the link is the only
             // ground for refusal.
             WriteAll(elsewhere.file("good"), good);
             ::symlink(elsewhere.file("good").c_str(), outcomeFile.c_str());
         },
         false},
        {"a file others may write",
         [&] {
             // The mode is set after writing because the umask would take bits away from a newly
             // created file.
             WriteAll(outcomeFile, good);
             ::chmod(outcomeFile.c_str(), 0666);
         },
         false},
        {"a FIFO", [&] { ::mkfifo(outcomeFile.c_str(), 0600); }, false},
        {"another user's file",
         [&] {
             WriteAll(outcomeFile, good);
             ASSERT_EQ(::chown(outcomeFile.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Forgery& f : forgeries) {
        // Giving a file to another user normally needs root, so this case is skipped for ordinary
        // users.
        if (f.rootOnly && ::getuid() != 0) continue;
        host.onJob = [&](const ConsoleCommand&) {
            f.plant();
            return JobOutcome{true, ""};
        };
        host.messages.clear();
        // The job itself counts as run; only its report is refused. The FIFO case also shows that
        // reading the outcome does not wait for a writer, as a plain blocking open would.
        ASSERT_TRUE(RunJob()) << f.name;
        EXPECT_FALSE(ctx.lastOutcome) << f.name;
        ASSERT_EQ(host.messages.size(), 1u) << f.name;
        EXPECT_EQ(host.messages[0].text, "The job's outcome file " + outcomeFile +
                                             " is not your own file; what it says is not believed.")
            << f.name;
        ::unlink(outcomeFile.c_str());
    }
    // The interpreter's own file is believed.
    host.onJob = [&](const ConsoleCommand&) {
        // The same text in a file of the user's own is accepted, which shows that the refusals
        // came from the kind of file and not from its contents or the folder.
        WriteAll(outcomeFile, good);
        return JobOutcome{true, ""};
    };
    host.messages.clear();
    ASSERT_TRUE(RunJob());
    ASSERT_TRUE(ctx.lastOutcome);
    EXPECT_TRUE(ctx.lastOutcome->succeeded());
    EXPECT_TRUE(host.messages.empty());
}

// A job folder that is no longer the one chosen at start (renamed away and another put in its
// place, before the job or during it): no job file is written into it, no job runs in it, and
// nothing it holds is read.
TEST_F(JobTest, ReplacedFolderIsNotUsed) {
    std::string error;
    ctx.paths.TempDirIdentity = PrepareJobFolder(temp.path(), "", &error).identity;
    ASSERT_TRUE(ctx.paths.TempDirIdentity.known) << error;
    testing::TempDir aside;
    const std::string moved = aside.file("moved");
    // The original folder lives on under another name while a new one takes its path, so only its
    // identity can tell them apart. An ASSERT in this lambda leaves the lambda alone and not the
    // test.
    const auto replace = [&] {
        ASSERT_EQ(::rename(temp.path().c_str(), moved.c_str()), 0);
        ASSERT_EQ(::mkdir(temp.path().c_str(), 0700), 0);
    };
    // The replacement is removed first with all it holds, because a folder cannot be renamed onto
    // one that is not empty.
    const auto restore = [&] {
        std::filesystem::remove_all(temp.path());
        ASSERT_EQ(::rename(moved.c_str(), temp.path().c_str()), 0);
    };
    const std::string replaced =
        "the temporary directory " + temp.path() + " has been replaced by another one since Vurd chose it";

    // Before the batch file is written.
    replace();
    // The new folder is private and writable, so nothing but its identity can make this fail.
    EXPECT_FALSE(WriteBatchFile(ctx, {"echo job"}));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Cannot write the job file " + ctx.paths.BatchFile + ": " + replaced);
    EXPECT_FALSE(Exists(ctx.paths.BatchFile));
    restore();

    // After it was written: the job does not run.
    host.messages.clear();
    // Written again because the first attempt was refused; the check at writing passes here, and
    // the one before running has to catch the change.
    ASSERT_TRUE(WriteBatchFile(ctx, {"echo job"}));
    replace();
    // A batch file is there under the expected name, so the job is held back because of the folder
    // and not because of a missing file.
    WriteAll(ctx.paths.BatchFile, "@echo off\r\n/usr/bin/touch planted\r\n");
    EXPECT_FALSE(vurd::RunJob(ctx, true));
    EXPECT_TRUE(host.jobs.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "The job does not run: " + replaced + ". Start Vurd again.");
    restore();

    // During the job: neither its outcome nor the listings are read.
    host.messages.clear();
    host.onJob = [&](const ConsoleCommand&) {
        // The change happens after the check made before the start, so the folder must be checked
        // once more when the job ends. The planted outcome is well formed and would otherwise be
        // taken for success.
        replace();
        WriteAll(temp.file("vurdjob.tmp"), "vurd-batch outcome\nfinished\n");
        return JobOutcome{true, ""};
    };
    // A refresh is asked for to show that the listings are skipped as well.
    EXPECT_FALSE(RunJob(true));
    EXPECT_FALSE(ctx.lastOutcome);
    ASSERT_EQ(host.messages.size(), 1u);  // and no message about missing listings
    EXPECT_EQ(host.messages[0].text,
              "Nothing that the job wrote is read: " + replaced + ". Start Vurd again.");
    restore();
}

// The information file names the terminal command that runs the job: one that others may write to
// is not followed.
TEST_F(JobTest, InformationFileOthersMayWriteIsNotFollowed) {
    host.environment["DISPLAY"] = ":9";
    std::string pif = PifText(ctx.paths.BatchFile);
    // As above, 10 characters cover "terminal=" and its line feed. The command is a full path that
    // does not occur by default, so its use can only come from this file.
    pif.replace(pif.find("terminal=\n"), 10, "terminal=/opt/my-terminal -e {program}\n");
    WriteAll(ctx.paths.PifFile, pif);
    ASSERT_TRUE(RunJob());  // the user's own, as edited
    ASSERT_EQ(host.jobs.size(), 1u);
    EXPECT_EQ(host.jobs[0].argv.front(), "/opt/my-terminal");

    // The text is the same as before; only the mode changes, to one that lets others write.
    WriteAll(ctx.paths.PifFile, pif);
    ::chmod(ctx.paths.PifFile.c_str(), 0666);
    ASSERT_TRUE(RunJob());
    ASSERT_EQ(host.jobs.size(), 2u);
    // The job still runs, but with a terminal chosen in some other way; which one is left open
    // here.
    EXPECT_NE(host.jobs[1].argv.front(), "/opt/my-terminal");
}

TEST_F(JobTest, ConsoleThatEndsWithoutTheJobIsNamed) {
    const std::string mine = "verbose=off\n";
    WriteAll(ctx.paths.ConfigFile, mine);
    host.environment["DISPLAY"] = ":9";
    host.environment["VURD_TERMINAL"] = "gnome-terminal";
    host.onJob = [](const ConsoleCommand&) {
        JobOutcome o{true, ""};
        // The console did start, so this is reported separately from a failed start. A terminal
        // that hands its window to another process and returns at once is such a case.
        o.endedWithoutJob = true;
        return o;
    };
    EXPECT_FALSE(RunJob(true));
    ASSERT_EQ(host.messages.size(), 1u);  // and no listing is read
    EXPECT_EQ(host.messages[0].text,
              "The console window \"gnome-terminal\" ended without running the job. "
              "Pick another terminal with VURD_TERMINAL or in " +
                  ctx.paths.PifFile + ".");
    EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), mine);
    // The failure path must also release the lock and the running flag, or no further job could
    // start.
    EXPECT_FALSE(JobBusy(ctx));
}

// With a display and no terminal named, the first terminal of the table in PATH is used.
TEST_F(JobTest, DefaultTerminalIsLookedUpInPath) {
    testing::TempDir bin;
    // Both are found in PATH, and kitty is created first; xfce4-terminal is chosen because it
    // stands earlier in the table.
    for (const char* name : {"kitty", "xfce4-terminal"}) {
        WriteAll(bin.file(name), "#!/bin/sh\n");
        ::chmod(bin.file(name).c_str(), 0755);
    }
    host.environment["DISPLAY"] = ":0";
    // PATH comes from the host's environment and holds one folder, so terminals installed on the
    // machine have no influence.
    host.environment["PATH"] = bin.path();
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(host.jobs.back().argv.front(), "xfce4-terminal");
    host.environment["VURD_TERMINAL"] = "my-term -e {interpreter} {program}";  // the user's own stays
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(host.jobs.back().argv.front(), "my-term");
}

// A job started before the window's toolkit: its console is started at once with the font size
// filled in, everything a job needs is in place while it runs, and the next RunBatch waits for
// that console instead of starting another, then reads what the job came to as for any job.
TEST_F(JobTest, EarlyJobRunsInTheConsoleStartedFirst) {
    const std::string mine = "verbose=off\n", outcomeFile = temp.file("vurdjob.tmp");
    WriteAll(ctx.paths.ConfigFile, mine);
    testing::TempDir bin;
    WriteAll(bin.file("xterm"), "#!/bin/sh\n");
    ::chmod(bin.file("xterm").c_str(), 0755);
    // The terminal has to be found before the early start, so an executable file named xterm is
    // put in the only folder of PATH.
    host.environment["PATH"] = bin.path();
    host.environment["DISPLAY"] = ":0";
    host.environment["VURD_TERMINAL"] = "xterm -fs {fontsize} -T {title} -e {interpreter} {program}";
    // The font size that the host can tell without the toolkit; it takes the place of {fontsize}
    // in the command.
    host.fontPointsBeforeToolkit = 15;
    host.onJob = [&](const ConsoleCommand&) {
        seenConfig = ReadAll(ctx.paths.ConfigFile);
        WriteAll(outcomeFile, "vurd-batch outcome\nfinished\n");
        return JobOutcome{true, ""};
    };
    std::string why;
    // This form takes only the paths and returns the reason as text, so a failure is not shown as
    // a message.
    ASSERT_TRUE(WriteBatchFile(ctx.paths, {"echo job"}, &why)) << why;
    ASSERT_TRUE(StartBatchEarly(ctx, true));
    ASSERT_EQ(host.startedJobs.size(), 1u);
    const ConsoleCommand& started = host.startedJobs[0];
    // The program is given by its full path as found in PATH, and 15 has replaced {fontsize}.
    EXPECT_EQ(started.argv, (std::vector<std::string>{bin.file("xterm"), "-fs", "15", "-T", "Vurd", "-e",
                                                      ctx.interpreterPath, ctx.paths.BatchFile}));
    struct stat st {};
    EXPECT_EQ(::lstat(started.jobFifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The listing lines are added before the console starts, since it may read the batch file at
    // once.
    EXPECT_NE(ReadAll(ctx.paths.BatchFile).find("-kvvc"), std::string::npos);  // the listing lines
    EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), ConfigText() + "\r\n");
    // Between the early start and the wait, the job counts as running, so no other can take the
    // folder or the configuration.
    EXPECT_TRUE(JobBusy(ctx));
    EXPECT_FALSE(StartBatchEarly(ctx, true));  // one at a time

    // The batch file is not written again here: the console is already working from it.
    ASSERT_TRUE(vurd::RunJob(ctx, true));
    // One wait and no new job show that the early console was taken over and that the work was not
    // run twice.
    EXPECT_EQ(host.awaitedJobs, 1);
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_EQ(seenConfig, ConfigText() + "\r\n");
    EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), mine);
    EXPECT_FALSE(Exists(started.jobFifo));
    ASSERT_TRUE(ctx.lastOutcome);
    EXPECT_TRUE(ctx.lastOutcome->finished);
    EXPECT_FALSE(JobBusy(ctx));
    EXPECT_EQ(ctx.lists.comboEntries, std::vector<std::string>{"(No secret keys found)"});  // listings read
    // The next job is a job as always.
    ASSERT_TRUE(RunJob());
    // The early job has been used up, so this one gets a console of its own and the count of waits
    // stays at one.
    EXPECT_EQ(host.jobs.size(), 1u);
    EXPECT_EQ(host.awaitedJobs, 1);
}

// Whenever the console would need the toolkit or something would have to be said, nothing starts
// early and nothing is left changed: the job then runs as always, and says what it has to say.
TEST_F(JobTest, EarlyJobIsLeftToRunBatchWhenItCannotStartQuietly) {
    struct Case {
        const char* what;
        const char* display;
        const char* terminal;
        // nullopt means that the host cannot tell the size before the toolkit is up.
        std::optional<int> fontPoints;
        bool consoleStarts;
        bool otherHoldsLock;
        bool startsEarly;
    };
    const char* sized = "xterm -fs {fontsize} -e {interpreter} {program}";
    const char* unsized = "my-term -e {interpreter} {program}";
    // The first row has all that is needed, and most later rows take away one thing. The third
    // shows that a command without {fontsize} still does not start early when the host knows no
    // size.
    const Case cases[] = {
        {"all known", ":0", sized, 12, true, false, true},
        {"no font size in the command", ":0", unsized, 12, true, false, true},
        {"desktop not known before the toolkit", ":0", unsized, std::nullopt, true, false, false},
        {"font size unknown", ":0", sized, std::nullopt, true, false, false},
        {"no display: the calling terminal", "", sized, 12, true, false, false},
        {"inline console", ":0", "inline", 12, true, false, false},
        {"console does not start", ":0", sized, 12, false, false, false},
        {"console program not found", ":0", "no-such-term -e {interpreter} {program}", 12, true, false,
         false},
        {"another job holds the folder", ":0", sized, 12, true, true, false},
    };
    const std::string mine = "verbose=off\n";
    testing::TempDir bin;
    for (const char* name : {"xterm", "my-term"}) {
        WriteAll(bin.file(name), "#!/bin/sh\n");
        ::chmod(bin.file(name).c_str(), 0755);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host and context for each row, so counts and flags begin at zero, while the paths
        // are shared and the files can be checked in one place.
        testing::FakeHost fresh;
        fresh.environment["PATH"] = bin.path();
        fresh.environment["DISPLAY"] = c.display;
        fresh.environment["VURD_TERMINAL"] = c.terminal;
        fresh.fontPointsBeforeToolkit = c.fontPoints;
        fresh.consolesStartEarly = c.consoleStarts;
        AppContext early(fresh);
        early.paths = ctx.paths;
        early.settings = ctx.settings;
        early.interpreterPath = ctx.interpreterPath;
        WriteAll(ctx.paths.ConfigFile, mine);
        // Opened in each row, whether or not it takes the lock now: it either plays the other job
        // or serves to test the lock afterwards.
        const int other = ::open(ctx.paths.JobLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        if (c.otherHoldsLock) {
            ASSERT_EQ(::flock(other, LOCK_EX), 0);
        }
        std::string why;
        ASSERT_TRUE(WriteBatchFile(early.paths, {"echo job"}, &why)) << why;
        EXPECT_EQ(StartBatchEarly(early, true), c.startsEarly);
        // Even a refused early start says nothing; messages are left to the later RunBatch.
        EXPECT_TRUE(fresh.messages.empty());
        EXPECT_TRUE(fresh.jobs.empty());
        if (!c.startsEarly) {
            // A failed early start must undo all it did, in memory and on disk, or the later job
            // would find itself busy or put the wrong configuration aside.
            EXPECT_FALSE(early.earlyJob);
            EXPECT_FALSE(early.jobRunning);
            EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), mine);
            EXPECT_FALSE(Exists(ctx.paths.SavedConfigFile));
            EXPECT_FALSE(Exists(temp.file("vurdjob.fifo")));
            // LOCK_NB makes this fail at once if the lock is still held elsewhere. In the row
            // where this descriptor already holds it, asking again succeeds.
            EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is left held";
        }
        ::close(other);
        // The job itself runs either way: in the early console, or in one of its own.
        if (!c.otherHoldsLock) {
            // Writing replaces the file, so RunBatch starts from the caller's line alone, whatever
            // the early attempt did to it.
            if (!c.startsEarly) {
                ASSERT_TRUE(WriteBatchFile(early.paths, {"echo job"}, &why)) << why;
            }
            EXPECT_TRUE(RunBatch(early, true, nullptr));
            // The sum counts consoles of both kinds, so exactly one ran the job, whichever way it
            // was started.
            EXPECT_EQ(fresh.jobs.size() + static_cast<std::size_t>(fresh.awaitedJobs), 1u);
            EXPECT_EQ(ReadAll(ctx.paths.ConfigFile), mine);
        }
    }
}

TEST(Console, Commands) {
    PifInfo pif{"/t/vurdtemp.bat", "Vurd", "maximized", ""};
    // The last argument says whether there is a display, and the empty one before it that the user
    // named no terminal. {fontsize} stays in the command here and is filled in later, as the size
    // is not known to this function.
    EXPECT_EQ(BuildConsoleCommand(pif, "/bin/vurd-batch", "", true).argv,
              (std::vector<std::string>{"xterm", "-fa", "DejaVuSansMono", "-fs", "{fontsize}", "-T", "Vurd",
                                        "-maximized", "-e", "/bin/vurd-batch", "/t/vurdtemp.bat"}));
    // Without a display the interpreter runs in the calling terminal, so the command has no
    // terminal words at all.
    ConsoleCommand none = BuildConsoleCommand(pif, "/bin/vurd-batch", "", false);
    EXPECT_TRUE(none.inlineConsole);
    EXPECT_EQ(none.argv, (std::vector<std::string>{"/bin/vurd-batch", "/t/vurdtemp.bat"}));
    // The word "inline" asks for the same even though there is a display.
    EXPECT_TRUE(BuildConsoleCommand(pif, "/b", "inline", true).inlineConsole);
    // Any size option disappears: -maximized is added only for a window value that asks for it.
    pif.window = "normal";
    pif.program = "/my dir/vurdtemp.bat";  // a value with a blank stays one word
    EXPECT_EQ(BuildConsoleCommand(pif, "/b", "", true).argv,
              (std::vector<std::string>{"xterm", "-fa", "DejaVuSansMono", "-fs", "{fontsize}", "-T", "Vurd",
                                        "-e", "/b", "/my dir/vurdtemp.bat"}));
    // A placeholder may be part of a word, as in --title={title}. The command is split at blanks
    // before the values go in, so /my dir/vurdtemp.bat is still one argument.
    EXPECT_EQ(BuildConsoleCommand(pif, "/b", "foot --title={title} {interpreter} {program}", true).argv,
              (std::vector<std::string>{"foot", "--title=Vurd", "/b", "/my dir/vurdtemp.bat"}));
}

TEST(Cleanup, RemovesJobFilesOnly) {
    testing::TempDir dir, outside;
    for (const char* name :
         {"vurd1.tmp", "vurd2.tmp", "vurds.tmp", "vurdp.tmp", "vurdx.pgp", "vurd1.asc", "vurdfoo",
          "vurdjob.tmp", "vurdtemp.bat", "vurdbat.pif", "vurdjob.lock", "other.tmp", "vurd.txt", "Vurd1.tmp"})
        WriteAll(dir.file(name), "x");
    // A folder is kept although its name starts like those of the files that are removed.
    std::filesystem::create_directory(dir.file("vurddir"));
    WriteAll(outside.file("target.tmp"), "precious");
    // The link is to be removed as a name in this folder; following it would destroy a file
    // outside.
    std::filesystem::create_symlink(outside.file("target.tmp"), dir.file("vurdlink.tmp"));
    CleanupTemp(dir.path());
    for (const char* gone : {"vurd1.tmp", "vurd2.tmp", "vurds.tmp", "vurdp.tmp", "vurdx.pgp", "vurd1.asc",
                             "vurdfoo", "vurdlink.tmp", "vurdjob.tmp"})
        EXPECT_FALSE(Exists(dir.file(gone))) << gone;
    // The batch, information and lock files are kept although they carry the prefix, and letter
    // case counts, so Vurd1.tmp does not match.
    for (const char* kept :
         {"vurdtemp.bat", "vurdbat.pif", "vurdjob.lock", "other.tmp", "vurd.txt", "Vurd1.tmp", "vurddir"})
        EXPECT_TRUE(Exists(dir.file(kept))) << kept;
    EXPECT_EQ(ReadAll(outside.file("target.tmp")), "precious");
    CleanupTemp(dir.path());          // nothing left to match
    CleanupTemp(dir.file("absent"));  // a missing directory is no error
}

}  // namespace
}  // namespace vurd
