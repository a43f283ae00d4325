// The result of a job as the user reads it: composed from the outcome file alone, and what the
// operations do with it (the clipboard kept after a failure, the lists kept after a job cut off,
// the keys that cannot receive marked, the command-line start's output).
#include "operations/job_result.h"

#include <algorithm>

#include "operations/command_line.h"
#include "operations/job_steps.h"
#include "operations/source.h"
#include "ops_fixture.h"

namespace vurd::testing {
namespace {

const std::string kHeader = "vurd-batch outcome\n";

BatchOutcome Outcome(const std::string& entries) {
    auto o = ParseOutcome(kHeader + entries);
    EXPECT_TRUE(o);
    return o.value_or(BatchOutcome{});
}

TEST(JobReports, EveryKnownWordIsReadAndTheRestSkipped) {
    const BatchOutcome outcome = Outcome(
        "run 3 pgp -d letter.asc\n"
        "report signature good 0x1234ABCD 2024-05-01 Ann <ann@example.org>\n"
        "report signature bad 0x0000BEEF 2023-12-31 \n"
        "report signature nokey 0xCAFE0001 2022-01-02\n"
        "report wrote /home/u/letter\n"
        "report kept /home/u/old letter\n"
        "report recipient 0x11112222 Bob <bob@example.org>\n"
        "report recipient 0x33334444\n"
        "report refused 0x55556666 no-encryption-key\n"
        "report keyadded 0x77778888 Carol\n"
        "report keyfound 0x9999AAAA Dave\n"
        "run 6 pgp -kvvc \" \" pubring.pgp\n"
        "report noencrypt 0xBBBBCCCC expired\n"
        // Unknown words, and known words with a field missing or malformed.
        "report signature maybe 0x1234ABCD 2024-05-01 X\n"
        "report signature good 1234ABCD 2024-05-01 X\n"
        "report signature good 0x1234ABCD 01.05.2024 X\n"
        "report signature good 0xNOTHEX 2024-05-01 X\n"
        "report wrote\n"
        "report refused 0x55556666\n"
        "report colour 0x1 blue\n"
        "finished\n");
    const JobReports r = ReadJobReports(outcome);
    using V = SignatureCheck::Verdict;
    EXPECT_EQ(r.signatures,
              (std::vector<SignatureCheck>{{V::kGood, "0x1234ABCD", "2024-05-01", "Ann <ann@example.org>"},
                                           {V::kBad, "0x0000BEEF", "2023-12-31", ""},
                                           {V::kNoKey, "0xCAFE0001", "2022-01-02", ""}}));
    EXPECT_EQ(r.wrote, std::vector<std::string>{"/home/u/letter"});
    EXPECT_EQ(r.kept, std::vector<std::string>{"/home/u/old letter"});
    EXPECT_EQ(r.recipients,
              (std::vector<ReportedKey>{{"0x11112222", "Bob <bob@example.org>"}, {"0x33334444", ""}}));
    EXPECT_EQ(r.refused, (std::vector<ReportedKey>{{"0x55556666", "no-encryption-key"}}));
    EXPECT_EQ(r.added, (std::vector<ReportedKey>{{"0x77778888", "Carol"}}));
    EXPECT_EQ(r.found, (std::vector<ReportedKey>{{"0x9999AAAA", "Dave"}}));
    EXPECT_EQ(r.cannotReceive, (std::vector<ReportedKey>{{"0xBBBBCCCC", "expired"}}));
}

// Every text of a result, case by case: the headline, then the lines in order.
TEST(JobResult, TextsFromTheOutcomeAlone) {
    struct Case {
        std::string name;
        JobFacts facts;
        std::optional<std::string> entries;  // nothing: no outcome file
        JobResult::State state;
        std::vector<std::string> text;  // headline, then the lines
        std::vector<std::string> unknownSigners = {};
    };
    using S = JobResult::State;
    const auto facts = [](std::string job, ClipboardFate clip = ClipboardFate::kNotUsed,
                          std::string holds = "", bool refresh = false) {
        JobFacts f;
        f.job = std::move(job);
        f.clipboard = clip;
        f.clipboardHolds = std::move(holds);
        f.refresh = refresh;
        f.tempDir = "/tmp/vurd-1000";
        return f;
    };
    const std::vector<Case> cases = {
        {"encrypted into a file",
         facts("Encrypt"),
         "run 3 pgp -e letter.txt 0x1234ABCD\nreport wrote /home/u/letter.txt.pgp\nfinished\n",
         S::kDone,
         {"Encrypt: done.", "Wrote /home/u/letter.txt.pgp."}},
        {"good signature, decrypted onto the clipboard (the job's own output file not named)",
         facts("Decrypt", ClipboardFate::kReplaced, "the decrypted text", true),
         "run 3 pgp /tmp/vurd-1000/vurd1.tmp -o /tmp/vurd-1000/vurd2.tmp\n"
         "report signature good 0x1234ABCD 2024-05-01 Ann <ann@example.org>\n"
         "report wrote /tmp/vurd-1000/vurd2.tmp\nfinished\n",
         S::kDone,
         {"Decrypt: done.", "Good signature from \"Ann <ann@example.org>\", key 34ABCD, made 2024-05-01.",
          "The clipboard holds the decrypted text."}},
        {"bad signature: failed, the clipboard kept",
         facts("Decrypt", ClipboardFate::kKept, "the decrypted text", true),
         "run 3 pgp x\nreport signature bad 0x1234ABCD 2024-05-01 Ann\nfailed 3 exit 1 pgp x\nfinished\n",
         S::kFailed,
         {"Decrypt: failed.",
          "Bad signature from \"Ann\", key 34ABCD, made 2024-05-01: the text is not what was signed.",
          "The clipboard was kept as it was.", "Failed: pgp x (exit status 1)."}},
        {"bad signature by a key whose user ID is not known, the file kept",
         facts("Decrypt"),
         "run 3 pgp x\nreport signature bad 0x1234ABCD 2024-05-01 \nreport kept /home/u/letter\n"
         "failed 3 exit 1 pgp x\nfinished\n",
         S::kFailed,
         {"Decrypt: failed.", "Bad signature, key 34ABCD, made 2024-05-01: the text is not what was signed.",
          "Kept /home/u/letter as it was.", "Failed: pgp x (exit status 1)."}},
        {"two signatures, one by a key not in the ring",
         facts("Decrypt"),
         "run 3 pgp x\nreport signature nokey 0xCAFE0001 2022-01-02\n"
         "report signature good 0x1234ABCD 2024-05-01 Ann\nfinished\n",
         S::kDone,
         {"Decrypt: done.",
          "Signature by key FE0001, made 2022-01-02, not checked: the signer's key is not in your public key "
          "ring.",
          "Good signature from \"Ann\", key 34ABCD, made 2024-05-01."},
         {"0xCAFE0001"}},
        {"a message for other keys",
         facts("Decrypt"),
         "run 3 pgp x\nreport recipient 0x11112222 Bob <bob@example.org>\nreport recipient 0x33334444\n"
         "report recipient 0x55556666 Eve\nfailed 3 exit 1 pgp x\nfinished\n",
         S::kFailed,
         {"Decrypt: failed.",
          "The message is for key 112222 \"Bob <bob@example.org>\", key 334444 (not in your key rings) and "
          "key 556666 \"Eve\"; none of your secret keys can read it.",
          "Failed: pgp x (exit status 1)."}},
        {"a refused recipient, every reason",
         facts("Encrypt"),
         "run 3 pgp -e x\nreport refused 0x1 no-encryption-key\nreport refused 0x2 expired\n"
         "report refused 0x3 revoked\nreport refused 0x4 disabled\nreport refused 0x5 lost-in-space\n"
         "failed 3 exit 1 pgp -e x\nfinished\n",
         S::kFailed,
         {"Encrypt: failed.",
          "Not encrypted: key 1 cannot receive encrypted messages: it has no encryption key.",
          "Not encrypted: key 2 cannot receive encrypted messages: it has expired.",
          "Not encrypted: key 3 cannot receive encrypted messages: it is revoked.",
          "Not encrypted: key 4 cannot receive encrypted messages: it is disabled.",
          "Not encrypted: key 5 cannot receive encrypted messages: lost-in-space.",
          "Failed: pgp -e x (exit status 1)."}},
        {"keys added, the listing's own reports not told",
         facts("Add keys", ClipboardFate::kNotUsed, "", true),
         "run 3 pgp -ka keys.asc pubring.pgp\nreport keyadded 0x77778888 Carol <c@example.org>\n"
         "run 5 pgp -kvvc\nreport noencrypt 0x1 expired\nfinished\n",
         S::kDone,
         {"Add keys: done.", "Added to your key ring: key 778888 \"Carol <c@example.org>\"."}},
        {"an extracted key into a job file, then onto the clipboard",
         facts("Extract keys", ClipboardFate::kReplaced, "the extracted keys"),
         "run 3 pgp -kxa 0x1 /tmp/vurd-1000/vurd1.asc\nreport wrote /tmp/vurd-1000/vurd1.asc\nfinished\n",
         S::kDone,
         {"Extract keys: done.", "The clipboard holds the extracted keys."}},
        {"a file of the user's in the temporary directory is named",
         facts("Encrypt"),
         "run 3 pgp -e x\nreport wrote /tmp/vurd-1000/letter.pgp\nreport wrote /tmp/vurd-1000x/vurd.pgp\n"
         "finished\n",
         S::kDone,
         {"Encrypt: done.", "Wrote /tmp/vurd-1000/letter.pgp.", "Wrote /tmp/vurd-1000x/vurd.pgp."}},
        {"cut off during a refreshing job",
         facts("Sign key", ClipboardFate::kNotUsed, "", true),
         "run 3 pgp -ks 0x1\n",
         S::kCutOff,
         {"Sign key: ended before it finished.",
          "The job was ended before it finished (its console window was closed).",
          "Neither key listing was read (not the secret keys, not the public keys): both lists show what "
          "they "
          "showed before."}},
        {"cut off on the clipboard",
         facts("Encrypt", ClipboardFate::kKept, "the encrypted text"),
         "",
         S::kCutOff,
         {"Encrypt: ended before it finished.",
          "The job was ended before it finished (its console window was closed).",
          "The clipboard was kept as it was."}},
        {"no outcome file",
         facts("Check all keys"),
         std::nullopt,
         S::kUnknown,
         {"Check all keys: ended.", "What it came to is not known: its batch interpreter wrote no outcome."}},
        {"a job without a name, a failure without reports",
         facts(""),
         "failed 4 signal 9 pgp -kg\nfinished\n",
         S::kFailed,
         {"The job: failed.", "Failed: pgp -kg (ended by signal 9)."}},
        {"replaced without a word for the content",
         facts("Encrypt", ClipboardFate::kReplaced),
         "finished\n",
         S::kDone,
         {"Encrypt: done.", "The clipboard holds the job's output."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobFacts f = c.facts;
        if (c.entries) f.outcome = Outcome(*c.entries);
        const JobResult r = ComposeJobResult(f);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.ok(), c.state == S::kDone);
        std::vector<std::string> text{r.headline};
        text.insert(text.end(), r.lines.begin(), r.lines.end());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(r.unknownSigners, c.unknownSigners);
        std::string joined = r.headline;
        for (const auto& l : r.lines) joined += "\n" + l;
        EXPECT_EQ(r.text(), joined);
        EXPECT_EQ(r.body(), joined.substr(std::min(joined.size(), r.headline.size() + 1)));
    }
}

TEST(JobResult, EncryptionNames) {
    struct Case {
        bool encrypt, sign, detached;
        std::string job, holds;
    };
    const Case cases[] = {
        {true, true, false, "Encrypt and sign", "the encrypted and signed text"},
        {true, false, false, "Encrypt", "the encrypted text"},
        {false, true, false, "Sign", "the signed text"},
        {false, true, true, "Sign", "the signature"},
        {false, false, false, "Encrypt", "the text pgp wrote"},
    };
    for (const Case& c : cases) {
        const EncryptWords w = EncryptJobWords(c.encrypt, c.sign, c.detached);
        EXPECT_EQ(w.job, c.job);
        EXPECT_EQ(w.clipboardHolds, c.holds);
    }
}

// The entry text stays; the key is found by the listing's digits at the end of pgp's key ID, in
// either letter case; a placeholder entry is never marked.
TEST(JobResult, KeysThatCannotReceiveAreMarkedBesideTheirEntries) {
    KeyTables t;
    t.pubkeys = {Key("A1B2C3", "Other"), Key("5E6F70", "Me"), Key("D4E5F6", "Third")};
    KeyLists l;
    FillKeyLists(t, l);
    const std::vector<std::string> before = l.listEntries;
    MarkCannotReceive(
        {{"0xFFA1B2C3", "no-encryption-key"}, {"0x00d4e5f6", "revoked"}, {"0x12345678", "expired"}}, l);
    EXPECT_EQ(l.listEntries, before);
    EXPECT_EQ(l.listCannotReceive,
              (std::vector<std::string>{"it has no encryption key", "", "it is revoked"}));
    FillKeyLists(KeyTables{}, l);
    MarkCannotReceive({{"0x00000000", "expired"}}, l);
    EXPECT_EQ(l.listCannotReceive, std::vector<std::string>(l.listEntries.size(), ""));
}

class JobResultFlow : public OpsTest {
  protected:
    std::string outcome;  // what the interpreter writes during the job
    void SetUp() override {
        OpsTest::SetUp();
        duringJob = [this] { WriteAll(ctx.paths.TempDir + "/vurdjob.tmp", outcome); };
    }
};

// Clipboard mode: a job that failed never replaces the clipboard, even when pgp wrote its output
// (a bad signature writes the text all the same); the result says the clipboard was kept, with no
// message box. A job that succeeded replaces it and says what it holds.
TEST_F(JobResultFlow, AFailedJobKeepsTheClipboard) {
    struct Case {
        std::string name;
        std::string outcome;
        std::optional<std::string> clipboardAfter;
        std::string clipboardLine;
    };
    const Case cases[] = {
        {"bad signature",
         kHeader + "run 3 pgp\nreport signature bad 0x1234ABCD 2024-05-01 Ann\n"
                   "failed 3 exit 1 pgp\nfinished\n",
         "signed text", "The clipboard was kept as it was."},
        {"cut off", kHeader + "run 3 pgp\n", "signed text", "The clipboard was kept as it was."},
        {"good signature", kHeader + "run 3 pgp\nreport signature good 0x1234ABCD 2024-05-01 Ann\nfinished\n",
         "plain", "The clipboard holds the decrypted text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.messages.clear();
        host.notifications.clear();
        host.clipboard = "signed text";
        ctx.options = Marks({Opt::opt_s_clip, Opt::opt_d_current, Opt::opt_e_armr, Opt::opt_e_text});
        pgpOutput = "plain\n";
        outcome = c.outcome;
        FileDecrypt(ctx);
        EXPECT_EQ(host.clipboard, c.clipboardAfter);
        EXPECT_TRUE(host.messages.empty()) << host.messages.front().text;
        ASSERT_TRUE(TellJobResult(ctx));
        ASSERT_TRUE(ctx.jobResult);
        const auto& lines = ctx.jobResult->lines;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.clipboardLine), lines.end())
            << ctx.jobResult->text();
        ASSERT_EQ(host.notifications.size(), 1u);
        EXPECT_EQ(host.notifications[0].first, ctx.jobResult->headline);
        EXPECT_EQ(host.notifications[0].second, ctx.jobResult->body());
        EXPECT_FALSE(TellJobResult(ctx));  // told once
    }
}

// A refreshing job cut off before its end: the lists keep what they showed, with no message
// about missing listings; one that finished reads them and marks the keys that cannot receive.
TEST_F(JobResultFlow, ListsAfterACutOffAndAFinishedJob) {
    LoadKeys();
    const std::vector<std::string> shown = ctx.lists.listEntries;
    const int generation = ctx.keysGeneration;
    outcome = kHeader + "run 3 pgp -kc\n";
    ctx.nextJobName = "Check all keys";
    ASSERT_TRUE(WriteAndRunJob(ctx, {"pgp -kc"}, true));
    // The fake job wrote empty listings: reading them would have emptied the lists.
    EXPECT_EQ(ctx.lists.listEntries, shown);
    EXPECT_EQ(ctx.keysGeneration, generation);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_TRUE(TellJobResult(ctx));
    EXPECT_EQ(ctx.jobResult->headline, "Check all keys: ended before it finished.");

    host.onJob = [this](const ConsoleCommand&) {
        WriteAll(ctx.paths.SecListFile, "");
        WriteAll(ctx.paths.PubListFile,
                 "Key ring: 'pubring.pgp', looking for user ID \" \".\nType bits/keyID   Date       User ID\n"
                 "pub  1024/A1B2C3 1994/05/01  Other <o@example.org>\n"
                 "pub  1024/D4E5F6 1994/05/01  Third <t@example.org>\n2 matching keys found.\n");
        WriteAll(
            ctx.paths.TempDir + "/vurdjob.tmp",
            kHeader + "run 5 pgp -kvvc\nrun 7 pgp -kvvc\nreport noencrypt 0x00D4E5F6 expired\nfinished\n");
        return JobOutcome{true, ""};
    };
    ASSERT_TRUE(WriteAndRunJob(ctx, {"pgp -kc"}, true));
    ASSERT_EQ(ctx.lists.listEntries.size(), 2u);
    EXPECT_EQ(ctx.lists.listCannotReceive, (std::vector<std::string>{"", "it has expired"}));
}

// The command-line start prints the result after the job, on standard output, and notifies.
TEST_F(JobResultFlow, CommandLineStartPrintsTheResult) {
    const std::string file = File("letter.asc", "-----BEGIN PGP MESSAGE-----\n");
    outcome = kHeader +
              "run 3 pgp letter.asc\nreport signature good 0x1234ABCD 2024-05-01 Ann\n"
              "report wrote /home/u/letter\nfinished\n";
    EXPECT_EQ(HandleCommandLine(ctx, {"D", file}), 0);
    EXPECT_EQ(host.output,
              "Decrypt: done.\nGood signature from \"Ann\", key 34ABCD, made 2024-05-01.\n"
              "Wrote /home/u/letter.\n");
    ASSERT_EQ(host.notifications.size(), 1u);
    EXPECT_EQ(host.notifications[0].first, "Decrypt: done.");

    // A letter that selects no operation runs no job and prints nothing.
    host.output.clear();
    EXPECT_EQ(HandleCommandLine(ctx, {"X", file}), 0);
    EXPECT_EQ(host.output, "");
}

}  // namespace
}  // namespace vurd::testing
