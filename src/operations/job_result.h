// What a job came to, in words for the user: done or failed (and which command failed), what was
// written, every signature checked, whom a message is for, what was refused or added, and what
// became of the clipboard. The words come only from the job's outcome file: the interpreter's
// entries and the report lines that pgp wrote into it, never from what the console showed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keys/key_tables.h"
#include "runner/job_context.h"

namespace vurd {

struct KeyLists;

// ---- The report lines, read. ----
struct SignatureCheck {
    enum class Verdict { kGood, kBad, kNoKey };
    // How sure the user can be that the key is its owner's (the web of trust); kNotSaid when pgp
    // wrote no "signer" line for it (the key is not in the rings, or an older pgp).
    enum class Validity { kNotSaid, kNone, kMarginal, kFull, kUltimate };
    Verdict verdict = Verdict::kGood;
    std::string keyId;   // as pgp shows it: "0x" and eight hex digits
    std::string date;    // YYYY-MM-DD
    std::string userId;  // empty when pgp does not know it (always for kNoKey)
    Validity validity = Validity::kNotSaid;
    std::string fingerprint = {};  // upper-case hex without blanks, with the validity
    bool operator==(const SignatureCheck&) const = default;
};

// Why a command failed, as pgp said it: the kind ("bad-passphrase", "no-secret-key",
// "keyserver-unreachable", "not-overwritten", ..., "other") and pgp's own message.
struct FailureReason {
    std::string code;
    std::string message;
    bool operator==(const FailureReason&) const = default;
};

// A key that a refresh or a look-up changed in the ring: "new", "revoked", "signatures=N",
// "subkeys=N", "userids=N", "expiry=YYYY-MM-DD" or "expiry=never", in pgp's order.
struct KeyChange {
    std::string keyId;
    std::vector<std::string> changes;
    std::string userId;
    bool operator==(const KeyChange&) const = default;
};

// After a refresh: how many keys changed, were as they were, were not on the key server.
struct KeyCounts {
    long changed = 0, unchanged = 0, missing = 0;
    bool operator==(const KeyCounts&) const = default;
};

// A key named in a report, with its user ID or, for a refusal, the reason pgp gave.
struct ReportedKey {
    std::string keyId;
    std::string text;
    std::string fingerprint = {};  // where pgp gave one (a look-up's keys)
    bool operator==(const ReportedKey&) const = default;
};

// The key that the move to a new key made.
struct NewKeyReport {
    std::string keyId;        // "0x" and eight hex digits
    std::string fingerprint;  // upper-case hex without blanks
    std::string userId;
    bool operator==(const NewKeyReport&) const = default;
};

// One step of the move to a new key, in order, with the files it wrote, for a step that writes them
// (the statement and the old key's signature of it, the export, the revocation): the `wrote` lines
// since the step before, or else those after the step's own line, up to the next step.
struct MigrationStep {
    std::string step;   // newkey, certify-new, certify-old, statement, export, send, revocation
    std::string state;  // done, failed, declined, skipped
    std::vector<std::string> files;
    bool operator==(const MigrationStep&) const = default;
};

struct JobReports {
    std::vector<SignatureCheck> signatures;
    std::vector<std::string> wrote;          // files pgp wrote
    std::vector<std::string> kept;           // existing files left as they were after a failure
    std::vector<ReportedKey> recipients;     // a message for keys none of ours can read
    std::vector<ReportedKey> refused;        // encryptions refused: the key and why
    std::vector<ReportedKey> added;          // keys added to a ring
    std::vector<ReportedKey> found;          // keys a look-up returned
    std::vector<ReportedKey> cannotReceive;  // from the listings: keys that cannot receive, and why
    std::vector<ReportedKey> weak;           // from the listings: weak keys, and pgp's words for why
    std::vector<NewKeyReport> newKeys;       // the move to a new key: the key it made
    std::vector<MigrationStep> migration;    // the move to a new key: its steps, in order
    std::vector<FailureReason> failed;       // why commands failed, one for each
    std::vector<KeyChange> changed;          // keys a refresh or a look-up changed
    std::optional<KeyCounts> counts;         // a refresh's totals
    bool operator==(const JobReports&) const = default;
};

// Every report of every line, in order. Lines with a word not known here, or with fields missing
// or malformed, are skipped.
JobReports ReadJobReports(const BatchOutcome& outcome);

// "no encryption key", "expired", "revoked", "disabled"; another word as it stands.
std::string CannotReceiveReason(const std::string& reason);

// A key as the key lists name it: the last six hex digits of pgp's "0x" key ID, in upper case.
std::string ListedKeyId(const std::string& reportedKeyId);

// "key 34ABCD \"Ann <ann@example.org>\"", or "key 34ABCD" without a user ID: a key as results name it.
std::string NamedKey(const std::string& keyId, const std::string& userId);

// A fingerprint in PGP's groups: ten groups of four digits for 40, sixteen pairs for 32 (PGP 2.x),
// with two blanks in the middle; another text as it stands.
std::string GroupedFingerprint(const std::string& hex);

// Whether two key IDs name the same key: the shorter one's digits end the longer one, in any case
// and with or without "0x".
bool SameKeyId(const std::string& a, const std::string& b);

// The words that lead a failed job's result for a reason of pgp's; job files in the message named
// as the user knows them (see UserFileWords).
std::string FailureReasonText(const FailureReason& reason, const std::string& tempDir);

// A text with the job's own files in the temporary directory named as the user knows them:
// vurd1.tmp "the clipboard text", vurd2.tmp "the clipboard's new text", any other "the job's
// temporary file".
std::string UserFileWords(const std::string& text, const std::string& tempDir);

// ---- The result. ----
enum class ClipboardFate {
    kNotUsed,   // the job did not work on the clipboard
    kReplaced,  // the clipboard holds what the job wrote
    kKept,      // the clipboard was left as it was
};

// What the operation knows besides the outcome.
struct JobFacts {
    std::string job;  // what the user asked for: "Decrypt", "Sign key", ...
    std::optional<BatchOutcome> outcome;
    bool refresh = false;  // the job listed the rings for the key lists
    ClipboardFate clipboard = ClipboardFate::kNotUsed;
    std::string clipboardHolds;  // with kReplaced: "the decrypted text", "the encrypted text", ...
    std::string tempDir;         // files pgp wrote here whose names begin "vurd" are the job's own
    // An encryption: the recipient keys that are weak ("0x" + key ID, pgp's words for why), each once.
    std::vector<ReportedKey> weakRecipients;
    bool userKeyMoved = false;  // the move to a new key made the new key the user key
    bool clearSigned = false;   // the input was a clear-signed text
    // A decryption's message, for checking it again: its file, and from the clipboard the text
    // as it was (the clipboard's copy is a job file, deleted by the next job).
    std::string messageFile;
    std::optional<std::string> messageText;
    // Told first: what came before this job (a look-up whose key let the message be checked again).
    std::vector<std::string> leadLines;
    // Told when the job is done: what the operation did, in its own words ("Signed key ...").
    std::vector<std::string> doneLines;
};

struct JobResult {
    // kDeclined: the user chose not to let it go on (an existing output kept).
    enum class State { kDone, kFailed, kDeclined, kCutOff, kUnknown };
    State state = State::kUnknown;
    std::string headline;            // "Decrypt: done.", "Decrypt: failed.", ...
    std::vector<std::string> lines;  // one sentence each
    // The signers whose keys are not in the ring, for an offer to look them up.
    std::vector<std::string> unknownSigners;
    // The keys (as the lists name them) of good signatures whose keys nobody the user trusts has
    // fully certified, for an offer to show their details.
    std::vector<std::string> uncertifiedSigners;
    // The keys a look-up or an import added to the ring that were not there ("0x" key IDs).
    std::vector<std::string> newKeys;

    bool ok() const { return state == State::kDone; }
    // The headline and the lines, one a line.
    std::string text() const;
    // The lines alone, one a line (a notification's body).
    std::string body() const;
};

JobResult ComposeJobResult(const JobFacts& facts);

// A clear-signed text whose signature could not be checked (the signer's key is not here) is left
// on the clipboard as it was: nothing was verified, so nothing replaces it.
bool KeepsClipboard(const JobFacts& facts);

// The sentence for one signature: its verdict and, for a good one by a key nobody the user trusts
// has certified, the caveat with the fingerprint to compare.
std::string SignatureText(const SignatureCheck& s);

// True when the text begins a clear-signed message somewhere ("-----BEGIN PGP SIGNED MESSAGE-----"
// at the start of a line).
bool HoldsClearSignedMessage(const std::string& text);

// The job's own name for an encryption with these options: "Encrypt and sign", "Encrypt", "Sign",
// and what the clipboard then holds.
struct EncryptWords {
    std::string job, clipboardHolds;
};
EncryptWords EncryptJobWords(bool encrypt, bool sign, bool detached);

// Marks the entries of List1 whose keys the listings reported as unable to receive: one text per
// entry of l.listEntries, empty for a key that can receive.
// The entry text stays as the listing made it.
void MarkCannotReceive(const std::vector<ReportedKey>& cannotReceive, KeyLists& l);

// Marks the entries of both lists whose keys the public listing reported as weak (an own key is in
// both rings): pgp's words per entry of l.listEntries and l.comboEntries, empty for a key that is not.
void MarkWeakKeys(const std::vector<ReportedKey>& weak, KeyLists& l);

// The identifier as the listing shows it (of `listed`) of the key pgp reported as `reported`; empty
// when none of them is that key.
std::string ListedKeyId(const std::vector<KeyRecord>& listed, const std::string& reported);

// The result lines of a move to a new key: the new key, the steps done, declined, skipped and failed,
// the files written and what to send to whom. Empty when the reports hold no step.
std::vector<std::string> MigrationLines(const JobReports& reports, bool userKeyMoved);

}  // namespace vurd
