// The encryption and decryption command lines and the jobs that carry them.
#include <gtest/gtest.h>

#include "operations/decrypt.h"
#include "operations/encrypt.h"
#include "ops_fixture.h"

namespace vurd {
namespace {

using testing::Exists;
using testing::Marks;
using testing::ReadAll;

// The trailing blank is part of the value: the expected lines set the letters directly behind it,
// so without it the line would read pgp-e instead of pgp -e.
const std::string kPgp = "/home/u/.pgp/pgp ";
const std::string kLetter = "/home/u/docs/letter.txt";
const std::string kClipIn = "/tmp/vurd1.tmp";
const std::string kClipOut = "/tmp/vurd2.tmp";

// One row of marks and arguments with the exact line they must give. armorLines is text rather
// than a number, so a setting without a value can be passed through and shows up as a bare
// +armorlines=.
struct EncryptCase {
    const char* name;
    OptionSet options;
    std::string input, recipients, signer, armorLines;
    std::string expected;
};

TEST(EncryptCommandLine, BuildsTheLinesOfTheOptionMarks) {
    // Both values bring their own leading blank and the builder adds one in front of each, hence
    // the double blanks in the expected lines. With no letters the input and its blank drop out
    // together, and the two blanks before 0xRRRRRR come from kPgp and R.
    const std::string R = " 0xRRRRRR", S = " 0xSSSSSS";
    // Letters keep the order m w t a e s b. Each signature kind adds s; detached adds b behind it,
    // clear adds +clearsig=on. The count 720 is also passed in rows without the armor mark, and
    // there it must leave no +armorlines behind.
    const EncryptCase cases[] = {
        // The four examples of the design, with "/" paths.
        {"encrypt, embedded, armor, text, wipe",
         Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_embed, Opt::opt_e_armr, Opt::opt_e_text,
                Opt::opt_e_wipe}),
         kLetter, R, S, "720",
         "/home/u/.pgp/pgp -wtaes +armorlines=720 /home/u/docs/letter.txt  0xRRRRRR -u  0xSSSSSS"},
        {"clear signature from the clipboard",
         Marks({Opt::opt_s_clip, Opt::opt_e_s_clear, Opt::opt_e_armr, Opt::opt_e_text}), kClipIn, R, S, "720",
         "/home/u/.pgp/pgp -tas +clearsig=on +armorlines=720 /tmp/vurd1.tmp  0xRRRRRR -u  0xSSSSSS -o "
         "/tmp/vurd2.tmp"},
        {"encrypt only", Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_none}), kLetter, R, S, "720",
         "/home/u/.pgp/pgp -e /home/u/docs/letter.txt  0xRRRRRR -u  0xSSSSSS"},
        {"detached with armor", Marks({Opt::opt_s_file, Opt::opt_e_s_detac, Opt::opt_e_armr}), kLetter, R, S,
         "720", "/home/u/.pgp/pgp -asb +armorlines=720 /home/u/docs/letter.txt  0xRRRRRR -u  0xSSSSSS"},
        // Edge cases.
        {"no letters: no input file at all", Marks({Opt::opt_s_file, Opt::opt_e_s_none}), kLetter, R, S,
         "720", "/home/u/.pgp/pgp  0xRRRRRR -u  0xSSSSSS"},
        {"no recipients", Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_none}), kLetter, "", S, "720",
         "/home/u/.pgp/pgp -e /home/u/docs/letter.txt  -u  0xSSSSSS"},
        {"clipboard with no signer", Marks({Opt::opt_s_clip, Opt::opt_e_encr, Opt::opt_e_s_none}), kClipIn, R,
         "", "720", "/home/u/.pgp/pgp -e /tmp/vurd1.tmp  0xRRRRRR -u  -o /tmp/vurd2.tmp"},
        {"armor with no stored line count", Marks({Opt::opt_s_file, Opt::opt_e_s_none, Opt::opt_e_armr}),
         kLetter, R, S, "",
         "/home/u/.pgp/pgp -a +armorlines= /home/u/docs/letter.txt  0xRRRRRR -u  0xSSSSSS"},
        {"every letter in the order m w t a e",
         Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_clear, Opt::opt_e_armr, Opt::opt_e_text,
                Opt::opt_e_wipe, Opt::opt_e_scrn}),
         kLetter, R + " 0xTTTTTT", S, "720",
         "/home/u/.pgp/pgp -mwtaes +clearsig=on +armorlines=720 /home/u/docs/letter.txt  0xRRRRRR 0xTTTTTT "
         "-u "
         " 0xSSSSSS"},
        {"None outweighs another signature mark",
         Marks({Opt::opt_s_file, Opt::opt_e_s_none, Opt::opt_e_s_embed}), kLetter, R, S, "720",
         "/home/u/.pgp/pgp  0xRRRRRR -u  0xSSSSSS"},
    };
    // The clipboard output path goes in for file rows too, which shows that the clipboard mark,
    // not the argument, brings in -o.
    for (const auto& c : cases)
        EXPECT_EQ(
            EncryptCommandLine(c.options, kPgp, c.input, c.recipients, c.signer, c.armorLines, kClipOut),
            c.expected)
            << c.name;
}

struct DecryptCase {
    const char* name;
    OptionSet options;
    std::string input;
    std::vector<std::string> expected;
};

TEST(DecryptLines, BuildsTheTailOfTheSourceAndTheOutputName) {
    const std::string asc = "/home/u/docs/letter.pgp";
    // In file mode -p stands for the original name and -m for the screen, and -m displaces -p when
    // both are marked. In clipboard mode neither appears, whatever is marked, because -o names the
    // output. The pause is a batch line of its own, so expected is a list.
    const DecryptCase cases[] = {
        {"original name", Marks({Opt::opt_s_file, Opt::opt_d_orig}), asc, {"/home/u/.pgp/pgp -p " + asc}},
        {"current name", Marks({Opt::opt_s_file, Opt::opt_d_current}), asc, {"/home/u/.pgp/pgp " + asc}},
        {"screen", Marks({Opt::opt_s_file, Opt::opt_d_more}), asc, {"/home/u/.pgp/pgp -m " + asc}},
        {"screen replaces original",
         Marks({Opt::opt_s_file, Opt::opt_d_orig, Opt::opt_d_more}),
         asc,
         {"/home/u/.pgp/pgp -m " + asc}},
        {"clipboard",
         Marks({Opt::opt_s_clip, Opt::opt_d_orig, Opt::opt_d_more}),
         kClipIn,
         {"/home/u/.pgp/pgp /tmp/vurd1.tmp -o /tmp/vurd2.tmp"}},
        {"pause in file mode",
         Marks({Opt::opt_s_file, Opt::opt_d_current, Opt::opt_d_pause}),
         asc,
         {"/home/u/.pgp/pgp " + asc, "pause"}},
        {"pause in clipboard mode",
         Marks({Opt::opt_s_clip, Opt::opt_d_orig, Opt::opt_d_pause}),
         kClipIn,
         {"/home/u/.pgp/pgp /tmp/vurd1.tmp -o /tmp/vurd2.tmp", "pause"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecryptLines(c.options, kPgp, c.input, kClipOut), c.expected) << c.name;
}

// These tests run the whole operation on a context and compare the batch text, so they cover where
// recipients, signer and line count come from, which the table above passes in by hand.
class EncryptSignTest : public testing::OpsTest {};

TEST_F(EncryptSignTest, WritesThreeLinesWithTheCurrentRecipientAndRunsWithoutRefresh) {
    LoadKeys();
    // Several lines highlighted; only the current one counts.
    ctx.lists.listSelected.assign(3, 1);
    ctx.lists.listCurrent = 2;
    // opt_d_pause is marked as well, yet the batch expected below has no pause line: the mark does
    // nothing for encryption.
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_embed, Opt::opt_d_pause});
    Store("ArmorLines", "720");
    const std::string in = File("letter.txt", "hi\n");

    EncryptSign(ctx, in, false);

    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0],
              Batch({Pgp() + "-es " + in + "  0x" + testing::kThird + " -u  0x" + testing::kOwn}, false));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(ctx.ArmorLinesValue, "720");  // read even though Armor is not marked
}

TEST_F(EncryptSignTest, EachPublicKeyWithTheCurrentIdentifierAddsARecipient) {
    LoadKeys();
    // A second public key under an identifier the ring already holds. Recipients are found by
    // comparing identifiers, not by list position, so the one current entry gives 0xA1B2C3 twice;
    // duplicates are not merged.
    ctx.keys.pubkeys.push_back(testing::Key(testing::kOther, "Other again"));
    ctx.lists.listCurrent = 0;
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_none});
    const std::string in = File("letter.txt", "hi\n");
    EncryptSign(ctx, in, false);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-e " + in + "  0xA1B2C3 0xA1B2C3 -u  0x5E6F70"}, false));
}

TEST_F(EncryptSignTest, DropRecipientsAreUsedAsStoredAndListOneIsNotRead) {
    LoadKeys();
    Current(0);
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_none});
    const std::string in = File("letter.txt", "hi\n");

    // The stored text starts with its own blank and goes into the line unchanged, which makes the
    // two blanks before 0xAAAAAA.
    Store("DefaultTo", " 0xAAAAAA 0xBBBBBB");
    EncryptSign(ctx, in, true);
    // An empty setting means no recipient; the current list entry must not step in for it.
    Store("DefaultTo", "");
    EncryptSign(ctx, in, true);

    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-e " + in + "  0xAAAAAA 0xBBBBBB -u  0x5E6F70"}, false));
    EXPECT_EQ(batches[1], Batch({Pgp() + "-e " + in + "  -u  0x5E6F70"}, false));
}

TEST_F(EncryptSignTest, PlaceholdersGiveNoRecipientAndNoSigner) {
    FillKeyLists(ctx.keys, ctx.lists);  // both rings empty
    // Entry 0 is a placeholder with no key behind it, so both key parts stay empty and the bare -u
    // remains.
    ctx.lists.listCurrent = 0;
    ctx.options = Marks({Opt::opt_s_clip, Opt::opt_e_encr, Opt::opt_e_s_none});
    const std::string in = File("letter.txt", "hi\n");
    EncryptSign(ctx, in, false);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-e " + in + "  -u  -o " + ctx.paths.ClipOutFile}, false));
}

TEST_F(EncryptSignTest, NamesWithBlanksAreQuotedForTheBatchLine) {
    LoadKeys();
    Current(0);
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_none});
    // The blank would split the path into two arguments. The quotes enclose the path alone, not
    // the keys after it.
    const std::string in = File("my letter.txt", "hi\n");
    EncryptSign(ctx, in, false);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-e \"" + in + "\"  0xA1B2C3 -u  0x5E6F70"}, false));
}

TEST_F(EncryptSignTest, RefusedInputsWriteNoJob) {
    LoadKeys();
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_e_encr, Opt::opt_e_s_none});
    const std::string missing = root.file("missing.txt");
    // A double quote in the name would end the quoting of the path early, so this file is refused
    // although it exists.
    const std::string quoted = File("a\"b.txt", "hi\n");

    EncryptSign(ctx, missing, false);
    EncryptSign(ctx, root.path(), false);  // a folder is not a file
    Decrypt(ctx, missing);
    EncryptSign(ctx, quoted, false);  // cannot be written into a batch line

    EXPECT_TRUE(batches.empty());
    // A refusal must not leave a batch file behind either, besides running no job.
    EXPECT_FALSE(Exists(ctx.paths.BatchFile));
    ASSERT_EQ(host.messages.size(), 4u);
    EXPECT_EQ(host.messages[0].text, "The file " + missing + " does not exist");
    EXPECT_EQ(host.messages[0].title, "Error");
    EXPECT_EQ(host.messages[0].style, 64);
    EXPECT_EQ(host.messages[1].text, "The file " + root.path() + " does not exist");
    EXPECT_EQ(host.messages[2].text, "The file " + missing + " does not exist");
    EXPECT_NE(host.messages[3].text.find(quoted), std::string::npos);
    EXPECT_TRUE(ctx.errorShown);
}

class DecryptTest : public testing::OpsTest {};

TEST_F(DecryptTest, ClipboardJobPausesBeforeTheListingLinesAndReloadsTheRings) {
    LoadKeys();
    ctx.options = Marks({Opt::opt_s_clip, Opt::opt_d_orig, Opt::opt_d_pause});
    // Decrypt refuses an input that does not exist, so the clipboard file must be in place before
    // the call.
    testing::WriteAll(ctx.paths.ClipInFile, "x\r\n");
    // Taken after LoadKeys, so the difference of one checked below counts the reload after the job
    // and nothing earlier.
    const int before = ctx.keysGeneration;

    Decrypt(ctx, ctx.paths.ClipInFile);

    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0],
              Batch({Pgp() + ctx.paths.ClipInFile + " -o " + ctx.paths.ClipOutFile, "pause"}, true));
    EXPECT_EQ(ctx.keysGeneration, before + 1);
    EXPECT_TRUE(ctx.keys.pubkeys.empty());  // the listings the job wrote
}

TEST_F(DecryptTest, FileJobWithoutPauseHoldsThreeLinesBeforeTheListingLines) {
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_orig});
    const std::string in = File("letter.pgp", "\x99\x01");
    Decrypt(ctx, in);
    ASSERT_EQ(batches.size(), 1u);
    // Without the pause mark the pgp line stands alone before the listing lines, which are
    // expected even though this test loaded no keys beforehand.
    EXPECT_EQ(batches[0], Batch({Pgp() + "-p " + in}, true));
}

}  // namespace
}  // namespace vurd
