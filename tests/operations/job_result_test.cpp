// The result of a job as the user reads it: composed from the outcome file alone, and what the
// operations do with it (the clipboard kept after a failure, the lists kept after a job cut off,
// the keys that cannot receive marked, the command-line start's output).
#include "operations/job_result.h"

#include <algorithm>

#include "operations/command_line.h"
#include "operations/decrypt.h"
#include "operations/job_steps.h"
#include "operations/key_commands.h"
#include "operations/key_lookup.h"
#include "operations/source.h"
#include "ops_fixture.h"

namespace vurd::testing {
namespace {

// Follows a job's outcome from the text its batch interpreter leaves to the sentences the user
// reads. ParseOutcome reads the file, ReadJobReports sorts its report lines into typed lists, and
// ComposeJobResult joins them with the JobFacts into a headline and lines. The first tests call
// these steps directly on written-out text. The fixtures further down run whole operations on a
// fake host, where a hook writes vurdjob.tmp during the job. There the operation comes first and
// TellJobResult after it, which puts the result in ctx.jobResult and notifies once.
const std::string kHeader = "vurd-batch outcome\n";

// Puts the header line in front of the entries, since the parser is given a whole outcome file. If
// parsing fails, the test is marked as failed and goes on with an empty outcome instead of reading
// an empty optional.
BatchOutcome Outcome(const std::string& entries) {
    auto o = ParseOutcome(kHeader + entries);
    EXPECT_TRUE(o);
    return o.value_or(BatchOutcome{});
}

TEST(JobReports, EveryKnownWordIsReadAndTheRestSkipped) {
    // The last field of a report runs to the end of the line, so paths and user IDs may hold
    // blanks. A line with a missing field, a key ID without 0x or a date in another form is
    // dropped as a whole, and the lines after it are still read.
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
    // A signer's name is optional: the bad signature ends in a blank and the nokey line ends at
    // the date, and both are kept with an empty name.
    EXPECT_EQ(r.signatures,
              (std::vector<SignatureCheck>{{V::kGood, "0x1234ABCD", "2024-05-01", "Ann <ann@example.org>"},
                                           {V::kBad, "0x0000BEEF", "2023-12-31", ""},
                                           {V::kNoKey, "0xCAFE0001", "2022-01-02", ""}}));
    EXPECT_EQ(r.wrote, std::vector<std::string>{"/home/u/letter"});
    EXPECT_EQ(r.kept, std::vector<std::string>{"/home/u/old letter"});
    EXPECT_EQ(r.recipients,
              (std::vector<ReportedKey>{{"0x11112222", "Bob <bob@example.org>"}, {"0x33334444", ""}}));
    // The second member of a ReportedKey depends on the list: a reason word in refused and
    // cannotReceive, a user ID in recipients, added and found.
    EXPECT_EQ(r.refused, (std::vector<ReportedKey>{{"0x55556666", "no-encryption-key"}}));
    EXPECT_EQ(r.added, (std::vector<ReportedKey>{{"0x77778888", "Carol"}}));
    EXPECT_EQ(r.found, (std::vector<ReportedKey>{{"0x9999AAAA", "Dave"}}));
    EXPECT_EQ(r.cannotReceive, (std::vector<ReportedKey>{{"0xBBBBCCCC", "expired"}}));
}

TEST(JobReports, TheLinesOfValidityFailuresAndKeyChanges) {
    const std::string fpr = "0123456789ABCDEF0123456789ABCDEF7D9500AA";
    // A signer line speaks of the signature line before it. The first one here has no signature to
    // go with, and the third follows a nokey signature, so just the one after the good signature
    // sets validity and fingerprint.
    const BatchOutcome outcome = Outcome(
        "run 3 pgp x\n"
        "report signer 0x1234ABCD full " +
        fpr +
        "\n"  // before any signature: nothing to say it of
        "report signature good 0x1234ABCD 2024-05-01 Ann\n"
        "report signer 0x1234ABCD none " +
        fpr +
        "\n"
        "report signature nokey 0xCAFE0001 2022-01-02\n"
        "report signer 0xCAFE0001 full " +
        fpr +
        "\n"  // a key not in the rings has none
        "report failed bad-passphrase wrong pass phrase\n"
        "report failed other \n"
        "report failed\n"
        "report keyfound 0x007D9500 " +
        fpr +
        " Alice <a@example.org>\n"
        "report keyfound 0x00000001 Old Form\n"
        "report keyfound 0x00000002 " +
        fpr +
        "\n"
        "report keychanged 0x007D9500 new,signatures=2 Alice <a@example.org>\n"
        "report keychanged 0x007D9500\n"
        "report keycounts 2 x 1\n"
        "report keycounts 2 5 1\n"
        "finished\n");
    const JobReports r = ReadJobReports(outcome);
    using V = SignatureCheck::Verdict;
    using T = SignatureCheck::Validity;
    EXPECT_EQ(r.signatures,
              (std::vector<SignatureCheck>{{V::kGood, "0x1234ABCD", "2024-05-01", "Ann", T::kNone, fpr},
                                           {V::kNoKey, "0xCAFE0001", "2022-01-02", ""}}));
    // "other" followed by a blank is a reason with an empty message and is kept. "report failed"
    // without a reason word is dropped.
    EXPECT_EQ(r.failed, (std::vector<FailureReason>{{"bad-passphrase", "wrong pass phrase"}, {"other", ""}}));
    // The word after the key ID is taken as a fingerprint when it looks like one, and otherwise
    // begins the user ID. "Old Form" therefore stays whole, and a line that ends after its
    // fingerprint gives an empty user ID.
    EXPECT_EQ(r.found, (std::vector<ReportedKey>{{"0x007D9500", "Alice <a@example.org>", fpr},
                                                 {"0x00000001", "Old Form"},
                                                 {"0x00000002", "", fpr}}));
    // The changes are split at the commas: "new,signatures=2" gives two items. The line that stops
    // after the key ID is dropped.
    EXPECT_EQ(r.changed,
              (std::vector<KeyChange>{{"0x007D9500", {"new", "signatures=2"}, "Alice <a@example.org>"}}));
    // "2 x 1" is skipped whole and no part of it is kept. The three numbers are the keys changed,
    // those unchanged and those not on the key server.
    EXPECT_EQ(r.counts, (KeyCounts{2, 5, 1}));
}

TEST(JobResult, KeyIdsFingerprintsAndFileNames) {
    // The key listing shows six digits, so the last six are kept and put in upper case: 0x007d9500
    // gives 7D9500. A shorter ID is not padded.
    EXPECT_EQ(ListedKeyId("0x007d9500"), "7D9500");
    EXPECT_EQ(ListedKeyId("0x12"), "12");
    // 40 digits are set in groups of four with a double blank after the fifth group, and 32 digits
    // in pairs with a double blank after the eighth. Another length comes back as it was.
    EXPECT_EQ(GroupedFingerprint("0123456789abcdef0123456789ABCDEF7D9500AA"),
              "0123 4567 89AB CDEF 0123  4567 89AB CDEF 7D95 00AA");
    EXPECT_EQ(GroupedFingerprint("00112233445566778899AABBCCDDEEFF"),
              "00 11 22 33 44 55 66 77  88 99 AA BB CC DD EE FF");
    EXPECT_EQ(GroupedFingerprint("ABC"), "ABC");
    EXPECT_TRUE(SameKeyId("7d9500", "0x007D9500"));
    EXPECT_FALSE(SameKeyId("7D9501", "0x007D9500"));
    // An empty string is the end of every text, so without this rule an entry lacking an
    // identifier would match whatever key pgp reported.
    EXPECT_FALSE(SameKeyId("", "0x007D9500"));
    const std::string t = "/tmp/v";
    // The job's own files in the temporary directory are put into the user's words: vurd1.tmp is
    // the clipboard text, vurd2.tmp its new text.
    EXPECT_EQ(UserFileWords("pgp /tmp/v/vurd1.tmp -o /tmp/v/vurd2.tmp", t),
              "pgp the clipboard text -o the clipboard's new text");
    // The full stop ends the sentence and is not part of the file name, so it has to stay.
    EXPECT_EQ(UserFileWords("cannot read /tmp/v/vurd1.asc.", t), "cannot read the job's temporary file.");
    // letter.txt is a file of the user's although it lies in that directory. /tmp/vx merely begins
    // like /tmp/v, so the directory has to match as a whole.
    EXPECT_EQ(UserFileWords("/tmp/v/letter.txt and /tmp/vx/vurd1.tmp", t),
              "/tmp/v/letter.txt and /tmp/vx/vurd1.tmp");
    // Without a temporary directory there is nothing to recognize, and the text stays unchanged.
    EXPECT_EQ(UserFileWords("/tmp/v/vurd1.tmp", ""), "/tmp/v/vurd1.tmp");
    EXPECT_TRUE(HoldsClearSignedMessage("Hi\r\n-----BEGIN PGP SIGNED MESSAGE-----\r\n"));
    // The header counts at the start of a line, so the blank before it rules it out here. An
    // encrypted message is not a clear-signed one.
    EXPECT_FALSE(
        HoldsClearSignedMessage(" -----BEGIN PGP SIGNED MESSAGE-----\n-----BEGIN PGP MESSAGE-----\n"));
}

// Every reason's words: the kind in the user's words, pgp's message after it.
TEST(JobResult, FailureReasons) {
    // The message M goes in brackets after the sentence for a known reason. "other" and a word not
    // known here give pgp's message alone, so a newer pgp can add reasons without the user losing
    // the text.
    const std::pair<std::string, std::string> cases[] = {
        {"bad-passphrase", "The pass phrase was wrong (M)."},
        {"no-passphrase", "No pass phrase was given (M)."},
        {"no-secret-key", "Your secret key ring holds no secret key for this (M)."},
        {"no-such-key", "The key is not in your key ring (M)."},
        {"keyserver-no-key", "The key server has no such key (M)."},
        {"keyserver-unreachable", "The key server cannot be reached (M)."},
        {"keyserver-tls", "The secure (TLS) connection to the key server failed (M)."},
        {"keyserver-timeout", "The key server did not answer in time (M)."},
        {"keyserver-error", "The key server answered with an error (M)."},
        {"disk-full", "The disk is full (M)."},
        {"damaged-ring", "A key ring is damaged (M)."},
        {"other", "M."},
        {"a-word-of-a-newer-pgp", "M."},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(FailureReasonText({code, "M"}, "/tmp"), text) << code;
    // With no message the brackets go too.
    EXPECT_EQ(FailureReasonText({"disk-full", ""}, "/tmp"), "The disk is full.");
    // pgp's own words are made into one sentence: the blank and full stop at the end are trimmed,
    // the first letter is made a capital, and one full stop is added.
    EXPECT_EQ(FailureReasonText({"other", "no space. "}, "/tmp"), "No space.");
    EXPECT_EQ(FailureReasonText({"other", ""}, "/tmp"), "pgp gave no reason.");
}

// Every text of a result, case by case: the headline, then the lines in order.
TEST(JobResult, TextsFromTheOutcomeAlone) {
    struct Case {
        std::string name;
        // What is known without pgp: the job's name, what happened to the clipboard and what it
        // would hold, and whether the job refreshes the key lists. Everything else in the text
        // comes from the entries.
        JobFacts facts;
        std::optional<std::string> entries;  // nothing: no outcome file
        // Without an outcome file the state is unknown, and without "finished" the job was cut
        // off. A "failed" line makes it failed, except when pgp reports that the user kept an
        // existing output: that is declined, and the failed command is not told.
        JobResult::State state;
        // The order matters to the reader: reports and reasons come first, then the clipboard, and
        // the failed command last. Files the job wrote for itself, such as vurd2.tmp, are left
        // out, while a user's file in the same directory is named.
        std::vector<std::string> text;  // headline, then the lines
        // Kept as pgp reports them, 0xCAFE0001 and not FE0001, because the look-up is given the ID
        // in this form.
        std::vector<std::string> unknownSigners = {};
        // In the listing's six digits, unlike the other two lists. A signer belongs here when its
        // good signature has the validity none or marginal; full and ultimate add neither a caveat
        // nor an entry.
        std::vector<std::string> uncertifiedSigners = {};
        // Filled from keyadded lines in pgp's full form. A refresh that also reports keychanged
        // and keycounts leaves it empty and tells the changes in place of additions.
        std::vector<std::string> newKeys = {};
    };
    using S = JobResult::State;
    // Makes the facts of an ordinary job. The defaults describe one that does not use the
    // clipboard and does not refresh the lists.
    const auto facts = [](std::string job, ClipboardFate clip = ClipboardFate::kNotUsed,
                          std::string holds = "", bool refresh = false) {
        JobFacts f;
        f.job = std::move(job);
        f.clipboard = clip;
        f.clipboardHolds = std::move(holds);
        f.refresh = refresh;
        // The paths in the entries lie below this directory, which is how the job's own files are
        // told from the user's.
        f.tempDir = "/tmp/vurd-1000";
        return f;
    };
    // Adds sentences the operation has ready in advance. They are shown when the job is done and
    // left out when it failed, so they cannot claim something that did not happen.
    const auto done = [&facts](std::string job, std::vector<std::string> doneLines) {
        JobFacts f = facts(std::move(job));
        f.doneLines = std::move(doneLines);
        return f;
    };
    // A clear-signed text that was decrypted on the clipboard and kept there. With an unchecked
    // signature the clipboard line then also says why the signed text was not replaced.
    const auto clearSigned = [&facts]() {
        JobFacts f = facts("Decrypt", ClipboardFate::kKept, "the decrypted text", true);
        f.clearSigned = true;
        return f;
    };
    const std::string alice = "Alice Example <alice@example.org>";
    const std::string fpr = "0123456789ABCDEF0123456789ABCDEF7D9500AA";
    const std::string grouped = "0123 4567 89AB CDEF 0123  4567 89AB CDEF 7D95 00AA";
    // Both paths are job files, so the failed command is expected with the clipboard's words in
    // place of the file names.
    const std::string clipRun = "run 3 pgp /tmp/vurd-1000/vurd1.tmp -o /tmp/vurd-1000/vurd2.tmp\n";
    const std::string clipFailed =
        "failed 3 exit 1 pgp /tmp/vurd-1000/vurd1.tmp -o /tmp/vurd-1000/vurd2.tmp\n";
    const std::string clipCommand =
        "Failed: pgp the clipboard text -o the clipboard's new text (exit status 1).";
    // Some reports silence others. Recipients already explain a missing secret key, so that reason
    // is not told again, and noencrypt lines belong to the key lists and do not appear in the
    // text. A recipient without a user ID is said not to be in the key rings, and a refusal reason
    // without words of its own is shown as pgp wrote it.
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
         {"Add keys: done.", "Added to your key ring: key 778888 \"Carol <c@example.org>\"."},
         {},
         {},
         {"0x77778888"}},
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
        {"a good signature by a key nobody trusted certified: the caveat with the fingerprint",
         facts("Decrypt"),
         "run 3 pgp x\nreport signature good 0x007D9500 2026-12-01 " + alice +
             "\nreport signer 0x007D9500 none " + fpr + "\nfinished\n",
         S::kDone,
         {"Decrypt: done.",
          "Good signature from \"" + alice +
              "\", key 7D9500, made 2026-12-01 \u2014 but nobody you trust has certified this key, so "
              "it may not be Alice's: compare its fingerprint " +
              grouped + " with Alice, then sign it."},
         {},
         {"7D9500"}},
        {"marginal: the milder caveat; full and ultimate: none",
         facts("Decrypt"),
         "run 3 pgp x\nreport signature good 0x007D9500 2026-12-01 " + alice +
             "\nreport signer 0x007D9500 marginal " + fpr +
             "\nreport signature good 0x1234ABCD 2024-05-01 Ann\nreport signer 0x1234ABCD full " + fpr +
             "\nreport signature good 0x5E6F7080 2024-05-02 <me@example.org>\nreport signer 0x5E6F7080 "
             "ultimate " +
             fpr + "\nfinished\n",
         S::kDone,
         {"Decrypt: done.",
          "Good signature from \"" + alice +
              "\", key 7D9500, made 2026-12-01 \u2014 but only keys you trust in part have certified this "
              "key, so it "
              "is not yet sure to be Alice's: compare its fingerprint " +
              grouped + " with Alice to be sure.",
          "Good signature from \"Ann\", key 34ABCD, made 2024-05-01.",
          "Good signature from \"<me@example.org>\", key 6F7080, made 2024-05-02."},
         {},
         {"7D9500"}},
        {"a signer line for another key, or malformed, says nothing; a name-less user ID gets its address",
         facts("Decrypt"),
         "run 3 pgp x\nreport signature good 0x1234ABCD 2024-05-01 Ann\nreport signer 0x99999999 none " +
             fpr + "\nreport signature good 0x1234ABCD 2024-05-01 Ann\nreport signer 0x1234ABCD doubtful " +
             fpr +
             "\nreport signature good 0x1234ABCD 2024-05-01 <bo@example.org>\nreport signer 0x1234ABCD none "
             "00112233445566778899AABBCCDDEEFF\nfinished\n",
         S::kDone,
         {"Decrypt: done.", "Good signature from \"Ann\", key 34ABCD, made 2024-05-01.",
          "Good signature from \"Ann\", key 34ABCD, made 2024-05-01.",
          "Good signature from \"<bo@example.org>\", key 34ABCD, made 2024-05-01 \u2014 but nobody you trust "
          "has "
          "certified this key, so it may not be bo@example.org's: compare its fingerprint 00 11 22 33 44 55 "
          "66 "
          "77  88 99 AA BB CC DD EE FF with bo@example.org, then sign it."},
         {},
         {"34ABCD"}},
        {"a wrong pass phrase leads; the command comes last with the clipboard's names",
         facts("Decrypt", ClipboardFate::kKept, "the decrypted text", true),
         clipRun + "report failed bad-passphrase no pass phrase was right for key 0x1234ABCD (3 tries)\n" +
             clipFailed + "finished\n",
         S::kFailed,
         {"Decrypt: failed.",
          "The pass phrase was wrong (no pass phrase was right for key 0x1234ABCD (3 tries)).",
          "The clipboard was kept as it was.", clipCommand}},
        {"no secret key: the recipients are the reason, told once",
         facts("Decrypt"),
         "run 3 pgp x\nreport recipient 0x11112222 Bob\nreport failed no-secret-key no secret key for the "
         "message\nfailed 3 exit 1 pgp x\nfinished\n",
         S::kFailed,
         {"Decrypt: failed.", "The message is for key 112222 \"Bob\"; none of your secret keys can read it.",
          "Failed: pgp x (exit status 1)."}},
        {"the key server's failures, and pgp's own words for another",
         facts("Look up key"),
         "run 3 pgp -kf\nreport failed keyserver-no-key no such key on the key server hkp://127.0.0.1:1 "
         "(404)\n"
         "report failed keyserver-unreachable cannot reach the key server hkp://127.0.0.1:1\n"
         "report failed other the file /tmp/vurd-1000/vurd1.tmp is not a key file\nfailed 3 exit 1 pgp -kf\n"
         "finished\n",
         S::kFailed,
         {"Look up key: failed.",
          "The key server has no such key (no such key on the key server hkp://127.0.0.1:1 (404)).",
          "The key server cannot be reached (cannot reach the key server hkp://127.0.0.1:1).",
          "The file the clipboard text is not a key file.", "Failed: pgp -kf (exit status 1)."}},
        {"an existing output kept by the user's choice: not done, not failed",
         facts("Decrypt"),
         "run 3 pgp x\nreport signature good 0x1234ABCD 2024-05-01 Ann\nreport kept /home/u/letter\n"
         "report failed not-overwritten /home/u/letter was not overwritten\nfailed 3 exit 1 pgp "
         "x\nfinished\n",
         S::kDeclined,
         {"Decrypt: not done \u2014 you chose to keep /home/u/letter.",
          "Good signature from \"Ann\", key 34ABCD, made 2024-05-01."}},
        {"a look-up that added a new key: found with its fingerprint, then added",
         facts("Look up key", ClipboardFate::kNotUsed, "", true),
         "run 3 pgp -kf\nreport keyfound 0x007D9500 " + fpr + " " + alice + "\nreport keyadded 0x007D9500 " +
             alice + "\nreport keychanged 0x007D9500 new " + alice + "\nfinished\n",
         S::kDone,
         {"Look up key: done.", "Found: key 7D9500 \"" + alice + "\", fingerprint " + grouped + ".",
          "Added to your key ring: key 7D9500 \"" + alice + "\"."},
         {},
         {},
         {"0x007D9500"}},
        {"an older pgp's look-up: found without a fingerprint, added as -ka says",
         facts("Look up key"),
         "run 3 pgp -kf\nreport keyfound 0x007D9500 " + alice + "\nreport keyadded 0x007D9500 " + alice +
             "\nfinished\n",
         S::kDone,
         {"Look up key: done.", "Found: key 7D9500 \"" + alice + "\".",
          "Added to your key ring: key 7D9500 \"" + alice + "\"."},
         {},
         {},
         {"0x007D9500"}},
        {"a look-up the user said no to",
         facts("Look up key"),
         "run 3 pgp -kf\nreport keyfound 0x007D9500 " + fpr + " " + alice + "\nfinished\n",
         S::kDone,
         {"Look up key: done.", "Found: key 7D9500 \"" + alice + "\", fingerprint " + grouped + ".",
          "Nothing was added to your key ring."}},
        {"a refresh: what changed per key, then the counts; nothing told as added",
         facts("Refresh keys", ClipboardFate::kNotUsed, "", true),
         "run 3 pgp -ku\nreport keyadded 0x1234ABCD Ann\nreport keyadded 0x007D9500 " + alice +
             "\nreport keychanged 0x1234ABCD revoked,signatures=3,subkeys=1,userids=1,expiry=2027-05-01 Ann\n"
             "report keychanged 0x007D9500 signatures=1,expiry=never " +
             alice + "\nreport keycounts 2 5 1\nfinished\n",
         S::kDone,
         {"Refresh keys: done.",
          "Key 34ABCD \"Ann\": revoked, 3 new signatures, 1 new subkey, 1 new user ID and expires "
          "2027-05-01.",
          "Key 7D9500 \"" + alice + "\": 1 new signature and no longer expires.",
          "2 keys changed, 5 unchanged, 1 not on the key server."}},
        {"what a done operation says of itself, only when done",
         done("Sign key",
              {"Signed key A1B2C3 \"Other\" with your key 5E6F70 \"Me\" in /home/u/.pgp/pubring.pgp."}),
         "run 3 pgp -ks\nfinished\n",
         S::kDone,
         {"Sign key: done.",
          "Signed key A1B2C3 \"Other\" with your key 5E6F70 \"Me\" in /home/u/.pgp/pubring.pgp."}},
        {"a failed operation does not say it was done",
         done("Sign key", {"Signed key A1B2C3."}),
         "run 3 pgp -ks\nfailed 3 exit 1 pgp -ks\nfinished\n",
         S::kFailed,
         {"Sign key: failed.", "Failed: pgp -ks (exit status 1)."}},
        {"a clear-signed clipboard text by an unknown signer stays on the clipboard",
         clearSigned(),
         clipRun + "report signature nokey 0xCAFE0001 2022-01-02\nreport wrote "
                   "/tmp/vurd-1000/vurd2.tmp\nfinished\n",
         S::kDone,
         {"Decrypt: done.",
          "Signature by key FE0001, made 2022-01-02, not checked: the signer's key is not in your public key "
          "ring.",
          "The clipboard was kept as it was: the signature was not checked, so nothing replaces the signed "
          "text."},
         {"0xCAFE0001"}},
        {"replaced without a word for the content",
         facts("Encrypt", ClipboardFate::kReplaced),
         "finished\n",
         S::kDone,
         {"Encrypt: done.", "The clipboard holds the job's output."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobFacts f = c.facts;
        // A case without entries leaves the outcome unset, which is different from an outcome file
        // that holds the header alone: the first is unknown, the second is cut off.
        if (c.entries) f.outcome = Outcome(*c.entries);
        const JobResult r = ComposeJobResult(f);
        EXPECT_EQ(r.state, c.state);
        // A declined job is not ok either, although nothing went wrong in it.
        EXPECT_EQ(r.ok(), c.state == S::kDone);
        std::vector<std::string> text{r.headline};
        text.insert(text.end(), r.lines.begin(), r.lines.end());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(r.unknownSigners, c.unknownSigners);
        EXPECT_EQ(r.uncertifiedSigners, c.uncertifiedSigners);
        EXPECT_EQ(r.newKeys, c.newKeys);
        std::string joined = r.headline;
        for (const auto& l : r.lines) joined += "\n" + l;
        EXPECT_EQ(r.text(), joined);
        // body() is the text without the headline and its line end. With no lines the start would
        // be one past the end of joined, where substr throws, so std::min holds it at the end and
        // gives an empty string.
        EXPECT_EQ(r.body(), joined.substr(std::min(joined.size(), r.headline.size() + 1)));
    }
}

TEST(JobResult, EncryptionNames) {
    struct Case {
        bool encrypt, sign, detached;
        std::string job, holds;
    };
    // detached changes the words for the clipboard when the job just signs: "the signature"
    // instead of "the signed text". With neither operation chosen the job is still called Encrypt,
    // but what the clipboard holds is described neutrally.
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
    // The identifiers have six digits, as in the listing, while the IDs given to MarkCannotReceive
    // below have eight.
    t.pubkeys = {Key("A1B2C3", "Other"), Key("5E6F70", "Me"), Key("D4E5F6", "Third")};
    KeyLists l;
    FillKeyLists(t, l);
    const std::vector<std::string> before = l.listEntries;
    // 0xFFA1B2C3 ends in A1B2C3 and marks the first entry, 0x00d4e5f6 marks the third in spite of
    // its lower case, and 0x12345678 fits no entry and is passed over.
    MarkCannotReceive(
        {{"0xFFA1B2C3", "no-encryption-key"}, {"0x00d4e5f6", "revoked"}, {"0x12345678", "expired"}}, l);
    EXPECT_EQ(l.listEntries, before);
    // One text for each list entry at the same index; an empty one means that nothing speaks
    // against the key. The entry text itself must not change, hence the comparison with before.
    EXPECT_EQ(l.listCannotReceive,
              (std::vector<std::string>{"it has no encryption key", "", "it is revoked"}));
    ASSERT_EQ(l.listNotes.size(), l.listEntries.size());
    EXPECT_EQ(LookOfEntry(l, 0), EntryLook::kCannotReceive);
    EXPECT_EQ(LookOfEntry(l, 1), EntryLook::kPlain);
    // A revoked key has a look of its own, while a missing encryption key gives the general one.
    EXPECT_EQ(LookOfEntry(l, 2), EntryLook::kRevoked);
    // Filling the lists again has to take the earlier marks away, and the list without keys must
    // come out of MarkCannotReceive unmarked.
    FillKeyLists(KeyTables{}, l);
    MarkCannotReceive({{"0x00000000", "expired"}}, l);
    EXPECT_EQ(l.listCannotReceive, std::vector<std::string>(l.listEntries.size(), ""));
}

class JobResultFlow : public OpsTest {
  protected:
    std::string outcome;  // what the interpreter writes during the job
    void SetUp() override {
        OpsTest::SetUp();
        // outcome is read when the job runs, not here, so a test just assigns it before starting
        // an operation.
        duringJob = [this] { WriteAll(ctx.paths.TempDir + "/vurdjob.tmp", outcome); };
    }
};

// Clipboard mode: a job that failed never replaces the clipboard, even when pgp wrote its output
// (a bad signature writes the text all the same); the result says the clipboard was kept, with no
// message box. A job that succeeded replaces it and says what it holds.
TEST_F(JobResultFlow, AFailedJobKeepsTheClipboard) {
    // One decryption of the clipboard: the outcome pgp's job leaves, the clipboard expected
    // afterwards, and the line that has to tell of it.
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
        // pgp writes its output in all three cases. A clipboard that still holds "signed text" was
        // therefore kept because of the outcome and not for want of a new text.
        pgpOutput = "plain\n";
        outcome = c.outcome;
        // Takes its input from the clipboard, because opt_s_clip is marked above.
        FileDecrypt(ctx);
        EXPECT_EQ(host.clipboard, c.clipboardAfter);
        // The text after << is evaluated when the check fails, and then there is a first message
        // for front() to return.
        EXPECT_TRUE(host.messages.empty()) << host.messages.front().text;
        ASSERT_TRUE(TellJobResult(ctx));
        // Must hold before the result is read through the optional below.
        ASSERT_TRUE(ctx.jobResult);
        const auto& lines = ctx.jobResult->lines;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.clipboardLine), lines.end())
            << ctx.jobResult->text();
        ASSERT_EQ(host.notifications.size(), 1u);
        EXPECT_EQ(host.notifications[0].first, ctx.jobResult->headline);
        EXPECT_EQ(host.notifications[0].second, ctx.jobResult->body());
        // The result is handed out once, so the second call returns false and the count of
        // notifications stays at one.
        EXPECT_FALSE(TellJobResult(ctx));  // told once
    }
}

// A refreshing job cut off before its end: the lists keep what they showed, with no message
// about missing listings; one that finished reads them and marks the keys that cannot receive.
TEST_F(JobResultFlow, ListsAfterACutOffAndAFinishedJob) {
    LoadKeys();
    // Copies of what the lists show now, to be compared after the cut-off job.
    const std::vector<std::string> shown = ctx.lists.listEntries;
    const int generation = ctx.keysGeneration;
    // "finished" is missing, which is what marks the job as cut off.
    outcome = kHeader + "run 3 pgp -kc\n";
    // The name for the next job, found again at the start of its headline.
    ctx.nextJobName = "Check all keys";
    ASSERT_TRUE(WriteAndRunJob(ctx, {"pgp -kc"}, true));
    // The fake job wrote empty listings: reading them would have emptied the lists.
    EXPECT_EQ(ctx.lists.listEntries, shown);
    // The generation stands still too, so nothing that watches it would take the lists for newly
    // read.
    EXPECT_EQ(ctx.keysGeneration, generation);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_TRUE(TellJobResult(ctx));
    EXPECT_EQ(ctx.jobResult->headline, "Check all keys: ended before it finished.");

    // This job writes both listings and its outcome itself, so the refresh that follows has real
    // keys to read.
    host.onJob = [this](const ConsoleCommand&) {
        // An empty secret listing is valid and gives no secret keys; the two entries below both
        // come from the public one.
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
    // 0x00D4E5F6 ends in the second key's identifier, so the mark stands at index 1 and the first
    // entry stays free.
    EXPECT_EQ(ctx.lists.listCannotReceive, (std::vector<std::string>{"", "it has expired"}));
}

// The command-line start prints the result after the job, on standard output, and notifies.
TEST_F(JobResultFlow, CommandLineStartPrintsTheResult) {
    const std::string file = File("letter.asc", "-----BEGIN PGP MESSAGE-----\n");
    outcome = kHeader +
              "run 3 pgp letter.asc\nreport signature good 0x1234ABCD 2024-05-01 Ann\n"
              "report wrote /home/u/letter\nfinished\n";
    // A good signature and a finished job end the start with status 0.
    EXPECT_EQ(HandleCommandLine(ctx, {"D", file}), 0);
    // The printed text is the headline and the lines, closed by a line end, while the notification
    // carries the headline as its title.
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

// Look Up from a result whose signer was unknown: one outcome per job, in order.
class SignerLookUpTest : public OpsTest {
  protected:
    // The entry at index n is the outcome of job n. SetUp() fills index 0 for the first
    // decryption, and the tests append those for the look-up and the second check before they call
    // LookUpSigner.
    std::vector<std::string> outcomes;
    std::vector<std::string> clipInDuringJob;  // what the clipboard's copy held during each job
    // The text begins with the clear-signed header, which is why an unknown signer makes the
    // decryption leave it on the clipboard.
    const std::string signedText = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nPay Jo.\n";
    const std::string fpr = "0123456789ABCDEF0123456789ABCDEF7D9500AA";
    void SetUp() override {
        OpsTest::SetUp();
        duringJob = [this] {
            // The batch of the running job is already recorded at this point, so the first job
            // sees a size of 1 and takes index 0.
            const std::size_t job = batches.size() - 1;
            // A job nobody planned for gets the header alone, which reads as cut off and so cannot
            // pass for a success.
            WriteAll(ctx.paths.TempDir + "/vurdjob.tmp", job < outcomes.size() ? outcomes[job] : kHeader);
            struct stat st {};
            // One item is added per job, so the indexes agree with batches. A file that is not
            // there is recorded as empty.
            clipInDuringJob.push_back(
                ::stat(ctx.paths.ClipInFile.c_str(), &st) == 0 ? ReadAll(ctx.paths.ClipInFile) : "");
        };
        outcomes = {kHeader + "run 3 pgp x\nreport signature nokey 0xCAFE0001 2026-12-01\nfinished\n"};
    }
    // The look-up in which the user said yes: the key is found, added and reported as new.
    std::string LookUpAdding() const {
        return kHeader + "run 3 pgp -kf\nreport keyfound 0xCAFE0001 " + fpr +
               " Carl <carl@example.org>\nreport keyadded 0xCAFE0001 Carl <carl@example.org>\n"
               "report keychanged 0xCAFE0001 new Carl <carl@example.org>\nfinished\n";
    }
    // The same signature as in the first outcome, now good because the key is there. The validity
    // none still brings the caveat, since adding a key does not certify it.
    std::string GoodNow() const {
        return kHeader +
               "run 3 pgp x\nreport signature good 0xCAFE0001 2026-12-01 Carl <carl@example.org>\n"
               "report signer 0xCAFE0001 none " +
               fpr + "\nfinished\n";
    }
    std::vector<std::string> Lines() const {
        // Gives an empty list when there is no result yet. It returns a copy, so a later result
        // does not change what a test holds.
        return ctx.jobResult ? ctx.jobResult->lines : std::vector<std::string>{};
    }
    void DecryptClipboard() {
        ctx.options = Marks({Opt::opt_s_clip, Opt::opt_d_current, Opt::opt_e_armr, Opt::opt_e_text});
        host.clipboard = signedText;
        // Two line ends, of which one is dropped on the way to the clipboard: "Pay Jo.\n" is what
        // arrives.
        pgpOutput = "Pay Jo.\n\n";
        FileDecrypt(ctx);
        // A failing ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(TellJobResult(ctx));
    }
};

// Just the beginning of the sentence, which the tests compare at position 0; the fingerprint
// follows later in the line.
const std::string kCaveatStart =
    "Good signature from \"Carl <carl@example.org>\", key FE0001, made 2026-12-01 \u2014 but nobody you "
    "trust";

// A clear-signed text whose signer is unknown stays on the clipboard (nothing was verified); once
// Look Up added the key, the same text is checked again at once and, verified now, replaced.
TEST_F(SignerLookUpTest, TheClipboardTextIsCheckedAgainOnceTheKeyIsAdded) {
    DecryptClipboard();
    // pgp did write its output, but the clear-signed text stays, because a replacement would throw
    // away the signature before it could be checked.
    EXPECT_EQ(host.clipboard, signedText);
    EXPECT_EQ(ctx.jobResult->unknownSigners, std::vector<std::string>{"0xCAFE0001"});
    EXPECT_EQ(
        Lines().back(),
        "The clipboard was kept as it was: the signature was not checked, so nothing replaces the signed "
        "text.");

    // Index 1 is the look-up and index 2 the second check. Both must be in place before
    // LookUpSigner, which runs the two jobs in a row.
    outcomes.push_back(LookUpAdding());
    outcomes.push_back(GoodNow());
    LookUpSigner(ctx, "0xCAFE0001");
    ASSERT_EQ(batches.size(), 3u);
    // The blank after the ID makes sure that the whole key ID was passed and nothing joined to it.
    EXPECT_NE(batches[1].find("-kf 0xCAFE0001 "), std::string::npos) << batches[1];
    EXPECT_NE(batches[2].find(Pgp() + ctx.paths.ClipInFile + " -o " + ctx.paths.ClipOutFile),
              std::string::npos)
        << batches[2];
    // The input file is written anew for the check and holds the signed text with a CR LF added,
    // as it was still on the clipboard.
    EXPECT_EQ(clipInDuringJob[2], signedText + "\r\n");
    EXPECT_EQ(host.clipboard, "Pay Jo.\n");
    // The two jobs give one result: the headline is that of the decryption, and the lines of the
    // look-up come before those of the check.
    ASSERT_TRUE(TellJobResult(ctx));
    EXPECT_EQ(ctx.jobResult->headline, "Decrypt: done.");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << ctx.jobResult->text();
    EXPECT_EQ(lines[0],
              "Found: key FE0001 \"Carl <carl@example.org>\", fingerprint "
              "0123 4567 89AB CDEF 0123  4567 89AB CDEF 7D95 00AA.");
    EXPECT_EQ(lines[1], "Added to your key ring: key FE0001 \"Carl <carl@example.org>\".");
    EXPECT_EQ(lines[2].rfind(kCaveatStart, 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "The clipboard holds the decrypted text.");
    // The signer has moved from the unknown to the uncertified ones, now in the listing's six
    // digits.
    EXPECT_EQ(ctx.jobResult->uncertifiedSigners, std::vector<std::string>{"FE0001"});
    EXPECT_EQ(host.notifications.back().second, ctx.jobResult->body());
}

// No key added (the user said no, or the look-up failed): nothing is checked again; a clipboard
// that holds something else by now is not replaced by the check.
TEST_F(SignerLookUpTest, NothingIsCheckedWithoutTheKeyAndAChangedClipboardIsKept) {
    DecryptClipboard();
    // LookUpSigner goes by the facts of the decryption, and the look-up leaves its own in their
    // place. This copy puts them back before each further try.
    const JobFacts decrypted = ctx.jobFacts;
    // keyfound without keyadded is how a look-up looks when the user said no.
    outcomes.push_back(kHeader + "run 3 pgp -kf\nreport keyfound 0xCAFE0001 " + fpr + " Carl\nfinished\n");
    LookUpSigner(ctx, "0xCAFE0001");
    // The decryption and the look-up; a third batch would be a check that had no new key to work
    // with.
    EXPECT_EQ(batches.size(), 2u);
    ASSERT_TRUE(TellJobResult(ctx));
    EXPECT_EQ(ctx.jobResult->headline, "Look up key: done.");
    EXPECT_EQ(Lines().back(), "Nothing was added to your key ring.");

    outcomes.push_back(kHeader +
                       "run 3 pgp -kf\nreport failed keyserver-unreachable cannot reach it\n"
                       "failed 3 exit 1 pgp -kf\nfinished\n");
    ctx.jobFacts = decrypted;
    LookUpSigner(ctx, "0xCAFE0001");
    // The failed look-up adds one batch and again no check follows it.
    EXPECT_EQ(batches.size(), 3u);
    ASSERT_TRUE(TellJobResult(ctx));
    EXPECT_EQ(Lines().front(), "The key server cannot be reached (cannot reach it).");

    ctx.jobFacts = decrypted;
    // Stands for something the user copied between the decryption and the look-up.
    host.clipboard = "something copied since";
    outcomes.push_back(LookUpAdding());
    outcomes.push_back(GoodNow());
    LookUpSigner(ctx, "0xCAFE0001");
    // Both the look-up and the check ran this time. The signature is checked all the same; what
    // does not happen is the replacement of the clipboard.
    EXPECT_EQ(batches.size(), 5u);
    EXPECT_EQ(host.clipboard, "something copied since");
    ASSERT_TRUE(TellJobResult(ctx));
    EXPECT_EQ(Lines().back(), "The clipboard was kept as it was.");
}

// From a file: checked again into the job's own output, so no output of the user's is asked about.
TEST_F(SignerLookUpTest, AFileIsCheckedAgainWithoutWritingTheUsersOutput) {
    const std::string file = File("note.asc", signedText);
    host.clipboard = "untouched";
    // The file is marked as the source, so the clipboard must play no part in the decryption or in
    // the second check.
    ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_current});
    Decrypt(ctx, file);
    outcomes.push_back(LookUpAdding());
    outcomes.push_back(GoodNow());
    LookUpSigner(ctx, "0xCAFE0001");
    ASSERT_EQ(batches.size(), 3u);
    // The check writes to the job's own result file. With the user's output name pgp might find
    // the file from the first run and have to ask about it.
    EXPECT_NE(batches[2].find(Pgp() + file + " -o " + ctx.paths.ClipOutFile), std::string::npos)
        << batches[2];
    EXPECT_EQ(host.clipboard, "untouched");
    EXPECT_TRUE(ctx.options.marked(Opt::opt_s_file));  // the marks are as they were
    ASSERT_TRUE(TellJobResult(ctx));
    // Found, added and the signature: there is no line about the clipboard, because this result
    // does not concern it.
    EXPECT_EQ(Lines().size(), 3u) << ctx.jobResult->text();
    EXPECT_EQ(Lines().back().rfind(kCaveatStart, 0), 0u);
}

// Sign key and Extract keys name the keys and the file when done.
TEST_F(JobResultFlow, SignAndExtractNameTheKeysAndTheFile) {
    LoadKeys();
    // Makes the first entry, kOther, the current one, which is the key that is to be signed.
    Current(0);
    outcome = kHeader + "run 3 pgp -ks\nfinished\n";
    KeySign(ctx);
    ASSERT_TRUE(TellJobResult(ctx));
    // The result names both keys with their user IDs and the ring that was changed, though the
    // outcome itself reports none of this.
    EXPECT_EQ(ctx.jobResult->text(), "Sign key: done.\nSigned key " + kOther +
                                         " \"Other <o@example.org>\" with your key " + kOwn +
                                         " \"Me <me@example.org>\" in " + ctx.paths.PubRingPath + ".");

    LoadKeys();
    // One flag for each list entry: the first and the third are chosen, and the user's own key
    // between them is left out.
    ctx.lists.listSelected = {1, 0, 1};
    const std::string target = root.file("keys.pgp");
    // The answer to the file dialog, which gives the name of the output file.
    host.dialogAnswers = {target};
    outcome = kHeader + "run 3 pgp -kx\nfinished\n";
    KeyExtract(ctx);
    ASSERT_TRUE(TellJobResult(ctx));
    // Two keys are joined by "and", in the order of the list.
    EXPECT_EQ(ctx.jobResult->text(), "Extract keys: done.\nExtracted key " + kOther +
                                         " \"Other <o@example.org>\" and key " + kThird +
                                         " \"Third <t@example.org>\" into " + target + ".");
}

}  // namespace
}  // namespace vurd::testing
