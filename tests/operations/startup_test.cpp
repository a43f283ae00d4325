// The start-up job's console started before the window's toolkit: when that happens (every check
// before the job passes without a word), when it does not (a message, the first start's offer, a
// console that needs the toolkit), and that the start-up goes on as always in both.
#include "operations/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/app_context.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

using testing::ReadAll;
using testing::WriteAll;

class RecordingView : public StartupView {
  public:
    std::vector<std::string> calls;
    void placeWindow(const std::optional<WindowRect>&) override { calls.push_back("place"); }
    void redraw() override { calls.push_back("redraw"); }
    void showWindow() override { calls.push_back("show"); }
};

class StartupTest : public ::testing::Test {
  public:
    testing::TempDir root;
    testing::FakeHost host;
    RecordingView view;
    std::vector<std::string> events;  // messages, questions and jobs in the order the user meets them

    void SetUp() override {
        for (const char* dir : {"pgp", "tmp", "cfg", "sound", "bin"}) ::mkdir(root.file(dir).c_str(), 0700);
        WriteAll(root.file("sound/kennel.wav"), "RIFF");
        WriteAll(root.file("bin/xterm"), "#!/bin/sh\n");
        ::chmod(root.file("bin/xterm").c_str(), 0755);
        host.environment = {{"HOME", root.path()},
                            {"PGPPATH", root.file("pgp")},
                            {"TEMP", root.file("tmp")},
                            {"XDG_CONFIG_HOME", root.file("cfg")},
                            {"DISPLAY", ":0"},
                            {"PATH", root.file("bin")},
                            {"VURD_TERMINAL", "xterm -fs {fontsize} -e {interpreter} {program}"}};
    }
    std::unique_ptr<AppContext> NewContext() {
        auto ctx = std::make_unique<AppContext>(host);
        ctx->interpreterPath = "/usr/lib/vurd/vurd-batch";
        AppContext* c = ctx.get();
        host.onJob = [this, c](const ConsoleCommand&) {
            events.push_back(c->paths.BatchFile.empty() ? "job"
                                                        : "job: " + Line3(ReadAll(c->paths.BatchFile)));
            WriteAll(c->paths.SecListFile, "");
            WriteAll(c->paths.PubListFile, "");
            return JobOutcome{true, ""};
        };
        return ctx;
    }
    // The job's own line of a batch file ("@echo off", "cls", then this).
    static std::string Line3(const std::string& batch) {
        std::size_t at = 0;
        for (int i = 0; i < 2 && at != std::string::npos; ++i) at = batch.find("\r\n", at) + 2;
        return batch.substr(at, batch.find("\r\n", at) - at);
    }
    // The start as the program makes it: the early begin, then the sequence once Qt is up.
    int Start(AppContext& ctx, const std::vector<std::string>& args, bool* early) {
        const std::vector<std::string> dirs = {root.file("sound")};
        *early = BeginStartupEarly(ctx, dirs);
        events.push_back(*early ? "toolkit (console running)" : "toolkit");
        const std::size_t shownBefore = host.messages.size();
        EXPECT_EQ(shownBefore, 0u) << "a message before the toolkit: " << host.messages[0].text;
        const int status = StartProgram(ctx, dirs, args, view);
        return status;
    }
};

TEST_F(StartupTest, ConsoleStartsBeforeTheToolkitWhenNothingIsToBeSaid) {
    auto ctx = NewContext();
    bool early = false;
    EXPECT_EQ(Start(*ctx, {}, &early), -1);
    EXPECT_TRUE(early);
    ASSERT_EQ(host.startedJobs.size(), 1u);
    EXPECT_EQ(host.startedJobs[0].argv[2], "10");
    EXPECT_EQ(events, (std::vector<std::string>{"toolkit (console running)",
                                                "job: echo Initializing key information..."}));
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(view.calls, (std::vector<std::string>{"place", "redraw", "show"}));
    EXPECT_EQ(ctx->lists.comboEntries, std::vector<std::string>{"(No secret keys found)"});
    EXPECT_FALSE(ctx->jobRunning);
    EXPECT_FALSE(ctx->earlyJob);
}

// Each of these starts as it always has: what is to be said comes first, before the job, which
// runs in a console started once the toolkit is up.
TEST_F(StartupTest, StartWithSomethingToSayWaitsForTheToolkit) {
    struct Case {
        const char* what;
        std::function<void(StartupTest&)> arrange;
        std::vector<std::string> said;  // the messages and questions, in order, before the job
    };
    const Case cases[] = {
        {"no sound file",
         [](StartupTest& t) { ::unlink(t.root.file("sound/kennel.wav").c_str()); },
         {"What's wrong?"}},
        {"job files kept away from a shared temporary directory",
         [](StartupTest& t) {
             ::mkdir(t.root.file("shared").c_str(), 0700);
             ::chmod(t.root.file("shared").c_str(), 0777);
             ::mkdir(t.root.file("run").c_str(), 0700);
             t.host.environment["TEMP"] = t.root.file("shared");
             t.host.environment["XDG_RUNTIME_DIR"] = t.root.file("run");
         },
         {"Vurd"}},
        {"first start: no PGP directory yet (made when offered)",
         [](StartupTest& t) {
             t.host.environment["PGPPATH"] = t.root.file("new-pgp");
             t.host.yesNoAnswers = {true};
         },
         {"question"}},
        {"the console's font size is not known before the toolkit",
         [](StartupTest& t) { t.host.fontPointsBeforeToolkit = std::nullopt; },
         {}},
        {"the console does not start at once", [](StartupTest& t) { t.host.consolesStartEarly = false; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = testing::FakeHost();
        view.calls.clear();
        events.clear();
        SetUp();
        c.arrange(*this);
        auto ctx = NewContext();
        ctx->pgpProgramPath = "/usr/lib/vurd/pgp";
        host.onJob = [this, inner = host.onJob](const ConsoleCommand& cmd) {
            for (const auto& m : host.messages) events.push_back(m.title);
            for (std::size_t i = 0; i < host.questions.size(); ++i) events.push_back("question");
            return inner(cmd);
        };
        bool early = true;
        EXPECT_EQ(Start(*ctx, {}, &early), -1);
        EXPECT_FALSE(early);
        EXPECT_TRUE(host.startedJobs.empty());
        std::vector<std::string> expected = {"toolkit"};
        expected.insert(expected.end(), c.said.begin(), c.said.end());
        expected.push_back("job: echo Initializing key information...");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(host.jobs.size(), 1u);
        EXPECT_EQ(view.calls, (std::vector<std::string>{"place", "redraw", "show"}));
    }
}

// A one-shot start from the command line: the start-up job in the early console, then the
// operation's own job in a console of its own, and the program ends with the operation's status.
TEST_F(StartupTest, CommandLineStartRunsItsOperationAfterTheEarlyJob) {
    auto ctx = NewContext();
    const std::string file = root.file("message.txt");
    WriteAll(file, "hello\n");
    bool early = false;
    const int status = Start(*ctx, {"E", file}, &early);
    EXPECT_TRUE(early);
    EXPECT_GE(status, 0);
    ASSERT_EQ(host.startedJobs.size(), 1u);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "job: echo Initializing key information...");
    EXPECT_NE(events[2].find(file), std::string::npos) << events[2];
    EXPECT_EQ(host.jobs.size(), 1u);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"place", "redraw", "show"}));
}

}  // namespace
}  // namespace vurd
