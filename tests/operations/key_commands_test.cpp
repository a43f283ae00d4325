// The key management commands and the ring file commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// The length as typed; the public exponent is GnuPG's, so none is written.
TEST_F(KeyCommandTest, KeyGenerationUsesTheLengthAsTyped) {
    KeyGenerate(ctx, "3072");
    KeyGenerate(ctx, "");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-kg 3072"}, true));
    EXPECT_EQ(batches[1], Batch({Pgp() + "-kg"}, true));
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
    EXPECT_TRUE(host.dialogRequests[0].save);
    EXPECT_EQ(host.dialogRequests[0].fileName, "Other_o@example.org_0x" + kOther + "_and_2_more.pgp");
    EXPECT_TRUE(host.questions.empty()) << "a new file needs no question";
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

TEST_F(KeyCommandTest, ExtractToTheClipboardLeavesTheKeysAloneOnIt) {
    ctx.options = Marks({Opt::opt_s_clip});
    Current(2);
    host.clipboard = "an old message";
    const std::string out = ctx.paths.ClipOutFile, asc = tempDir + "/vurd1.asc";
    // What the job does: PGP writes the asc file, the copy appends it to the (new) output file.
    duringJob = [&] {
        EXPECT_FALSE(Exists(out)) << "the keys are gathered in a file of their own";
        testing::WriteAll(out, "-----BEGIN PGP PUBLIC KEY BLOCK-----\n");
    };

    KeyExtract(ctx);
    KeyExtract(ctx);

    EXPECT_TRUE(host.dialogRequests.empty());
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], Batch({Pgp() + "-kxa 0x" + kThird + " " + asc + " " + Pub(),
                                 "echo y | copy " + out + "+" + asc + " " + out},
                                false));
    EXPECT_EQ(host.clipboard, "-----BEGIN PGP PUBLIC KEY BLOCK-----")
        << "a second extraction replaces the first";
}

TEST_F(KeyCommandTest, ExtractOffersANewNameBesideTheLastFile) {
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_armr});
    Current(1);
    ctx.dialogFileName = "/home/jo/mail/message.asc";
    KeyExtract(ctx);
    ctx.dialogFileName = "*.*";
    KeyExtract(ctx);
    ASSERT_EQ(host.dialogRequests.size(), 2u);
    EXPECT_EQ(host.dialogRequests[0].fileName, "/home/jo/mail/Me_me@example.org_0x" + kOwn + ".asc");
    EXPECT_EQ(host.dialogRequests[1].fileName, "Me_me@example.org_0x" + kOwn + ".asc");
    EXPECT_TRUE(host.jobs.empty()) << "both dialogs were cancelled";
}

TEST_F(KeyCommandTest, ExtractAsksBeforeAddingToAFileThatIsNotAKeyRing) {
    const std::string message = "-----BEGIN PGP MESSAGE-----\nhQEMA\n-----END PGP MESSAGE-----\n";
    const std::string keys =
        "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQEN\n-----END PGP PUBLIC KEY BLOCK-----\n";
    struct Case {
        const char* name;
        bool armor;
        std::string content;  // nothing: no such file
        bool asked;
    };
    const std::vector<Case> cases = {
        {"an encrypted message", true, message, true},
        {"armored keys", true, keys, false},
        {"a binary ring, armored keys", true, std::string("\x99\x01\x0d", 3), true},
        {"a binary ring, binary keys", false, std::string("\x99\x01\x0d", 3), false},
        {"armored keys, binary keys", false, keys, true},
        {"an empty file", false, "", false},
    };
    // A file that cannot be read may be anything: it counts as no key ring (root reads it all the same).
    {
        ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_armr});
        Current(0);
        const std::string writeOnly = File("write only.asc", keys);
        ASSERT_EQ(::chmod(writeOnly.c_str(), 0200), 0);
        host.dialogAnswers = {writeOnly};
        KeyExtract(ctx);
        EXPECT_EQ(host.questions.size(), ::geteuid() == 0 ? 0u : 1u);
        host.questions.clear();
    }
    for (const auto& c : cases) {
        for (bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (yes ? ", Yes" : ", No"));
            ctx.options = c.armor ? Marks({Opt::opt_s_file, Opt::opt_e_armr}) : Marks({Opt::opt_s_file});
            LoadKeys();
            Current(0);
            const std::string target = File("target file", c.content);
            host.dialogAnswers = {target};
            host.yesNoAnswers = {yes};
            host.questions.clear();
            batches.clear();
            KeyExtract(ctx);
            if (c.asked) {
                ASSERT_EQ(host.questions.size(), 1u);
                EXPECT_TRUE(host.questionsNoByDefault.back()) << "Enter keeps the file as it is";
                EXPECT_EQ(host.questions[0], "The file " + target + " is not a key ring of " +
                                                 (c.armor ? "armored keys" : "keys without armor") +
                                                 ".\nAdd the extracted keys to its end anyway?");
            } else {
                EXPECT_TRUE(host.questions.empty());
            }
            EXPECT_EQ(batches.size(), !c.asked || yes ? 1u : 0u);
            EXPECT_EQ(ReadAll(target), c.content) << "the job alone changes the file";
            host.yesNoAnswers.clear();
        }
    }
}

TEST(ExtractNames, AUserIdBecomesAPieceOfAFileName) {
    const std::string longName(100, 'x');
    const struct {
        std::string userId, piece;
    } cases[] = {
        {"Demo User <demo@example.org>", "Demo_User_demo@example.org"},
        {"J\xc3\xbcrgen M\xc3\xbcller", "J\xc3\xbcrgen_M\xc3\xbcller"},  // letters beyond ASCII stay
        {"../../etc/passwd", "etc_passwd"},                              // no way out of the folder
        {".hidden", "hidden"},                                           // no hidden file
        {"-rf <x@y>", "rf_x@y"},                                         // nothing like an option
        {"a\x1b[31mred\x07 \"q\" *?|:\\", "a_31mred_q"},                 // controls, quotes, wildcards
        {"bad\xff\xfe"
         "bytes",
         "bad_bytes"},  // not UTF-8
        {"zero\xe2\x80\x8b"
         "width\xe2\x80\xae"
         "flip",
         "zero_width_flip"},  // invisible, direction marks
        {"C1\xc2\x85next", "C1_next"},
        {"First <f@x>\r\n\tSecond <s@x>", "First_f@x"},  // the first user ID only
        {"", ""},
        {"<>()", ""},
        {"ends with dots...", "ends_with_dots"},
        {longName, std::string(64, 'x')},
        {std::string(63, 'x') + "\xc3\xbc", std::string(63, 'x')},  // cut between characters
    };
    for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.userId), c.piece) << c.userId;
}

TEST(ExtractNames, TheProposedNameHoldsUserIdKeyIdAndTheForm) {
    const struct {
        std::string userId, keyId;
        std::size_t more;
        bool armored;
        std::string name;
    } cases[] = {
        {"Demo User <demo@example.org>", "1A2B3C", 0, true, "Demo_User_demo@example.org_0x1A2B3C.asc"},
        {"Demo User <demo@example.org>", "1A2B3C", 0, false, "Demo_User_demo@example.org_0x1A2B3C.pgp"},
        {"Demo User", "1A2B3C", 2, true, "Demo_User_0x1A2B3C_and_2_more.asc"},
        {"/", "1A2B3C", 0, true, "0x1A2B3C.asc"},
        {"", "", 0, true, "keys.asc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProposedKeyFileName(c.userId, c.keyId, c.more, c.armored), c.name) << c.userId;
}

TEST(ExtractNames, KeyRingsAreToldFromOtherFiles) {
    const std::string keyBlock =
        "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nmQEN\r\n-----END PGP PUBLIC KEY BLOCK-----\r\n";
    const struct {
        const char* name;
        std::string data;
        bool armoredRing, binaryRing;
    } cases[] = {
        {"empty", "", true, true},
        {"blank lines", "\n\n", true, false},
        {"armored keys", keyBlock + keyBlock, true, false},
        {"a secret key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", true, false},
        {"keys after a note", "my key:\n" + keyBlock, true, false},
        {"a key and a message", keyBlock + "-----BEGIN PGP MESSAGE-----\n", false, false},
        {"a signed message", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n", false, false},
        {"plain text", "Dear Jo,\n", false, false},
        {"the marker not at the line start", " -----BEGIN PGP PUBLIC KEY BLOCK-----\n", false, false},
        {"old-format public key", "\x99\x01\x0d", false, true},
        {"old-format secret key", "\x95\x01\xd8", false, true},
        {"new-format public key", "\xc6\x33", false, true},
        {"new-format secret key", "\xc5\x58", false, true},
        {"an encrypted message", "\x85\x01\x0c", false, false},
        {"a literal packet", "\xcb\x10", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsKeyRingData(c.data, true), c.armoredRing) << c.name;
        EXPECT_EQ(IsKeyRingData(c.data, false), c.binaryRing) << c.name;
    }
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
