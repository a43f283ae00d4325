// The key management commands and the ring file commands.
#include <gtest/gtest.h>

#include <functional>

#include "operations/key_commands.h"
#include "ops_fixture.h"
#include "runner/batch/batch_line.h"

namespace vurd {
namespace {

using testing::Exists;
using testing::kOther;
using testing::kOwn;
using testing::kThird;
using testing::Marks;
using testing::ReadAll;

class KeyCommandTest : public testing::OpsTest {
  protected:
    void SetUp() override {
        OpsTest::SetUp();
        LoadKeys();
    }
    std::string Pub() const { return ctx.paths.PubRingPath; }
    std::string Sec() const { return ctx.paths.SecRingPath; }
};

struct TableCase {
    const char* name;
    void (*command)(AppContext&);
    int current;  // List1's current entry; -1 for none
    std::vector<std::string> lines;
};

TEST_F(KeyCommandTest, EachCommandWritesItsLinesAndRefreshes) {
    const std::string pgp = Pgp(), pub = Pub(), sec = Sec();
    // List1: 0 other, 1 own, 2 third. Combo1: own.
    const std::vector<TableCase> cases = {
        {"sign", KeySign, 0, {pgp + "-ks 0x" + kOther + " -u 0x" + kOwn + " " + pub}},
        {"remove signature", KeyRemoveSignature, 2, {pgp + "-krs 0x" + kThird + " -u 0x" + kOwn + " " + pub}},
        {"check all keys", KeyCheckAll, 0, {pgp + "-kc"}},
        {"edit user ID takes the own key", KeyEditUserId, 0, {pgp + "-ke 0x" + kOwn + " " + pub}},
        {"edit trust takes List1's key", KeyEditTrust, 2, {pgp + "-ke 0x" + kThird + " " + pub}},
        {"remove another key", KeyRemove, 0, {pgp + "-kr 0x" + kOther + " " + pub}},
        {"remove the own key from both rings",
         KeyRemove,
         1,
         {pgp + "-kr 0x" + kOwn + " " + pub, pgp + "-kr 0x" + kOwn + " " + sec}},
        {"revoke takes the own key", KeyRevoke, 0, {pgp + "-kd 0x" + kOwn + " " + pub}},
        {"nothing current: 0x alone", KeySign, -1, {pgp + "-ks 0x -u 0x" + kOwn + " " + pub}},
        {"nothing current: one remove line", KeyRemove, -1, {pgp + "-kr 0x " + pub}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadKeys();
        if (c.current >= 0) Current(c.current);
        batches.clear();
        c.command(ctx);
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0], Batch(c.lines, true));
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(KeyCommandTest, UserKeyLookupUsesTheSecretRing) {
    // Combo1 shows an entry whose key is not on the secret ring: U is empty.
    ctx.lists.comboEntries = {testing::Key("0BAD00", "Gone").entry};
    ctx.lists.comboCurrent = 0;
    Current(0);
    KeySign(ctx);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-ks 0x" + kOther + " -u 0x " + Pub()}, true));
}

TEST_F(KeyCommandTest, CheckAllNamesNoRingEvenAfterOtherRingsWereChosen) {
    ctx.paths.PubRingPath = root.file("other ring.pgp");
    KeyCheckAll(ctx);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-kc"}, true));
}

TEST_F(KeyCommandTest, KeyGenerationUsesTheSizesAsTyped) {
    KeyGenerate(ctx, "1024", "17");
    KeyGenerate(ctx, "", "");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-kg 1024 17"}, true));
    EXPECT_EQ(batches[1], Batch({Pgp() + "-kg  "}, true));
}

TEST_F(KeyCommandTest, AddNewTakesTheChosenFileOrTheClipboard) {
    const std::string keys = File("new keys.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n");
    host.dialogAnswers = {keys};
    KeyAddNew(ctx);
    ASSERT_EQ(host.dialogRequests.size(), 1u);
    EXPECT_EQ(host.dialogRequests[0].title, "Select file with keys...");
    EXPECT_EQ(host.dialogRequests[0].flags, 4100);

    ctx.options = Marks({Opt::opt_s_clip});
    host.clipboard = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
    KeyAddNew(ctx);

    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-ka \"" + keys + "\" " + Pub()}, true));
    EXPECT_EQ(batches[1], Batch({Pgp() + "-ka " + ctx.paths.ClipInFile + " " + Pub()}, true));
    EXPECT_EQ(host.dialogRequests.size(), 1u);
}

TEST_F(KeyCommandTest, AddNewWithoutAFileNameWritesNoJob) {
    host.dialogAnswers = {std::nullopt, std::string()};
    KeyAddNew(ctx);
    KeyAddNew(ctx);
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(KeyCommandTest, ExtractWritesTwoLinesPerSelectedEntryInListOrder) {
    ctx.keys.pubkeys.push_back(testing::Key("777777", "Fourth"));
    FillKeyLists(ctx.keys, ctx.lists);
    ctx.lists.listSelected = {1, 0, 1, 1};
    ctx.lists.listCurrent = 2;
    const std::string target = root.file("keys.asc");
    host.dialogAnswers = {target};
    const std::string in = ctx.paths.ClipInFile;

    KeyExtract(ctx);

    ASSERT_EQ(host.dialogRequests.size(), 1u);
    EXPECT_EQ(host.dialogRequests[0].title, "Select file for extracted keys...");
    EXPECT_EQ(host.dialogRequests[0].flags, 4);
    const std::string copy = "echo y | copy " + target + "+" + in + " " + target;
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-kx 0x" + kOther + " " + in + " " + Pub(), copy,
                                 Pgp() + "-kx 0x" + kThird + " " + in + " " + Pub(), copy,
                                 Pgp() + "-kx 0x777777 " + in + " " + Pub(), copy},
                                false));
}

TEST_F(KeyCommandTest, ExtractArmoredIntoTheAscFile) {
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_armr});
    Current(0);
    const std::string target = root.file("keys.asc");
    host.dialogAnswers = {target};
    const std::string asc = tempDir + "/vurd1.asc";
    KeyExtract(ctx);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-kxa 0x" + kOther + " " + asc + " " + Pub(),
                                 "echo y | copy " + target + "+" + asc + " " + target},
                                false));
    EXPECT_EQ(host.clipboardWrites, 0);
}

TEST_F(KeyCommandTest, ExtractToTheClipboardAppendsTheKeysToItsText) {
    ctx.options = Marks({Opt::opt_s_clip});
    Current(2);
    host.clipboard = "my key:";
    const std::string in = ctx.paths.ClipInFile, asc = tempDir + "/vurd1.asc";
    // What the job does: PGP writes the asc file, the copy appends it to the clipboard file.
    duringJob = [&] { testing::WriteAll(in, ReadAll(in) + "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n"); };

    KeyExtract(ctx);

    EXPECT_TRUE(host.dialogRequests.empty());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-kxa 0x" + kThird + " " + asc + " " + Pub(),
                                 "echo y | copy " + in + "+" + asc + " " + in},
                                false));
    EXPECT_EQ(host.clipboard, "my key:\r\n-----BEGIN PGP PUBLIC KEY BLOCK-----\r");
}

TEST_F(KeyCommandTest, ExtractWithACancelledDialogWritesNoJob) {
    Current(0);
    KeyExtract(ctx);
    EXPECT_EQ(host.dialogRequests.size(), 1u);
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_FALSE(Exists(ctx.paths.BatchFile));
}

TEST_F(KeyCommandTest, ChosenRingFileIsStoredAndANewOneIsCreatedByTheJob) {
    const std::string ring = root.file("new rings/pub ring.pgp");
    host.dialogAnswers = {ring};

    FilePublicRing(ctx);

    ASSERT_EQ(host.dialogRequests.size(), 1u);
    const FileDialogRequest& r = host.dialogRequests[0];
    EXPECT_EQ(r.title, "Select public ring file...");
    EXPECT_EQ(r.flags, 8204);
    EXPECT_EQ(r.fileName, "*.pgp");
    EXPECT_EQ(r.initialDir, pgpDir);
    EXPECT_EQ(r.defaultExt, ".pgp");
    EXPECT_EQ(ctx.paths.PubRingPath, ring);
    EXPECT_EQ(ctx.settings.read("pubringfile"), ring);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({"echo Initializing key information...", "rem>\"" + ring + "\""}, true));
    // The interpreter reads that line as the creation of exactly this file.
    BatchLine line = ParseBatchLine("rem>\"" + ring + "\"");
    EXPECT_EQ(line.command, BatchCommand::kRem);
    ASSERT_EQ(line.redirects.size(), 1u);
    EXPECT_EQ(line.redirects[0].path, ring);
}

TEST_F(KeyCommandTest, CancelledRingDialogGoesBackToTheDefaultRing) {
    ctx.paths.SecRingPath = root.file("elsewhere.pgp");
    testing::WriteAll(pgpDir + "/secring.pgp", "");

    FileSecretRing(ctx);

    EXPECT_EQ(host.dialogRequests[0].title, "Select secret ring file...");
    EXPECT_EQ(ctx.paths.SecRingPath, pgpDir + "/secring.pgp");
    EXPECT_EQ(ctx.settings.read("secringfile"), pgpDir + "/secring.pgp");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({"echo Initializing key information..."}, true));
    EXPECT_EQ(ctx.dialogFileName, "*.pgp");  // the dialog keeps its pattern
}

TEST_F(KeyCommandTest, RingNameThatCannotBeWrittenKeepsTheRingAndStillRefreshes) {
    const std::string before = Pub();
    host.dialogAnswers = {root.file("bad\"name.pgp")};
    FilePublicRing(ctx);
    EXPECT_EQ(ctx.paths.PubRingPath, before);
    EXPECT_EQ(ctx.settings.read("pubringfile"), "");
    ASSERT_EQ(host.messages.size(), 1u);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({"echo Initializing key information..."}, true));
}

TEST(RingPaths, OnlyTheUnchangedPatternMeansCancel) {
    EXPECT_EQ(ChosenRingPath("*.pgp", "/p/pubring.pgp"), "/p/pubring.pgp");
    EXPECT_EQ(ChosenRingPath("/home/u/*.pgp", "/p/pubring.pgp"), "/p/pubring.pgp");
    EXPECT_EQ(ChosenRingPath("/home/u/a.pgp", "/p/pubring.pgp"), "/home/u/a.pgp");
    EXPECT_EQ(ChosenRingPath("*.PGP", "/p/pubring.pgp"), "*.PGP");
    EXPECT_EQ(ExtractKeyFile("/t/vurd1.tmp", true), "/t/vurd1.asc");
    EXPECT_EQ(ExtractKeyFile("/t/vurd1.tmp", false), "/t/vurd1.tmp");
}

TEST_F(KeyCommandTest, EveryCommandRefusesWhileAJobRuns) {
    const std::pair<const char*, void (*)(AppContext&)> commands[] = {
        {"add", KeyAddNew},
        {"sign", KeySign},
        {"remsig", KeyRemoveSignature},
        {"check", KeyCheckAll},
        {"extract", KeyExtract},
        {"edit user", KeyEditUserId},
        {"edit trust", KeyEditTrust},
        {"remove", KeyRemove},
        {"revoke", KeyRevoke},
        {"public ring", FilePublicRing},
        {"secret ring", FileSecretRing},
    };
    Current(0);
    ctx.jobRunning = true;
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        const std::size_t shown = host.messages.size();
        command(ctx);
        EXPECT_EQ(host.messages.size(), shown + 1);
    }
    EXPECT_TRUE(host.jobs.empty());
    EXPECT_TRUE(host.dialogRequests.empty());
    EXPECT_FALSE(Exists(ctx.paths.BatchFile));
}

}  // namespace
}  // namespace vurd
