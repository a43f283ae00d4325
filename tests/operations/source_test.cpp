// The open-file dialog, the clipboard files, the armor test and the three File menu commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "operations/source.h"
#include "ops_fixture.h"
#include "runner/job.h"

namespace vurd {
namespace {

using testing::Marks;
using testing::ReadAll;
using testing::WriteAll;

// Adds nothing to the shared fixture; these tests call the source functions directly, and the fake
// host records every dialog, message and clipboard write.
class SourceTest : public testing::OpsTest {};

TEST_F(SourceTest, DialogStartsFromTheNameChosenLastAndKeepsItOnCancel) {
    // Answers are used up in order, and nullopt stands for a cancelled dialog: the first call gets
    // the path, the second gets nothing.
    host.dialogAnswers = {std::string("/home/u/a.txt"), std::nullopt};

    EXPECT_TRUE(GetSourceFile(ctx, "Select file to decrypt...", 4100));
    EXPECT_EQ(ctx.SourceFile, "/home/u/a.txt");
    EXPECT_FALSE(ShowOpenDialog(ctx, "Second", 4));

    ASSERT_EQ(host.dialogRequests.size(), 2u);
    EXPECT_EQ(host.dialogRequests[0].title, "Select file to decrypt...");
    EXPECT_EQ(host.dialogRequests[0].flags, 4100);
    // Nothing has been chosen yet, so the pattern is offered in place of a name.
    EXPECT_EQ(host.dialogRequests[0].fileName, "*.*");
    EXPECT_EQ(host.dialogRequests[1].fileName, "/home/u/a.txt");
    EXPECT_EQ(ctx.dialogFileName, "/home/u/a.txt");
}

TEST_F(SourceTest, ClipboardModeCopiesTheTextWithoutADialog) {
    ctx.options = Marks({Opt::opt_s_clip});
    host.clipboard = "line one\nline two";
    EXPECT_TRUE(GetSourceFile(ctx, "Select file to encrypt/sign...", 4100));
    EXPECT_TRUE(host.dialogRequests.empty());
    EXPECT_EQ(ctx.SourceFile, ctx.paths.ClipInFile);
    // A CR LF is appended to the text while the lone LF inside stays as it is, so 17 characters
    // become 19 bytes.
    EXPECT_EQ(ReadAll(ctx.paths.ClipInFile), "line one\nline two\r\n");
    EXPECT_EQ(host.clipboardWrites, 0);
}

TEST_F(SourceTest, ClipboardWithoutTextIsWrittenAsAnEmptyTextAndStaysUntouched) {
    host.clipboard = std::nullopt;  // e.g. an image
    ASSERT_TRUE(ClipboardToFile(ctx, ctx.paths.ClipInFile));
    // A clipboard without text is treated like the empty text, so only the appended line end
    // reaches the file.
    EXPECT_EQ(ReadAll(ctx.paths.ClipInFile), "\r\n");
    EXPECT_EQ(host.clipboardWrites, 0);
    EXPECT_FALSE(host.clipboard.has_value());
}

TEST_F(SourceTest, ClipboardToFileReportsAFileThatCannotBeWritten) {
    host.clipboard = "x";
    // The parent directories do not exist and are not created, so the write fails, and the caller
    // learns of it from the return value as well as the message.
    EXPECT_FALSE(ClipboardToFile(ctx, root.file("no/such/dir/vurd1.tmp")));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Error");
}

TEST_F(SourceTest, ClipboardFromFileDropsTheLastByte) {
    struct Case {
        std::string content, clipboard;
    };
    // Exactly one byte goes, whatever it is, not a whole line end: the 6 bytes of "text\r\n" leave
    // 5, with the CR still there. The last case gives its length because a NUL would otherwise end
    // the string early.
    const Case cases[] = {
        {"text\r\n", "text\r"},
        {"x", ""},
        {"", ""},  // no bytes at all: the empty text
        {std::string("a\0b\n", 4), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // The old text tells an empty result from no write at all: for "x" and for the empty file
        // the clipboard must really become empty.
        host.clipboard = "old";
        WriteAll(ctx.paths.ClipOutFile, c.content);
        ClipboardFromFile(ctx, ctx.paths.ClipOutFile);
        EXPECT_EQ(host.clipboard, c.clipboard) << c.content;
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(SourceTest, ClipboardFromAMissingFileKeepsTheClipboard) {
    host.clipboard = "keep me";
    ClipboardFromFile(ctx, ctx.paths.ClipOutFile);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "File not found for clipboard");
    EXPECT_EQ(host.messages[0].title, "Small Problem");
    EXPECT_EQ(host.messages[0].style, 0);
    EXPECT_EQ(host.clipboard, "keep me");
    EXPECT_EQ(host.clipboardWrites, 0);
}

TEST_F(SourceTest, ArmorLineMustBeginALineAsWritten) {
    struct Case {
        std::string text;
        bool armored;
    };
    // The 65529 filler bytes and the line feed put the marker at offset 65530, so a first piece of
    // 65536 bytes ends after its first six characters, "-----B".
    const std::string big(65536 - 7, 'x');  // puts the marker across two pieces of the reading
    // The marker is "-----BEGIN PGP" at the start of the text or right after a CR or LF; what
    // follows it, even nothing, does not matter. A blank before it, lower case or a line break
    // inside it makes the line ordinary text.
    const Case cases[] = {
        {"-----BEGIN PGP MESSAGE-----\n", true},
        {"From: a\r\nSubject: b\r\n\r\n-----BEGIN PGP SIGNED MESSAGE-----\r\n", true},
        {"old mac\r-----BEGIN PGP", true},
        {"-----BEGIN PGP", true},
        {big + "\n-----BEGIN PGP MESSAGE-----\n", true},
        {std::string("\0\x99\n-----BEGIN PGP\n", 19), true},
        {" -----BEGIN PGP MESSAGE-----\n", false},
        {"-----begin pgp message-----\n", false},
        {"text -----BEGIN PGP MESSAGE-----\n", false},
        {"-----BEGIN PG\nP\n", false},
        {"-----BEGIN PG", false},
        {"\x99\x01\x0d binary PGP without armor", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The check on text in memory and the one that reads a file must agree on every case.
        EXPECT_EQ(HasArmorLine(c.text), c.armored) << c.text.substr(0, 40);
        const std::string path = File("in.txt", c.text);
        EXPECT_EQ(IsArmored(ctx, path), c.armored) << c.text.substr(0, 40);
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(SourceTest, ArmorTestOfAMissingFileSaysSo) {
    EXPECT_FALSE(IsArmored(ctx, root.file("gone.asc")));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "The file " + root.file("gone.asc") + " does not exist");
    EXPECT_EQ(host.messages[0].style, 64);
}

TEST_F(SourceTest, ArmorTestStopsReadingAtTheFirstArmorLine) {
    // The pipe never ends while we hold its writing side: reading on past the marker would block.
    const std::string fifo = root.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing does not wait for a partner; a write-only
    // open would block here, as nobody reads yet.
    int w = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(w, 0);
    const std::string text = "header\n-----BEGIN PGP MESSAGE-----\nmore\n";
    ASSERT_EQ(::write(w, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // If the reading went on past the marker, this test would hang rather than fail an
    // expectation.
    EXPECT_TRUE(IsArmored(ctx, fifo));
    ::close(w);
}

// Runs whole menu commands: choosing the source, the faked job, and reading the result back to the
// clipboard.
class MenuCommandTest : public testing::OpsTest {
  protected:
    void SetUp() override {
        OpsTest::SetUp();
        LoadKeys();
        Current(0);
        // Comes back as "+armorlines=720" in the command line of an armored encryption.
        Store("ArmorLines", "720");
    }
};

TEST_F(MenuCommandTest, ClipboardEncryptionReplacesTheClipboardWithTheResult) {
    ctx.options =
        Marks({Opt::opt_s_clip, Opt::opt_e_encr, Opt::opt_e_s_embed, Opt::opt_e_armr, Opt::opt_e_text});
    host.clipboard = "attack at dawn";
    std::string seenInput;
    // Takes the input file's content while the job runs, which is when the job would read it.
    duringJob = [&] { seenInput = ReadAll(ctx.paths.ClipInFile); };
    pgpOutput = "-----BEGIN PGP MESSAGE-----\r\nabc\r\n-----END PGP MESSAGE-----\r\n";

    FileEncrypt(ctx);

    EXPECT_EQ(seenInput, "attack at dawn\r\n");
    ASSERT_EQ(batches.size(), 1u);
    // The encrypt, sign, armor and text marks together give "-taes". The "-o" with the result file
    // belongs to the clipboard source; the file encryption in the autosense test has none.
    EXPECT_EQ(batches[0], Batch({Pgp() + "-taes +armorlines=720 " + ctx.paths.ClipInFile +
                                 "  0xA1B2C3 -u  0x5E6F70 -o " + ctx.paths.ClipOutFile},
                                false));
    EXPECT_EQ(host.clipboard, "-----BEGIN PGP MESSAGE-----\r\nabc\r\n-----END PGP MESSAGE-----\r");
    EXPECT_TRUE(host.dialogRequests.empty());
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MenuCommandTest, NoResultLeavesTheClipboardAloneEvenWithAnEarlierResultLyingAround) {
    ctx.options = Marks({Opt::opt_s_clip, Opt::opt_d_current});
    host.clipboard = "-----BEGIN PGP MESSAGE-----\nxyz\n";
    // The command has to remove this file before its job starts. Otherwise a job that writes
    // nothing would put the old text on the clipboard as if it were its own result.
    WriteAll(ctx.paths.ClipOutFile, "stale result of an earlier job\n");

    FileDecrypt(ctx);

    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "File not found for clipboard");
    EXPECT_EQ(host.clipboard, "-----BEGIN PGP MESSAGE-----\nxyz\n");
    EXPECT_EQ(host.clipboardWrites, 0);
}

TEST_F(MenuCommandTest, SourceIsReadAgainAfterTheJob) {
    // Switched to Files while the job ran: the result stays in its file.
    ctx.options = Marks({Opt::opt_s_clip, Opt::opt_d_current});
    host.clipboard = "text";
    pgpOutput = "result\n";
    // The source option is read once to choose the input and again to decide whether to read the
    // result back, so a click during the job changes only the second step.
    duringJob = [&] { ctx.options.click(Opt::opt_s_file); };
    FileDecrypt(ctx);
    EXPECT_EQ(host.clipboard, "text");
    EXPECT_TRUE(host.messages.empty());

    // Switched to Clipboard during a file job: nothing to read back.
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_current});
    // The fake job now writes no result. The "result" file of the first half must be gone too, or
    // it would be read back here instead of the message.
    pgpOutput.reset();
    duringJob = [&] { ctx.options.click(Opt::opt_s_clip); };
    host.dialogAnswers = {File("letter.pgp", "\x99")};
    FileDecrypt(ctx);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Small Problem");
    EXPECT_EQ(host.clipboard, "text");
}

TEST_F(MenuCommandTest, AutosenseDecryptsArmoredFilesAndEncryptsTheRest) {
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_current, Opt::opt_e_encr, Opt::opt_e_s_none});
    const std::string mail = File("mail.txt", "To: x\n\n-----BEGIN PGP MESSAGE-----\n");
    // The blank before the marker makes this file count as not armored, so it is encrypted.
    const std::string plain = File("plain.txt", " -----BEGIN PGP MESSAGE-----\n");
    host.dialogAnswers = {plain, mail};

    FileAutosense(ctx);
    FileAutosense(ctx);

    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-e " + plain + "  0xA1B2C3 -u  0x5E6F70"}, false));
    // Decryption passes just the file name, without option letters or keys.
    EXPECT_EQ(batches[1], Batch({Pgp() + mail}, true));
    EXPECT_EQ(host.dialogRequests[0].title, "Select file to auto-detect...");
    EXPECT_EQ(host.dialogRequests[0].flags, 4100);
}

TEST_F(MenuCommandTest, CancelledDialogEndsQuietly) {
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_encr});
    // No dialog answers are queued, which the fake host treats as a cancel.
    FileEncrypt(ctx);
    FileDecrypt(ctx);
    FileAutosense(ctx);
    EXPECT_EQ(host.dialogRequests.size(), 3u);
    EXPECT_EQ(host.dialogRequests[0].title, "Select file to encrypt/sign...");
    EXPECT_EQ(host.dialogRequests[1].title, "Select file to decrypt...");
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(testing::Exists(ctx.paths.BatchFile));
}

TEST_F(MenuCommandTest, ARunningJobRefusesTheCommandsBeforeTheyTouchAnything) {
    ctx.options = Marks({Opt::opt_s_clip});
    host.clipboard = "text";
    WriteAll(ctx.paths.ClipInFile, "the running job's input\r\n");
    // The refusal must come before the clipboard is copied, as the copy would overwrite the input
    // file that the running job still needs.
    ctx.jobRunning = true;
    FileEncrypt(ctx);
    FileDecrypt(ctx);
    FileAutosense(ctx);
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(ReadAll(ctx.paths.ClipInFile), "the running job's input\r\n");
    EXPECT_EQ(host.clipboard, "text");
}

// A job folder put in the place of the chosen one while the job ran (before the job's own check
// after it): the text in it never reaches the clipboard; the user's own result file does.
TEST_F(MenuCommandTest, ClipboardResultOnlyFromTheChosenFolder) {
    std::string error;
    // Records which folder was chosen, not only its path, so that another folder under the same
    // name can be told apart later.
    ctx.paths.TempDirIdentity = PrepareJobFolder(tempDir, "", &error).identity;
    ASSERT_TRUE(ctx.paths.TempDirIdentity.known) << error;
    ctx.options = Marks({Opt::opt_s_clip, Opt::opt_d_current});
    host.clipboard = "-----BEGIN PGP MESSAGE-----\nxyz\n";
    const std::string moved = root.file("moved");
    // The new folder has the same path and ordinary private permissions, so only its identity
    // gives it away.
    duringJob = [&] {
        ASSERT_EQ(::rename(tempDir.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::mkdir(tempDir.c_str(), 0700), 0);
        WriteAll(ctx.paths.ClipOutFile, "planted text\n");
    };
    FileDecrypt(ctx);
    EXPECT_EQ(host.clipboardWrites, 0);
    ASSERT_FALSE(host.messages.empty());
    // Looks at the last message because others may come before it.
    EXPECT_EQ(host.messages.back().text, "Cannot read " + ctx.paths.ClipOutFile +
                                             " for the clipboard: the temporary directory " + tempDir +
                                             " has been replaced by another one since Vurd chose it");

    // A result file that is a link to text elsewhere is not the user's result either.
    std::filesystem::remove_all(tempDir);
    ASSERT_EQ(::rename(moved.c_str(), tempDir.c_str()), 0);
    host.messages.clear();
    WriteAll(root.file("elsewhere"), "text from elsewhere\n");
    // The old name is unlinked first because symlink fails on an existing one. The link's target
    // belongs to the same user, so a check that followed the link would find nothing to refuse.
    duringJob = [&] {
        ::unlink(ctx.paths.ClipOutFile.c_str());
        ::symlink(root.file("elsewhere").c_str(), ctx.paths.ClipOutFile.c_str());
    };
    FileDecrypt(ctx);
    EXPECT_EQ(host.clipboardWrites, 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "The file " + ctx.paths.ClipOutFile + " is not your own file; it is not put on the clipboard.");
}

}  // namespace
}  // namespace vurd
