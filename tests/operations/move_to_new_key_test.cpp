// Weak keys and the move to a new key: the report lines read, the result in words for every outcome,
// the marks on both lists, the weak recipients of an encryption, and the command itself (its line,
// the new key made the user key).
#include "operations/move_to_new_key.h"

#include <algorithm>
#include <initializer_list>
#include <ostream>

#include "operations/encrypt.h"
#include "operations/job_result.h"
#include "operations/job_steps.h"
#include "ops_fixture.h"

namespace vurd {
// Readable in a failed comparison.
void PrintTo(const MigrationStep& m, std::ostream* out) {
    *out << m.step << " " << m.state;
    for (const std::string& f : m.files) *out << " " << f;
}
}  // namespace vurd

namespace vurd::testing {
namespace {

const std::string kHeader = "vurd-batch outcome\n";
const std::string kFpr = "0123456789ABCDEF0123456789ABCDEF01234567";

// Outcome lines, each ended by a line feed.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* l : lines) out.append(l).append("\n");
    return out;
}

BatchOutcome Outcome(const std::string& entries) {
    auto o = ParseOutcome(kHeader + entries);
    EXPECT_TRUE(o);
    return o.value_or(BatchOutcome{});
}

// A step done that writes files takes the "wrote" lines since the step before it, else those after it
// up to the next step: pgp may report the files before or after the step. A step not done, or one that
// writes no file, takes none; malformed lines are skipped; the weak keys of the listing are read.
TEST(MoveReports, StepsNewKeyWeakKeysAndTheirFiles) {
    const std::string newKey = "report newkey 0x89ABCDEF " + kFpr + " Me <me@example.org>\n";
    const std::string malformed =
        "report migration send later\nreport migration upload done\nreport newkey 89ABCDEF " + kFpr +
        " X\nreport newkey 0x89ABCDEF 0xZZ X\n";
    const struct {
        const char* what;
        std::string entries;
    } cases[] = {
        {"each file before its step",
         newKey +
             Lines({"report migration newkey done", "report wrote /h/stray",
                    "report migration certify-new done", "report migration certify-old failed",
                    "report wrote /h/t.txt", "report wrote /h/t.txt.asc", "report migration statement done",
                    "report wrote /h/new.asc", "report migration export done", "report wrote /h/half.asc",
                    "report migration revocation failed"}) +
             malformed},
        {"each file after its step",
         newKey +
             Lines({"report migration newkey done", "report migration certify-new done",
                    "report wrote /h/stray", "report migration certify-old failed",
                    "report migration statement done", "report wrote /h/t.txt", "report wrote /h/t.txt.asc",
                    "report migration export done", "report wrote /h/new.asc",
                    "report migration revocation failed", "report wrote /h/half.asc"}) +
             malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JobReports r = ReadJobReports(Outcome("run 3 pgp -km 0x5E6F70 pubring.pgp\n" + c.entries +
                                                    "run 5 pgp -kvvc\n"
                                                    "report weak 0x5E6F7001 rsa=1024,selfsig=sha1\n"
                                                    "report weak 0x5E6F7001\nfinished\n"));
        EXPECT_EQ(r.newKeys, (std::vector<NewKeyReport>{{"0x89ABCDEF", kFpr, "Me <me@example.org>"}}));
        using Files = std::vector<std::string>;
        EXPECT_EQ(r.migration,
                  (std::vector<MigrationStep>{{"newkey", "done", {}},
                                              {"certify-new", "done", {}},
                                              {"certify-old", "failed", {}},
                                              {"statement", "done", Files{"/h/t.txt", "/h/t.txt.asc"}},
                                              {"export", "done", Files{"/h/new.asc"}},
                                              {"revocation", "failed", {}}}));
        EXPECT_EQ(r.weak, (std::vector<ReportedKey>{{"0x5E6F7001", "rsa=1024,selfsig=sha1"}}));
    }
}

// The result of the move for outcome files of every kind: the new key, the steps by their state in
// order, the files by what they hold (not named again as written), and what to send to whom.
TEST(MoveResult, TextsForEachOutcome) {
    const std::string newKey = "report newkey 0x89ABCDEF " + kFpr + " Me <me@example.org>\n";
    const std::string newKeyLine =
        "New key: key ABCDEF \"Me <me@example.org>\", fingerprint " + GroupedFingerprint(kFpr) + ".";
    const std::string sendLine =
        "Send the transition statement and the new key to your correspondents: with the old key they can "
        "check that the new one is yours.";
    const std::string keepOld = "Keep the old key: messages encrypted to it can only be read with it.";
    const std::string notOnServer = "The new key was not sent to the key server.";
    const std::string keepRevocation =
        "Keep the revocation file until you decide to retire the old key: added to a key ring (Add New), it "
        "revokes the old key there for good; then send the old key to your correspondents and the key "
        "server.";
    struct Case {
        std::string name;
        std::string entries;
        bool userKeyMoved;
        std::vector<std::string> text;
    };
    const Case cases[] = {
        {"every step done",
         Lines({"run 3 pgp -km"}) + newKey +
             Lines({"report keyadded 0x89ABCDEF Me <me@example.org>", "report migration newkey done",
                    "report migration certify-new done", "report migration certify-old done",
                    "report wrote /h/statement.txt", "report wrote /h/statement.txt.asc",
                    "report migration statement done", "report wrote /h/new.asc",
                    "report migration export done", "report migration send done",
                    "report wrote /h/revoke.asc", "report migration revocation done", "report wrote /h/other",
                    "finished"}),
         true,
         {"Move to a new key: done.", newKeyLine, "It is now your user key (Encryptor / Signer / User).",
          "Done: making the new key, certifying the new key with the old one, certifying the old key with "
          "the new one, "
          "writing the signed transition statement, exporting the new key, sending the new key to the key "
          "server "
          "and making a revocation of the old key (\"superseded\").",
          "Transition statement: /h/statement.txt and /h/statement.txt.asc.",
          "The new key, exported: /h/new.asc.", "Revocation of the old key: /h/revoke.asc.", sendLine,
          "The key server has the new key.", keepOld, keepRevocation, "Wrote /h/other."}},
        {"sending and the revocation declined, the files reported after their steps",
         Lines({"run 3 pgp -km"}) + newKey +
             Lines({"report migration newkey done", "report migration certify-new done",
                    "report migration certify-old done", "report migration statement done",
                    "report wrote /h/statement.txt", "report migration export done",
                    "report wrote /h/new.asc", "report migration send declined",
                    "report migration revocation declined", "finished"}),
         true,
         {"Move to a new key: done.", newKeyLine, "It is now your user key (Encryptor / Signer / User).",
          "Done: making the new key, certifying the new key with the old one, certifying the old key with "
          "the new "
          "one, writing the signed transition statement and exporting the new key.",
          "Declined: sending the new key to the key server and making a revocation of the old key "
          "(\"superseded\").",
          "Transition statement: /h/statement.txt.", "The new key, exported: /h/new.asc.", sendLine,
          notOnServer, keepOld}},
        {"the new key could not be made",
         "run 3 pgp -km\nreport migration newkey failed\nreport migration certify-new skipped\n"
         "report migration certify-old skipped\nreport migration statement skipped\n"
         "report migration export skipped\nreport migration send skipped\nreport migration revocation "
         "skipped\n"
         "failed 3 exit 1 pgp -km\nfinished\n",
         false,
         {"Move to a new key: failed.",
          "Skipped: certifying the new key with the old one, certifying the old key with the new one, "
          "writing "
          "the signed transition statement, exporting the new key, sending the new key to the key server and "
          "making a revocation of the old key (\"superseded\").",
          "Failed: making the new key.", "Failed: pgp -km (exit status 1)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobFacts facts;
        facts.job = "Move to a new key";
        facts.outcome = Outcome(c.entries);
        facts.userKeyMoved = c.userKeyMoved;
        const JobResult result = ComposeJobResult(facts);
        std::vector<std::string> text{result.headline};
        text.insert(text.end(), result.lines.begin(), result.lines.end());
        EXPECT_EQ(text, c.text);
    }
}

// Both lists are marked from the public listing's reports (an own key stands in both), by the
// listing's digits at the end of pgp's key ID; the entries keep their texts; placeholders are never
// marked.
TEST(MoveResult, WeakKeysMarkedInBothLists) {
    KeyTables t;
    t.seckeys = {Key(kOwn, "Me")};
    t.pubkeys = {Key(kOther, "Other"), Key(kOwn, "Me"), Key(kThird, "Third")};
    KeyLists l;
    FillKeyLists(t, l);
    const std::vector<std::string> before = l.listEntries;
    MarkWeakKeys({{"0x005e6f70", "v3"}, {"0xFFD4E5F6", "rsa=1024"}}, l);
    EXPECT_EQ(l.listEntries, before);
    EXPECT_EQ(l.listWeak, (std::vector<std::string>{"", "v3", "rsa=1024"}));
    EXPECT_EQ(l.comboWeak, std::vector<std::string>{"v3"});
    FillKeyLists(KeyTables{}, l);
    MarkWeakKeys({{"0x00000000", "v3"}, {"0x656372", "v3"}}, l);
    EXPECT_EQ(l.listWeak, std::vector<std::string>(l.listEntries.size(), ""));
    EXPECT_EQ(l.comboWeak, std::vector<std::string>(l.comboEntries.size(), ""));
}

class MoveFlow : public OpsTest {
  protected:
    std::string secListing, outcome;
    void SetUp() override {
        OpsTest::SetUp();
        LoadKeys();
        host.onJob = [this](const ConsoleCommand&) {
            batches.push_back(ReadAll(ctx.paths.BatchFile));
            WriteAll(ctx.paths.SecListFile, secListing);
            WriteAll(ctx.paths.PubListFile, "");
            WriteAll(ctx.paths.TempDir + "/vurdjob.tmp", outcome);
            return JobOutcome{true, ""};
        };
    }
    std::vector<std::string> ResultLines() {
        EXPECT_TRUE(TellJobResult(ctx));
        return ctx.jobResult ? ctx.jobResult->lines : std::vector<std::string>{};
    }
};

const std::string kSecListing =
    "Type bits/keyID   Date       User ID\n"
    "sec  1024/5E6F70 1994/05/01  Me <me@example.org>\n"
    "sec  3072/ABCDEF 2027/01/03  Me <me@example.org>\n";

// The job runs pgp -km for Combo1's key with the public ring, with the refresh; afterwards the new
// key (the listing's identifier of the reported key) is stored as `user` and is Combo1's current
// entry, and the result says so.
TEST_F(MoveFlow, TheNewKeyBecomesTheUserKey) {
    Store("user", kOwn);
    secListing = kSecListing;
    outcome = kHeader + "run 3 pgp -km\nreport newkey 0x89ABCDEF " + kFpr +
              " Me <me@example.org>\nreport migration newkey done\nfinished\n";
    KeyMoveToNewKey(ctx);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Batch({Pgp() + "-km 0x" + kOwn}, true));
    EXPECT_EQ(ctx.settings.read("user"), "ABCDEF");
    ASSERT_EQ(ctx.lists.comboEntries.size(), 2u);
    EXPECT_EQ(CurrentUserKeyId(ctx.lists), "ABCDEF");
    const std::vector<std::string> lines = ResultLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "It is now your user key (Encryptor / Signer / User)."),
              lines.end());
    EXPECT_TRUE(host.messages.empty());
}

// A new key the secret listing does not show is stored by the last six digits of its key ID, as the
// listing shows them; without a new key, or after a job that was cut off, `user` stays.
TEST_F(MoveFlow, UserSettingForEachOutcome) {
    const struct {
        const char* what;
        std::string outcome;
        std::string user;
    } cases[] = {
        {"not listed", kHeader + "run 3 pgp\nreport newkey 0x0012abcd " + kFpr + " Me\nfinished\n", "12ABCD"},
        {"no new key", kHeader + "run 3 pgp\nreport migration newkey failed\nfailed 3 exit 1 pgp\nfinished\n",
         kOwn},
        {"cut off", kHeader + "run 3 pgp\nreport newkey 0x89ABCDEF " + kFpr + " Me\n", kOwn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadKeys();
        Store("user", kOwn);
        secListing = "Type bits/keyID   Date       User ID\nsec  1024/5E6F70 1994/05/01  Me\n";
        outcome = c.outcome;
        KeyMoveToNewKey(ctx);
        EXPECT_EQ(ctx.settings.read("user"), c.user);
        const std::vector<std::string> lines = ResultLines();
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), "It is now your user key (Encryptor / Signer / User)."),
            c.user == kOwn ? 0 : 1);
    }
}

// Without a secret key chosen there is no job; with rings other than the PGP directory's (pgp moves
// within those), a message says which rings to choose, and there is no job either.
TEST_F(MoveFlow, NothingWithoutAnOwnKeyOrWithOtherRings) {
    const std::string pub = ctx.paths.PubRingPath;
    ctx.paths.PubRingPath = root.file("elsewhere.pgp");
    KeyMoveToNewKey(ctx);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Move to a New Key");
    EXPECT_EQ(host.messages[0].text, MoveRingsProblem(pgpDir, ctx.paths.PubRingPath, ctx.paths.SecRingPath));
    EXPECT_NE(host.messages[0].text.find(pgpDir + "/pubring.pgp and " + pgpDir + "/secring.pgp"),
              std::string::npos);
    EXPECT_EQ(MoveRingsProblem(pgpDir, pub, root.file("sec.pgp")), host.messages[0].text);
    EXPECT_EQ(MoveRingsProblem(pgpDir, pub, ctx.paths.SecRingPath), "");
    ctx.paths.PubRingPath = pub;

    ctx.keys.seckeys.clear();
    FillKeyLists(ctx.keys, ctx.lists);
    KeyMoveToNewKey(ctx);
    EXPECT_TRUE(batches.empty());
}

// An encryption to weak keys works as ever; its result names each weak recipient once (the drop
// recipients may name one twice); signing alone names none.
TEST_F(MoveFlow, AnEncryptionNamesEachWeakRecipientOnce) {
    MarkWeakKeys({{"0x00A1B2C3", "rsa=1024,selfsig=sha1"}, {"0x00D4E5F6", "v3"}}, ctx.lists);
    Store("DefaultTo", " 0xA1B2C3 0x5E6F70 0xA1B2C3");
    const std::string file = File("letter.txt", "hello\n");
    outcome = kHeader + "run 3 pgp\nfinished\n";
    EncryptSign(ctx, file, true);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_NE(batches[0].find(" 0xA1B2C3 0x5E6F70 0xA1B2C3"), std::string::npos);
    EXPECT_EQ(ResultLines(),
              std::vector<std::string>{"Recipient key A1B2C3 is weak: RSA key of 1024 bits: "
                                       "under 2048 bits is weak today; its only self-signatures "
                                       "use SHA-1."});
    EXPECT_EQ(WeakRecipients(ctx.lists, " 0xD4E5F6 0xA1B2C3 0xD4E5F6"),
              (std::vector<ReportedKey>{{"0xD4E5F6", "v3"}, {"0xA1B2C3", "rsa=1024,selfsig=sha1"}}));

    ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_current, Opt::opt_e_s_embed});
    EncryptSign(ctx, file, true);
    EXPECT_EQ(ResultLines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vurd::testing
