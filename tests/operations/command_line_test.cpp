// The three forms of the command-line start.
#include <gtest/gtest.h>

#include "operations/command_line.h"
#include "ops_fixture.h"

namespace vurd {
namespace {

using testing::Marks;

// Starts the program through HandleCommandLine against a fake host and checks the job it writes,
// the messages, the exit status and the clipboard afterwards. One word beginning with a dash works
// on the clipboard, one other word is a file name, and with more words the first gives the switch
// letter and the rest, joined by blanks, the file. Where a letter or a bare name asks for
// autosensing, armored input is decrypted and other input encrypted. Options, messages and
// recorded batches live on in the fixture between starts, so a test calls Reset() before the next
// case. The last test drops files instead and expects the same autosensing.
TEST(SwitchLetter, OnlyTheFirstCharacterAfterOneDashCounts) {
    // Either letter case counts and one leading dash is dropped. "--e" leaves "-e", whose first
    // character is no switch letter, and a leading blank is not skipped, so both give 0.
    const std::pair<const char*, char> cases[] = {
        {"E", 'E'},     {"-e", 'E'}, {"-encrypt", 'E'}, {"d", 'D'},    {"-Decrypt", 'D'},
        {"-auto", 'A'}, {"a", 'A'},  {"--e", 0},        {"-", 0},      {"", 0},
        {"x", 0},       {"-x", 0},   {" e", 0},         {"/tmp/a", 0}, {"\xc3\xa9", 0},
    };
    for (const auto& [word, letter] : cases) EXPECT_EQ(SwitchLetter(word), letter) << word;
}

class CommandLineTest : public testing::OpsTest {
  protected:
    // The two clipboard paths are copies of those in ctx.paths, used to spell out the expected
    // commands.
    std::string plain, armored, spaced, ClipIn, ClipOut;

    void SetUp() override {
        OpsTest::SetUp();
        plain = File("letter.txt", "hello\n");
        // The armor header stands on the second line, so autosensing has to look past the first
        // one.
        armored = File("letter.asc", "Hi,\n-----BEGIN PGP MESSAGE-----\n");
        // The blank in the name makes the expected command put the path in quotes.
        spaced = File("my letter.asc", "-----BEGIN PGP MESSAGE-----\n");
        ClipIn = ctx.paths.ClipInFile;
        ClipOut = ctx.paths.ClipOutFile;
        // The recipient of the encrypt commands. The value begins with a blank, and the expected
        // commands have two blanks before the recipient.
        Store("DefaultTo", " 0x" + testing::kThird);
        // Appears as +armorlines=720 in the clipboard command but not in the file command.
        Store("ArmorLines", "720");
    }
    void Reset() {
        LoadKeys();
        Current(0);  // never read by the command line
        // A start changes the marks, so they are set anew. The source begins as the file, which
        // the clipboard forms have to switch over.
        ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_current, Opt::opt_e_encr, Opt::opt_e_s_none});
        ctx.errorShown = false;
        host.messages.clear();
        host.clipboardWrites = 0;
        // Does not touch host.clipboard or pgpOutput: a test sets these itself after calling
        // Reset().
        batches.clear();
    }
    std::string EncryptFile(const std::string& f) const {
        // No -o here: in file mode pgp chooses the output name itself.
        return Pgp() + "-e " + f + "  0x" + testing::kThird + " -u  0x" + testing::kOwn;
    }
    std::string EncryptClip() const {
        return Pgp() + "-tae +armorlines=720 " + ClipIn + "  0x" + testing::kThird + " -u  0x" +
               testing::kOwn + " -o " + ClipOut;
    }
};

struct Case {
    std::string name;
    std::vector<std::string> args;
    // Nothing means that the clipboard holds no text, which is different from an empty string.
    std::optional<std::string> clipboard;
    std::optional<std::string> output;  // what PGP writes into the clipboard result file
    std::string line;                   // the job's command; empty: no job
    bool refresh;
    std::vector<std::string> titles;  // of the messages shown
    int status;
    // One "\n" is dropped from the end of pgp's output: "ENC\r\n" becomes "ENC\r" and "plain\n"
    // becomes "plain".
    std::optional<std::string> clipboardAfter;
};

TEST_F(CommandLineTest, EachFormRunsItsOneOperation) {
    const std::string armoredClip = "-----BEGIN PGP MESSAGE-----\r\nxx\r\n";
    const std::string missing = root.file("missing.txt");
    // A name that cannot be read shows two messages when given bare or with -A, but a single one
    // with -D.
    const std::vector<std::string> twoErrors{"Error", "Error"};
    // An unknown letter differs by form: "-x" alone tells the user and ends with 1, while "x.txt"
    // before a file does nothing and ends with 0. "d.txt" before a file decrypts, because its
    // first letter counts as the switch.
    const std::vector<Case> cases = {
        {"bare plain file", {plain}, "c", {}, EncryptFile(plain), false, {}, 0, "c"},
        {"bare armored file", {armored}, "c", {}, Pgp() + armored, true, {}, 0, "c"},
        {"bare name with blanks", {spaced}, "c", {}, Pgp() + "\"" + spaced + "\"", true, {}, 0, "c"},
        {"-E", {"-E"}, "hi", "ENC\r\n", EncryptClip(), false, {}, 0, "ENC\r"},
        {"-d", {"-d"}, armoredClip, "plain\n", Pgp() + ClipIn + " -o " + ClipOut, true, {}, 0, "plain"},
        {"-A on armor",
         {"-A"},
         armoredClip,
         "plain\n",
         Pgp() + ClipIn + " -o " + ClipOut,
         true,
         {},
         0,
         "plain"},
        {"-auto on text", {"-auto"}, "text", "ENC\n", EncryptClip(), false, {}, 0, "ENC"},
        {"-encrypt", {"-encrypt"}, "text", "ENC\n", EncryptClip(), false, {}, 0, "ENC"},
        {"-E FILE", {"-E", plain}, "c", {}, EncryptFile(plain), false, {}, 0, "c"},
        {"D FILE", {"D", armored}, "c", {}, Pgp() + armored, true, {}, 0, "c"},
        {"-a FILE", {"-a", armored}, "c", {}, Pgp() + armored, true, {}, 0, "c"},
        {"A FILE", {"A", plain}, "c", {}, EncryptFile(plain), false, {}, 0, "c"},
        {"file part joined by blanks",
         {"d", root.file("my"), "letter.asc"},
         "c",
         {},
         Pgp() + "\"" + spaced + "\"",
         true,
         {},
         0,
         "c"},
        {"first of two names picks decrypt", {"d.txt", armored}, "c", {}, Pgp() + armored, true, {}, 0, "c"},
        {"first of two names picks nothing", {"x.txt", armored}, "c", {}, "", false, {}, 0, "c"},
        {"dash before a file", {"-", plain}, "c", {}, "", false, {}, 0, "c"},
        {"empty switch word", {"", plain}, "c", {}, "", false, {}, 0, "c"},
        {"unknown letter on the clipboard", {"-x"}, "c", {}, "", false, {"Small Problem"}, 1, "c"},
        {"dash alone", {"-"}, "c", {}, "", false, {"Small Problem"}, 1, "c"},
        {"two dashes", {"--"}, "c", {}, "", false, {"Small Problem"}, 1, "c"},
        {"clipboard without text", {"-E"}, {}, {}, EncryptClip(), false, {"Small Problem"}, 1, {}},
        {"a single letter is a file name", {"E"}, "c", {}, "", false, twoErrors, 1, "c"},
        {"only blanks", {"   "}, "c", {}, "", false, twoErrors, 1, "c"},
        {"a very long name", {std::string(100000, 'a')}, "c", {}, "", false, twoErrors, 1, "c"},
        {"autosense on a missing file", {"-A", missing}, "c", {}, "", false, twoErrors, 1, "c"},
        {"decrypt a missing file", {"-D", missing}, "c", {}, "", false, {"Error"}, 1, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        host.clipboard = c.clipboard;
        pgpOutput = c.output;
        const int status = HandleCommandLine(ctx, c.args);
        EXPECT_EQ(status, c.status);
        if (c.line.empty()) {
            EXPECT_TRUE(batches.empty());
        } else {
            ASSERT_EQ(batches.size(), 1u);
            // The whole batch text is compared. The decrypt cases expect the steps that refresh
            // the key lists, the encrypt cases do not.
            EXPECT_EQ(batches[0], Batch({c.line}, c.refresh));
        }
        EXPECT_EQ(Titles(), c.titles);
        EXPECT_EQ(host.clipboard, c.clipboardAfter);
    }
}

// What the job came to decides the exit status; without a display each failure is told as
// "pgp failed: ..." (on standard error, where the desktop without a display puts its messages).
TEST_F(CommandLineTest, AFailedJobEndsTheStartWithAnError) {
    const std::string header = "vurd-batch outcome\n";
    struct OutcomeCase {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> outcome;  // what the interpreter writes; nothing: no file
        // With a display, a failure changes the exit status but shows no message box here.
        bool display;
        int status;
        std::vector<std::string> texts;  // of the messages, in order
    };
    // "finished" follows "failed" in a job that ran to its end. An outcome without "finished"
    // counts as ended early, as in the case that has the header alone.
    const std::string failed = header + "failed 3 exit 2 pgp -e letter.txt 0xD4E5F6\nfinished\n";
    const std::vector<OutcomeCase> cases = {
        {"success", {"E", plain}, header + "finished\n", false, 0, {}},
        {"no outcome file", {"E", plain}, {}, false, 0, {}},
        {"failed, no display",
         {"E", plain},
         failed,
         false,
         1,
         {"pgp -e letter.txt 0xD4E5F6 (exit status 2)"}},
        {"failed, display", {"E", plain}, failed, true, 1, {}},
        {"failed with pgp's reason, no display: the reason first, the clipboard's file by its name",
         {"-E"},
         header + "run 3 pgp\nreport failed disk-full cannot write " + ctx.paths.ClipOutFile +
             ": No space left on device\nfailed 3 exit 1 pgp -tae " + ctx.paths.ClipInFile + "\nfinished\n",
         false,
         1,
         {"The disk is full (cannot write the clipboard's new text: No space left on device).",
          "pgp -tae the clipboard text (exit status 1)"}},
        {"ended before its end",
         {"D", armored},
         header,
         false,
         1,
         {"the job was ended before it had finished"}},
        {"bare name", {plain}, failed, false, 1, {"pgp -e letter.txt 0xD4E5F6 (exit status 2)"}},
        // The clipboard is kept, and the result says so: no second message about a missing result.
        {"clipboard: the failure keeps the clipboard",
         {"-E"},
         header + "failed 3 signal 9 pgp -tae\nfinished\n",
         false,
         1,
         {"pgp -tae (ended by signal 9)"}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        host.clipboard = "text";
        // Reset() leaves the environment alone, so the value of an earlier case has to go before
        // this one decides.
        host.environment.erase("DISPLAY");
        if (c.display) host.environment["DISPLAY"] = ":0";
        pgpOutput.reset();
        // The clipboard case gets no output from pgp, which lets it show that a missing result
        // after a failure is not reported a second time.
        if (c.args != std::vector<std::string>{"-E"}) pgpOutput = "x";
        // Runs while the fake job does, and writes the outcome file in the interpreter's place.
        duringJob = [&] {
            if (c.outcome) testing::WriteAll(ctx.paths.TempDir + "/vurdjob.tmp", *c.outcome);
        };
        EXPECT_EQ(HandleCommandLine(ctx, c.args), c.status);
        std::vector<std::string> texts;
        for (const auto& m : host.messages) texts.push_back(m.text);
        EXPECT_EQ(texts, c.texts);
        for (const auto& m : host.messages) {
            if (m.text == "File not found for clipboard") continue;
            EXPECT_EQ(m.title, "pgp failed");
        }
    }
    // The function refers to the loop's case, which is gone now, so it must not be called again.
    duringJob = nullptr;
}

TEST_F(CommandLineTest, ClipboardFormSetsTheSourceMarksDirectly) {
    Reset();
    // Begins in file mode with clear signing marked: the source must change, and the signing
    // choice must stay.
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_s_clear});
    host.clipboard = "text";
    pgpOutput = "x\n";
    HandleCommandLine(ctx, {"-e"});
    EXPECT_TRUE(ctx.options.marked(Opt::opt_s_clip));
    EXPECT_FALSE(ctx.options.marked(Opt::opt_s_file));
    EXPECT_TRUE(ctx.options.marked(Opt::opt_e_armr));
    EXPECT_TRUE(ctx.options.marked(Opt::opt_e_text));
    // Armor and text mode are marked and disabled together when the clipboard is the source.
    EXPECT_FALSE(ctx.options.enabled(Opt::opt_e_armr));
    EXPECT_FALSE(ctx.options.enabled(Opt::opt_e_text));
    EXPECT_TRUE(ctx.options.marked(Opt::opt_e_s_clear));

    Reset();
    // The opposite direction: a file on the command line must take the source away from the
    // clipboard.
    ctx.options = Marks({Opt::opt_s_clip, Opt::opt_e_s_none});
    HandleCommandLine(ctx, {"D", plain});
    EXPECT_TRUE(ctx.options.marked(Opt::opt_s_file));
    EXPECT_FALSE(ctx.options.marked(Opt::opt_s_clip));
    EXPECT_EQ(ctx.SourceFile, plain);
}

TEST_F(CommandLineTest, EarlierResultsAreCleanedAwayFirst) {
    Reset();
    host.clipboard = "c";
    // If this leftover were taken for the new job's output, it would replace "c" on the clipboard.
    testing::WriteAll(ctx.paths.ClipOutFile, "an earlier result\n");
    EXPECT_EQ(HandleCommandLine(ctx, {"-q"}), 1);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Small Problem"});
    EXPECT_EQ(host.clipboard, "c");
}

TEST_F(CommandLineTest, ARunningJobEndsTheStartWithAnError) {
    Reset();
    host.clipboard = "c";
    // This file belongs to the job that is running, so the second start has to give up before it
    // writes its own clipboard text there.
    testing::WriteAll(ctx.paths.ClipInFile, "the running job's input\r\n");
    ctx.jobRunning = true;
    EXPECT_NE(HandleCommandLine(ctx, {"-E"}), 0);
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_EQ(testing::ReadAll(ctx.paths.ClipInFile), "the running job's input\r\n");
    EXPECT_EQ(host.clipboard, "c");
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

class DropFileTest : public testing::OpsTest {};

TEST_F(DropFileTest, DroppedFileIsAutosensedInFileModeAndTheMarksStay) {
    LoadKeys();
    Current(0);
    std::string err;
    ASSERT_TRUE(ctx.settings.write("DefaultTo", " 0x" + testing::kThird, &err));
    // The clipboard is marked as the source, yet the drop must work in file mode and put the marks
    // back afterwards.
    ctx.options = Marks({Opt::opt_s_clip, Opt::opt_d_current, Opt::opt_e_encr, Opt::opt_e_s_none});
    const OptionSet before = ctx.options;
    const std::string plain = File("drop me.txt", "hello\n");
    DropFile(ctx, plain);
    ASSERT_EQ(batches.size(), 1u);
    // File mode: no clipboard output file; recipients are the drop recipients, not List1's line.
    EXPECT_NE(batches[0].find("-e \"" + plain + "\"  0x" + testing::kThird + " -u "), std::string::npos)
        << batches[0];
    EXPECT_EQ(batches[0].find(ctx.paths.ClipOutFile), std::string::npos);
    EXPECT_EQ(ctx.options, before);

    const std::string armored = File("msg.asc", "-----BEGIN PGP MESSAGE-----\n");
    DropFile(ctx, armored);
    ASSERT_EQ(batches.size(), 2u);
    // Position 0 requires the batch to begin with these lines, so pgp's command comes straight
    // after the screen is cleared.
    EXPECT_EQ(batches[1].find("@echo off\r\ncls\r\n" + Pgp() + armored + "\r\n"), 0u) << batches[1];
}

}  // namespace
}  // namespace vurd
