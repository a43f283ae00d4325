/*
 * Turns what pgp and its batch interpreter reported about a finished job into text for the user.
 * ReadJobReports splits the report lines of the batch runs into typed lists, dropping lines that
 * are not well formed. ComposeJobResult first settles the job's state and headline, then appends
 * the detail lines in a fixed order, and some of these depend on that state and on what earlier
 * helpers have stored in the result. The last part matches key IDs from the reports with the
 * entries of the key lists, to mark weak keys and keys that cannot receive encrypted messages.
 */
#include "operations/job_result.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "keys/key_lists.h"
#include "keys/listing.h"

namespace vurd {
namespace {

// The move to a new key's part of a result (defined below, with its reading).
bool IsNewKey(const JobReports& reports, const std::string& keyId);
// Declared here because FileLines, further up than its definition, must leave out the files that
// the move's own lines name.
bool IsMigrationFile(const JobReports& reports, const std::string& file);
std::string WeaknessList(const std::string& words);

// Cuts at one blank and moves `rest` past it; two blanks in a row therefore yield an empty word,
// which the readers' own checks then judge. Without a blank the whole remainder is the word and
// `rest` becomes empty. What is left after the fixed words keeps its blanks, so a user ID or path
// can be the last field of a report.
std::string_view NextWord(std::string_view& rest) {
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

// "0x" and hex digits, as pgp shows a key ID.
bool IsKeyId(std::string_view word) {
    // One to sixteen digits are accepted; a bare "0x" fails on its size, and so does an ID without
    // the prefix. The prefix must be a lowercase "0x" here, while WithoutPrefix also removes "0X".
    return word.size() > 2 && word.substr(0, 2) == "0x" && word.size() <= 2 + 16 && IsHex(word.substr(2));
}

// Checks the form YYYY-MM-DD, not the calendar: "2024-13-40" passes. The size test comes first
// because the fixed positions 4 and 7 are read right after it.
bool IsDate(std::string_view w) {
    if (w.size() != 10 || w[4] != '-' || w[7] != '-') return false;
    // The eight positions other than the two hyphens.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(w[i]))) return false;
    return true;
}

std::optional<SignatureCheck> ReadSignature(std::string_view rest) {
    SignatureCheck s;
    const std::string_view verdict = NextWord(rest);
    if (verdict == "good")
        s.verdict = SignatureCheck::Verdict::kGood;
    else if (verdict == "bad")
        s.verdict = SignatureCheck::Verdict::kBad;
    else if (verdict == "nokey")
        s.verdict = SignatureCheck::Verdict::kNoKey;
    else
        return std::nullopt;
    const std::string_view keyId = NextWord(rest);
    const std::string_view date = NextWord(rest);
    if (!IsKeyId(keyId) || !IsDate(date)) return std::nullopt;
    s.keyId = keyId;
    s.date = date;
    // The user ID is all that remains, blanks included. With "nokey" the signer's key is not at
    // hand, so any text there is not taken as a name.
    if (s.verdict != SignatureCheck::Verdict::kNoKey) s.userId = rest;
    return s;
}

// `needText` is for reports that mean nothing without their text, such as why a key was refused;
// otherwise a missing text is accepted and stays empty, which KeyWithUser words as a key not in
// the rings.
std::optional<ReportedKey> ReadKey(std::string_view rest, bool needText) {
    const std::string_view keyId = NextWord(rest);
    if (!IsKeyId(keyId) || (needText && rest.empty())) return std::nullopt;
    return ReportedKey{std::string(keyId), std::string(rest)};
}

// 40 hex digits, or 32 for the shorter fingerprints of old keys. The exact length is what lets
// ReadFoundKey tell a fingerprint from the first word of a user ID.
bool IsFingerprint(std::string_view w) {
    return (w.size() == 40 || w.size() == 32) && IsHex(w);
}

// "keyfound KEYID FINGERPRINT USERID", or the older "keyfound KEYID USERID".
std::optional<ReportedKey> ReadFoundKey(std::string_view rest) {
    // The text is optional, so a found key with nothing but its ID still counts.
    auto k = ReadKey(rest, false);
    if (!k) return std::nullopt;
    // A view into k->text, not a copy: `tail` and `first` hold only until k->text is assigned.
    std::string_view tail = k->text;
    const std::string_view first = NextWord(tail);
    if (IsFingerprint(first)) {
        // Copied before the next line overwrites k->text, the string that `first` points into.
        k->fingerprint = first;
        k->text = tail;
    }
    return k;
}

// An unknown word gives nullopt, not kNone: "nobody certified this key" is a statement of its own
// and must not stand in for a word that was not understood.
std::optional<SignatureCheck::Validity> ReadValidity(std::string_view w) {
    using V = SignatureCheck::Validity;
    if (w == "none") return V::kNone;
    if (w == "marginal") return V::kMarginal;
    if (w == "full") return V::kFull;
    if (w == "ultimate") return V::kUltimate;
    return std::nullopt;
}

// "signer KEYID VALIDITY FINGERPRINT": said of the signature just before it, by the same key.
void ReadSigner(std::string_view rest, std::vector<SignatureCheck>& signatures) {
    const std::string_view keyId = NextWord(rest);
    const auto validity = ReadValidity(NextWord(rest));
    const std::string_view fingerprint = NextWord(rest);
    // All fields are checked before the signature is touched, so a malformed line changes nothing.
    // The empty test must also come before back().
    if (signatures.empty() || !validity || !IsFingerprint(fingerprint)) return;
    SignatureCheck& s = signatures.back();
    // The IDs are compared as text, without SameKeyId, so a line with another key's ID, or with
    // another spelling of the same one, is ignored. A signature whose key is missing has no
    // validity to record.
    if (s.verdict == SignatureCheck::Verdict::kNoKey || s.keyId != keyId) return;
    s.validity = *validity;
    s.fingerprint = fingerprint;
}

// The first word is the code, the rest pgp's message. The message may be empty and the code
// unknown; FailureReasonText copes with both.
std::optional<FailureReason> ReadFailure(std::string_view rest) {
    const std::string_view code = NextWord(rest);
    if (code.empty()) return std::nullopt;
    return FailureReason{std::string(code), std::string(rest)};
}

// Empty parts are left out: "new,,userids=2" gives "new" and "userids=2".
std::vector<std::string> SplitCommas(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        // When no comma is left, `comma` is npos and substr takes the whole remainder as the last
        // part.
        if (comma != 0) parts.emplace_back(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return parts;
}

// Reads "KEYID CHANGE[,CHANGE...] USERID", for example "0x1234ABCD signatures=2,expiry=never Ann".
// The changes must not contain blanks, since the first blank ends them; the user ID may be
// missing.
std::optional<KeyChange> ReadKeyChange(std::string_view rest) {
    const std::string_view keyId = NextWord(rest);
    const std::string_view changes = NextWord(rest);
    if (!IsKeyId(keyId) || changes.empty()) return std::nullopt;
    return KeyChange{std::string(keyId), SplitCommas(changes), std::string(rest)};
}

// Takes digits alone: an empty word, a sign or any other character gives nullopt rather than a
// partial number.
std::optional<long> Count(std::string_view w) {
    if (w.empty() || w.size() > 12) return std::nullopt;
    long n = 0;
    for (char c : w) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<KeyCounts> ReadKeyCounts(std::string_view rest) {
    // The three are initialised from left to right, so the words are taken in the order changed,
    // unchanged, missing. As arguments of a single function call their order would not be fixed.
    const auto c = Count(NextWord(rest)), u = Count(NextWord(rest)), m = Count(NextWord(rest));
    if (!c || !u || !m) return std::nullopt;
    return KeyCounts{*c, *u, *m};
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Needed before IDs are compared or shortened, so that "0x" is not counted among the digits.
std::string WithoutPrefix(const std::string& keyId) {
    return keyId.compare(0, 2, "0x") == 0 || keyId.compare(0, 2, "0X") == 0 ? keyId.substr(2) : keyId;
}

// "key 34ABCD \"Ann <ann@example.org>\"", or "key 34ABCD (not in your key rings)".
std::string KeyWithUser(const ReportedKey& k) {
    // An empty text means pgp reported no user ID for the key.
    return "key " + ListedKeyId(k.keyId) +
           (k.text.empty() ? " (not in your key rings)" : " " + Quoted(k.text));
}

// Joins as in a sentence: one part stands alone, two give "a and b", three give "a, b and c". No
// parts give an empty string.
std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

std::string Trimmed(std::string s) {
    // Quote marks count as blanks, so a name written as "Alice Example" in quotes loses them
    // before its first word is taken.
    const auto blank = [](char c) { return c == ' ' || c == '"' || c == '\''; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    while (!s.empty() && blank(s.front())) s.erase(0, 1);
    return s;
}

// What a user ID calls its owner: the first word of the name before the address ("Alice" of
// "Alice Example <alice@example.org>"), else the address; empty when there is neither.
std::string OwnerName(const std::string& userId) {
    // Without a '<', find gives npos and the whole user ID counts as the name.
    std::string name = Trimmed(userId.substr(0, userId.find('<')));
    if (name.empty()) {
        // If there is no '<', the search for '>' starts at npos and finds nothing either, so
        // `name` stays empty.
        const std::size_t open = userId.find('<'), close = userId.find('>', open);
        if (open != std::string::npos && close != std::string::npos)
            name = userId.substr(open + 1, close - open - 1);
    }
    name = Trimmed(name);
    return name.substr(0, name.find(' '));
}

// For a good signature by a key that is not fully valid: why it may not be its owner's, and what to do.
std::string Caveat(const SignatureCheck& s) {
    // The whole user ID was shown earlier in the sentence, so a short name is enough here; without
    // one the text falls back to "the signer".
    const std::string owner = OwnerName(s.userId);
    const std::string whose = owner.empty() ? "the signer's" : owner + "'s";
    const std::string who = owner.empty() ? "the signer" : owner;
    const std::string fingerprint = GroupedFingerprint(s.fingerprint);
    // Of the validities, kNone alone gets this wording; the return below serves whatever else
    // comes, so callers must ask NeedsCaveat first, which lets through just kNone and kMarginal.
    if (s.validity == SignatureCheck::Validity::kNone)
        return " \u2014 but nobody you trust has certified this key, so it may not be " + whose +
               ": compare its fingerprint " + fingerprint + " with " + who + ", then sign it.";
    return " \u2014 but only keys you trust in part have certified this key, so it is not yet sure to be " +
           whose + ": compare its fingerprint " + fingerprint + " with " + who + " to be sure.";
}

// Full and ultimate validity need no warning. A bad or unchecked signature gets none either,
// because its own text already says that it proves nothing.
bool NeedsCaveat(const SignatureCheck& s) {
    return s.verdict == SignatureCheck::Verdict::kGood && (s.validity == SignatureCheck::Validity::kNone ||
                                                           s.validity == SignatureCheck::Validity::kMarginal);
}

// A file that the job made for its own use (the clipboard's output, an extracted key on its way).
bool IsJobFile(const std::string& file, const std::string& tempDir) {
    // The file must be longer than the directory plus a slash. That also makes the access to
    // file[tempDir.size()] below valid.
    if (tempDir.empty() || file.size() <= tempDir.size() + 1) return false;
    if (file.compare(0, tempDir.size(), tempDir) != 0 || file[tempDir.size()] != '/') return false;
    // The file must lie directly in the directory and its name begin with "vurd". With "/tmp/j" as
    // the directory, "/tmp/j/vurd1.tmp" is a job file; "/tmp/j/sub/vurd1.tmp" and
    // "/tmp/j/notes.txt" are not, and are told to the user by name.
    const std::string name = file.substr(tempDir.size() + 1);
    return name.find('/') == std::string::npos && name.compare(0, 4, "vurd") == 0;
}

// The user never chose these names, so messages say what the file holds instead. A name other than
// these two gets a general phrase.
std::string JobFileWords(const std::string& name) {
    if (name == "vurd1.tmp") return "the clipboard text";
    if (name == "vurd2.tmp") return "the clipboard's new text";
    return "the job's temporary file";
}

// The characters that can continue a job file's name in running text; UserFileWords stops at the
// first other one, such as a blank, quote or colon. The full stop is among them because of ".tmp".
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// Makes a sentence of pgp's bare message: "cannot open the file" becomes "Cannot open the file.".
// Only a to z are raised, so a first byte of a UTF-8 character stays as it is, and a message that
// already ends in a full stop gets no second one.
std::string Sentence(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) return "pgp gave no reason.";
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (text.back() != '.') text += '.';
    return text;
}

// The count comes as text because ChangeWords takes it straight from the report; "1" is the one
// value that gets the singular.
std::string Counted(const std::string& n, const std::string& what) {
    return n + " " + what + (n == "1" ? "" : "s");
}

// "signatures=2" becomes "2 new signatures", "expiry=never" becomes "no longer expires" and
// "expiry=2030-01-01" becomes "expires 2030-01-01". A name not listed here is shown as pgp wrote
// it, so a new kind of change still reaches the user.
std::string ChangeWords(const std::string& change) {
    const std::size_t equals = change.find('=');
    const std::string name = change.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : change.substr(equals + 1);
    if (name == "signatures") return Counted(value, "new signature");
    if (name == "subkeys") return Counted(value, "new subkey");
    if (name == "userids") return Counted(value, "new user ID");
    if (name == "expiry") return value == "never" ? "no longer expires" : "expires " + value;
    return change;
}

bool IsNew(const KeyChange& k) {
    return std::find(k.changes.begin(), k.changes.end(), "new") != k.changes.end();
}

// Looks through all found keys, not just the entry being shown: when a key is reported twice, once
// with its fingerprint and once without, both lines get it. Returns an empty string if no report
// has one.
std::string FingerprintOf(const std::string& keyId, const JobReports& r) {
    for (const ReportedKey& k : r.found)
        if (k.keyId == keyId && !k.fingerprint.empty()) return GroupedFingerprint(k.fingerprint);
    return "";
}

bool NamedByChange(const std::string& keyId, const JobReports& r) {
    // Uses SameKeyId, since the two reports may give the ID at different lengths.
    return std::any_of(r.changed.begin(), r.changed.end(),
                       [&](const KeyChange& k) { return SameKeyId(k.keyId, keyId); });
}

// Every failure of the job is the user's "no" to overwriting an existing output.
bool OnlyDeclined(const JobReports& r) {
    // The empty test matters: all_of is true for an empty list, and a failure without a stated
    // reason would otherwise be told as the user's choice.
    return !r.failed.empty() && std::all_of(r.failed.begin(), r.failed.end(), [](const FailureReason& f) {
        return f.code == "not-overwritten";
    });
}

// The order of the tests decides. A job that was cut off counts as cut off even if a command had
// already failed, and a refusal to overwrite is separated from real failures before kFailed is
// set. `reports` must be filled whenever facts.outcome is, because the third test dereferences it.
void SetState(const JobFacts& facts, const std::optional<JobReports>& reports, JobResult& result) {
    using S = JobResult::State;
    const std::string job = facts.job.empty() ? "The job" : facts.job;
    if (!facts.outcome) {
        result.state = S::kUnknown;
        result.headline = job + ": ended.";
        result.lines.push_back("What it came to is not known: its batch interpreter wrote no outcome.");
    } else if (!facts.outcome->finished) {
        result.state = S::kCutOff;
        result.headline = job + ": ended before it finished.";
        result.lines.push_back("The job was ended before it finished (its console window was closed).");
    } else if (!facts.outcome->failures.empty() && OnlyDeclined(*reports)) {
        result.state = S::kDeclined;
        // The headline has room for one file, the first that was kept; FileLines adds no "Kept"
        // lines in this state.
        const std::string kept =
            reports->kept.empty() ? "the existing file" : UserFileWords(reports->kept.front(), facts.tempDir);
        result.headline = job + ": not done \u2014 you chose to keep " + kept + ".";
    } else if (!facts.outcome->failures.empty()) {
        result.state = S::kFailed;
        result.headline = job + ": failed.";
    } else {
        result.state = S::kDone;
        result.headline = job + ": done.";
    }
}

// Only meaningful when `recipients` is not empty; OutcomeLines and ReasonLines both check that
// before calling.
std::string RecipientsLine(const JobReports& r) {
    std::vector<std::string> keys;
    for (const ReportedKey& k : r.recipients) keys.push_back(KeyWithUser(k));
    return "The message is for " + Joined(keys) + "; none of your secret keys can read it.";
}

// pgp's reasons first; the recipients of a message none of the user's keys can read are its reason.
void ReasonLines(const JobReports& r, const std::string& tempDir, JobResult& result, bool& recipientsTold) {
    for (const FailureReason& f : r.failed) {
        // Said elsewhere: by the headline of a declined job, else by the "Kept ... as it was"
        // lines.
        if (f.code == "not-overwritten") continue;
        // The recipients explain more than the bare reason does, so their line replaces it. The
        // flag keeps it to one line when several commands fail for the same reason, and tells
        // OutcomeLines not to add it again.
        if (f.code == "no-secret-key" && !r.recipients.empty()) {
            if (!recipientsTold) result.lines.push_back(RecipientsLine(r));
            recipientsTold = true;
            continue;
        }
        result.lines.push_back(FailureReasonText(f, tempDir));
    }
}

// Besides the lines, this collects the keys that callers can act on. Mind the two forms:
// unknownSigners holds the ID as pgp reported it, uncertifiedSigners the shortened form of the
// lists.
void SignatureLines(const JobReports& r, JobResult& result) {
    for (const SignatureCheck& s : r.signatures) {
        result.lines.push_back(SignatureText(s));
        if (s.verdict == SignatureCheck::Verdict::kNoKey) result.unknownSigners.push_back(s.keyId);
        if (NeedsCaveat(s)) result.uncertifiedSigners.push_back(ListedKeyId(s.keyId));
    }
}

void KeyChangeLines(const JobReports& r, JobResult& result) {
    for (const KeyChange& k : r.changed) {
        // For a new key the other changes are not told, since everything about it is new to the
        // ring.
        if (IsNew(k)) {
            result.lines.push_back("Added to your key ring: " + NamedKey(k.keyId, k.userId) + ".");
            result.newKeys.push_back(k.keyId);
            continue;
        }
        std::vector<std::string> words;
        for (const std::string& c : k.changes) words.push_back(ChangeWords(c));
        const std::string key = NamedKey(k.keyId, k.userId);
        // NamedKey begins with a lowercase "key", which is raised here to open the line: Key
        // 34ABCD "Ann": 2 new signatures and expires 2030-01-01.
        result.lines.push_back(UpperChar(key[0]) + key.substr(1) + ": " + Joined(words) + ".");
    }
    // Without pgp's word on what changed, a key that -ka took is told as added, except in a refresh.
    for (const ReportedKey& k : r.added) {
        // Three reasons to skip: a "keychanged" line has told of this key already, the counts show
        // that this was a refresh, or the key is the one made by the move and has its own line.
        if (NamedByChange(k.keyId, r) || r.counts || IsNewKey(r, k.keyId)) continue;
        result.lines.push_back("Added to your key ring: " + KeyWithUser(k) + ".");
        result.newKeys.push_back(k.keyId);
    }
    if (r.counts)
        result.lines.push_back(Counted(std::to_string(r.counts->changed), "key") + " changed, " +
                               std::to_string(r.counts->unchanged) + " unchanged, " +
                               std::to_string(r.counts->missing) + " not on the key server.");
}

void KeyLines(const JobFacts& facts, const JobReports& r, JobResult& result) {
    for (const ReportedKey& k : r.refused)
        result.lines.push_back("Not encrypted: key " + ListedKeyId(k.keyId) +
                               " cannot receive encrypted messages: " + CannotReceiveReason(k.text) + ".");
    for (const ReportedKey& k : r.found) {
        // Asked by ID instead of read from `k`, so that the fingerprint may come from another
        // report of the same key.
        const std::string fingerprint = FingerprintOf(k.keyId, r);
        result.lines.push_back("Found: " + NamedKey(k.keyId, k.text) +
                               (fingerprint.empty() ? "" : ", fingerprint " + fingerprint) + ".");
    }
    KeyChangeLines(r, result);
    // Must follow KeyChangeLines, which fills result.newKeys. Found keys with no change are worth
    // a remark only after success; after a failure the reasons already say why nothing came in.
    // facts.outcome is set here, as this runs only when there are reports.
    if (!r.found.empty() && result.newKeys.empty() && r.changed.empty() && facts.outcome->succeeded())
        result.lines.push_back("Nothing was added to your key ring.");
}

void FileLines(const JobFacts& facts, const JobReports& r, JobResult& result) {
    // The job's own files mean nothing to the user, and the files of the move are named with their
    // purpose by MigrationAdvice.
    for (const std::string& f : r.wrote)
        if (!IsJobFile(f, facts.tempDir) && !IsMigrationFile(r, f))
            result.lines.push_back("Wrote " + f + ".");
    if (result.state == JobResult::State::kDeclined) return;  // the headline names the file kept
    for (const std::string& f : r.kept)
        if (!IsJobFile(f, facts.tempDir)) result.lines.push_back("Kept " + f + " as it was.");
}

// Fixes the order of the details: reasons, signatures, recipients, keys, the move to a new key,
// files, and last the caller's lines for a job that was done. Needs result.state, so SetState must
// have run.
void OutcomeLines(const JobFacts& facts, const JobReports& r, JobResult& result) {
    bool recipientsTold = false;
    ReasonLines(r, facts.tempDir, result, recipientsTold);
    SignatureLines(r, result);
    // Reached when the recipients were reported but no "no-secret-key" failure has brought up
    // their line.
    if (!r.recipients.empty() && !recipientsTold) result.lines.push_back(RecipientsLine(r));
    KeyLines(facts, r, result);
    const std::vector<std::string> migration = MigrationLines(r, facts.userKeyMoved);
    result.lines.insert(result.lines.end(), migration.begin(), migration.end());
    FileLines(facts, r, result);
    if (result.state == JobResult::State::kDone)
        result.lines.insert(result.lines.end(), facts.doneLines.begin(), facts.doneLines.end());
}

void ClipboardLines(const JobFacts& facts, JobResult& result) {
    if (facts.clipboard == ClipboardFate::kReplaced)
        result.lines.push_back("The clipboard holds " +
                               (facts.clipboardHolds.empty() ? "the job's output" : facts.clipboardHolds) +
                               ".");
    // A fate other than kReplaced and kKept adds no line.
    if (facts.clipboard != ClipboardFate::kKept) return;
    // A job that succeeded and still left the clipboard alone needs a reason; KeepsClipboard tells
    // whether it was a missing signer's key.
    if (result.state == JobResult::State::kDone && KeepsClipboard(facts))
        result.lines.push_back(
            "The clipboard was kept as it was: the signature was not checked, so nothing replaces the signed "
            "text.");
    else
        result.lines.push_back("The clipboard was kept as it was.");
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The steps that may claim "wrote" lines in ReadMigrationReport. A step missing here would leave
// its files to the plain "Wrote" lines.
bool WritesAFile(std::string_view step) {
    return IsOneOf(step, {"statement", "export", "revocation"});
}

// Which step of the move wrote which files. pgp may report its files before or after the step that
// wrote them: a step done that writes files takes the `wrote` lines since the step before it, or else
// those after it, up to the next step.
struct MigrationFiles {
    std::vector<std::string> unclaimed;  // the files written since the last step
    // An index and not a pointer, because r.migration grows and may move its elements.
    std::optional<std::size_t> waiting;  // a step done still without its files
    // A waiting step takes every file that follows, not just the first, until the next step ends
    // the wait. With "migration export done", then "wrote a" and "wrote b", both go to the export.
    void wrote(const std::string& file, JobReports& r) {
        (waiting ? r.migration[*waiting].files : unclaimed).push_back(file);
    }
};

// `newkey KEYID FINGERPRINT USERID` and `migration STEP STATE`.
void ReadMigrationReport(std::string_view word, std::string_view rest, MigrationFiles& files, JobReports& r) {
    if (word == "newkey") {
        const std::string_view keyId = NextWord(rest);
        const std::string_view fingerprint = NextWord(rest);
        if (IsKeyId(keyId) && IsHex(fingerprint))
            r.newKeys.push_back({std::string(keyId), std::string(fingerprint), std::string(rest)});
    } else if (word == "migration") {
        const std::string_view step = NextWord(rest);
        // The state is the whole remainder, so a line with further words after it matches no known
        // state and is ignored.
        const std::string_view state = rest;
        if (!IsOneOf(step,
                     {"newkey", "certify-new", "certify-old", "statement", "export", "send", "revocation"}) ||
            !IsOneOf(state, {"done", "failed", "declined", "skipped"}))
            return;
        MigrationStep m{std::string(step), std::string(state), {}};
        // A recognised step of whatever state ends the previous step's wait; a line rejected above
        // leaves the bookkeeping untouched.
        files.waiting.reset();
        if (state == "done" && WritesAFile(step)) {
            m.files = std::exchange(files.unclaimed, {});
            // The size before push_back is the index that `m` is about to get.
            if (m.files.empty()) files.waiting = r.migration.size();
        }
        // Files written ahead of a step that writes none, or that was not done, belong to no step.
        // Dropped here, they are not credited to a later step and still show as plain "Wrote"
        // lines.
        files.unclaimed.clear();
        r.migration.push_back(std::move(m));
    }
}

// The key the move to a new key made: named as the new key, not again as added.
bool IsNewKey(const JobReports& reports, const std::string& keyId) {
    // Compared as text, without SameKeyId, so both reports must spell the ID alike.
    return std::any_of(reports.newKeys.begin(), reports.newKeys.end(),
                       [&](const NewKeyReport& k) { return k.keyId == keyId; });
}

// The weaknesses in words, joined by "; ".
std::string WeaknessList(const std::string& words) {
    std::string out;
    for (const std::string& w : WeaknessTexts(words)) out += (out.empty() ? "" : "; ") + w;
    return out;
}

// True just for files that a step has claimed, so it gives its final answer only once
// ReadJobReports is through.
bool IsMigrationFile(const JobReports& reports, const std::string& file) {
    return std::any_of(reports.migration.begin(), reports.migration.end(), [&](const MigrationStep& m) {
        return std::find(m.files.begin(), m.files.end(), file) != m.files.end();
    });
}

// What a step of the move to a new key does, as the object of "Done:", "Declined:", ...
std::string StepWords(const std::string& step) {
    // The last return stands for "revocation" without a test. That holds because
    // ReadMigrationReport lets in no step beyond the seven known ones; a step added there needs
    // its words here.
    if (step == "newkey") return "making the new key";
    if (step == "certify-new") return "certifying the new key with the old one";
    if (step == "certify-old") return "certifying the old key with the new one";
    if (step == "statement") return "writing the signed transition statement";
    if (step == "export") return "exporting the new key";
    if (step == "send") return "sending the new key to the key server";
    return "making a revocation of the old key (\"superseded\")";
}

// The first report of a step counts if there are several. Null means that the step was not
// reported at all, which StepDone treats as not done.
const MigrationStep* FindStep(const JobReports& reports, const std::string& step) {
    for (const MigrationStep& m : reports.migration)
        if (m.step == step) return &m;
    return nullptr;
}

bool StepDone(const JobReports& reports, const std::string& step) {
    const MigrationStep* m = FindStep(reports, step);
    return m && m->state == "done";
}

// "Done: ...; Declined: ..." lines, one per state in this order, each naming its steps in order.
void StepLines(const JobReports& reports, std::vector<std::string>& lines) {
    // These are the four states that ReadMigrationReport accepts, so each recorded step appears in
    // exactly one line. A state without steps gets no line.
    const std::pair<const char*, const char*> states[] = {
        {"done", "Done"}, {"declined", "Declined"}, {"skipped", "Skipped"}, {"failed", "Failed"}};
    for (const auto& [state, heading] : states) {
        std::vector<std::string> steps;
        for (const MigrationStep& m : reports.migration)
            if (m.state == state) steps.push_back(StepWords(m.step));
        if (!steps.empty()) lines.push_back(std::string(heading) + ": " + Joined(steps) + ".");
    }
}

// The files written, and what to send to whom.
void MigrationAdvice(const JobReports& reports, std::vector<std::string>& lines) {
    const std::pair<const char*, const char*> kinds[] = {{"statement", "Transition statement: "},
                                                         {"export", "The new key, exported: "},
                                                         {"revocation", "Revocation of the old key: "}};
    // A done step may still have no files, when pgp reported none; then its heading is left out.
    for (const auto& [step, heading] : kinds)
        if (const MigrationStep* m = FindStep(reports, step); m && !m->files.empty())
            lines.push_back(heading + Joined(m->files) + ".");
    if (StepDone(reports, "statement") || StepDone(reports, "export"))
        lines.push_back(
            "Send the transition statement and the new key to your correspondents: with the old key they can "
            "check that the new one is yours.");
    // Silent about the key server when no new key was made, as there was then nothing to send.
    if (StepDone(reports, "send"))
        lines.push_back("The key server has the new key.");
    else if (StepDone(reports, "newkey"))
        lines.push_back("The new key was not sent to the key server.");
    if (StepDone(reports, "newkey"))
        lines.push_back("Keep the old key: messages encrypted to it can only be read with it.");
    if (StepDone(reports, "revocation"))
        lines.push_back(
            "Keep the revocation file until you decide to retire the old key: added to a key ring (Add New), "
            "it "
            "revokes the old key there for good; then send the old key to your correspondents and the key "
            "server.");
}

}  // namespace

// Gives the lines on the move to a new key, and none when the reports do not speak of one and the
// user key did not move.
std::vector<std::string> MigrationLines(const JobReports& reports, bool userKeyMoved) {
    std::vector<std::string> lines;
    for (const NewKeyReport& k : reports.newKeys)
        lines.push_back("New key: key " + ListedKeyId(k.keyId) +
                        (k.userId.empty() ? "" : " " + Quoted(k.userId)) + ", fingerprint " +
                        GroupedFingerprint(k.fingerprint) + ".");
    // "It" refers to the "New key" line just above, so the order of the two matters.
    if (userKeyMoved) lines.push_back("It is now your user key (Encryptor / Signer / User).");
    if (reports.migration.empty()) return lines;
    StepLines(reports, lines);
    MigrationAdvice(reports, lines);
    return lines;
}

// Collects the reports of all runs into one set, in their order. A line with an unknown first
// word, or one that its reader rejects, is skipped without an error, so a pgp that reports more
// than is known here does no harm.
JobReports ReadJobReports(const BatchOutcome& outcome) {
    JobReports r;
    for (const BatchRun& run : outcome.runs) {
        // New for each run, so that a file of one command is not credited to a step of another.
        MigrationFiles files;
        for (const std::string& report : run.reports) {
            std::string_view rest = report;
            const std::string_view word = NextWord(rest);
            if (word == "signature") {
                if (auto s = ReadSignature(rest)) r.signatures.push_back(*s);
            } else if (word == "wrote" || word == "kept") {
                // The path is the whole remainder, not the next word, because file names may
                // contain blanks.
                if (!rest.empty()) (word == "wrote" ? r.wrote : r.kept).emplace_back(rest);
            } else if (word == "recipient" || word == "keyadded") {
                if (auto k = ReadKey(rest, false))
                    (word == "recipient" ? r.recipients : r.added).push_back(*k);
            } else if (word == "keyfound") {
                if (auto k = ReadFoundKey(rest)) r.found.push_back(*k);
            } else if (word == "signer") {
                ReadSigner(rest, r.signatures);
            } else if (word == "failed") {
                if (auto f = ReadFailure(rest)) r.failed.push_back(*f);
            } else if (word == "keychanged") {
                if (auto k = ReadKeyChange(rest)) r.changed.push_back(*k);
            } else if (word == "keycounts") {
                // Not added up: the last valid line of counts replaces an earlier one.
                if (auto c = ReadKeyCounts(rest)) r.counts = *c;
            } else if (word == "refused" || word == "noencrypt" || word == "weak") {
                // These three need their text, which holds the reason or the weaknesses.
                if (auto k = ReadKey(rest, true))
                    (word == "refused" ? r.refused : word == "weak" ? r.weak : r.cannotReceive).push_back(*k);
            } else {
                ReadMigrationReport(word, rest, files, r);
            }
            // Apart from the chain above, so that a written file is entered twice: in r.wrote and
            // in the bookkeeping that ties files to steps of the move.
            if (word == "wrote" && !rest.empty()) files.wrote(std::string(rest), r);
        }
    }
    return r;
}

// Used in the middle of a sentence, hence no capital and no full stop. An unknown reason is passed
// on as pgp gave it.
std::string CannotReceiveReason(const std::string& reason) {
    if (reason == "no-encryption-key") return "it has no encryption key";
    if (reason == "expired") return "it has expired";
    if (reason == "revoked") return "it is revoked";
    if (reason == "disabled") return "it is disabled";
    return reason;
}

// Unlike KeyWithUser, says nothing when the user ID is missing; here that does not mean the key is
// absent from the rings.
std::string NamedKey(const std::string& keyId, const std::string& userId) {
    return "key " + ListedKeyId(keyId) + (userId.empty() ? "" : " " + Quoted(userId));
}

// The last six digits in capitals, as the lists show them: "0x1234abcd" gives "34ABCD". A shorter
// ID is kept whole.
std::string ListedKeyId(const std::string& reportedKeyId) {
    const std::string digits = Upper(WithoutPrefix(reportedKeyId));
    return digits.size() > 6 ? digits.substr(digits.size() - 6) : digits;
}

// Grouped so that it can be compared by eye: 40 digits give ten groups of four, 32 give sixteen
// groups of two, with a double blank at the middle (before digit 20 or 16, counted from 0). Any
// other length is returned unchanged.
std::string GroupedFingerprint(const std::string& hex) {
    if (hex.size() != 40 && hex.size() != 32) return hex;
    const std::size_t group = hex.size() == 40 ? 4 : 2;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += group) {
        if (i > 0) out += i == hex.size() / 2 ? "  " : " ";
        out += Upper(hex.substr(i, group));
    }
    return out;
}

// Compares from the right, as a short key ID is the end of the long one: "0x34ABCD" matches
// "1234abcd". With short IDs two different keys can therefore match.
bool SameKeyId(const std::string& a, const std::string& b) {
    const std::string x = Upper(WithoutPrefix(a)), y = Upper(WithoutPrefix(b));
    // An empty ID would be the end of every other and match them all.
    if (x.empty() || y.empty()) return false;
    const std::string& shorter = x.size() <= y.size() ? x : y;
    const std::string& longer = x.size() <= y.size() ? y : x;
    return longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

// Replaces each path of a job file in the text. With "/tmp/j" as the directory, "cannot write
// /tmp/j/vurd2.tmp." becomes "cannot write the clipboard's new text.": the name is read up to
// "vurd2.tmp.", the last full stop is given back, and copying goes on from there.
std::string UserFileWords(const std::string& text, const std::string& tempDir) {
    if (tempDir.empty()) return text;
    const std::string start = tempDir + "/vurd";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(start, from)) != std::string::npos;) {
        // Starts at the name, just after the slash. As the match guarantees "vurd" there, the loop
        // that takes back full stops halts at its "d" at the latest.
        std::size_t end = at + tempDir.size() + 1;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        while (text[end - 1] == '.') --end;  // a sentence's full stop is not the name's
        out += text.substr(from, at - from) +
               JobFileWords(text.substr(at + tempDir.size() + 1, end - at - tempDir.size() - 1));
        from = end;
    }
    return out + text.substr(from);
}

// A known code gets plain words, with pgp's message in parentheses if there is one. For an unknown
// code the message alone is made a sentence, and the code itself is not shown.
std::string FailureReasonText(const FailureReason& reason, const std::string& tempDir) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"bad-passphrase", "The pass phrase was wrong"},
        {"no-passphrase", "No pass phrase was given"},
        {"no-secret-key", "Your secret key ring holds no secret key for this"},
        {"no-such-key", "The key is not in your key ring"},
        {"keyserver-no-key", "The key server has no such key"},
        {"keyserver-unreachable", "The key server cannot be reached"},
        {"keyserver-tls", "The secure (TLS) connection to the key server failed"},
        {"keyserver-timeout", "The key server did not answer in time"},
        {"keyserver-error", "The key server answered with an error"},
        {"disk-full", "The disk is full"},
        {"damaged-ring", "A key ring is damaged"},
    };
    const std::string message = UserFileWords(reason.message, tempDir);
    for (const auto& [code, words] : kWords)
        if (reason.code == code) return words + (message.empty() ? "." : " (" + message + ").");
    return Sentence(message);
}

std::string SignatureText(const SignatureCheck& s) {
    const std::string made = ", made " + s.date;
    const std::string key = ", key " + ListedKeyId(s.keyId);
    // kNoKey leaves the switch for the return below, so that a value is returned on every path.
    switch (s.verdict) {
        case SignatureCheck::Verdict::kGood:
            // Caveat begins with a dash and ends with its own full stop, so it takes the place of
            // the "." here.
            return "Good signature from " + Quoted(s.userId) + key + made +
                   (NeedsCaveat(s) ? Caveat(s) : ".");
        case SignatureCheck::Verdict::kBad:
            return "Bad signature" + (s.userId.empty() ? "" : " from " + Quoted(s.userId)) + key + made +
                   ": the text is not what was signed.";
        case SignatureCheck::Verdict::kNoKey:
            break;
    }
    return "Signature by key " + ListedKeyId(s.keyId) + made +
           ", not checked: the signer's key is not in your public key ring.";
}

bool HoldsClearSignedMessage(const std::string& text) {
    static const std::string kMarker = "-----BEGIN PGP SIGNED MESSAGE-----";
    // The marker counts only at the start of the text or of a line. One quoted inside a line, or
    // escaped as "- -----BEGIN", has another character before it and is passed over.
    for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + 1))
        if (at == 0 || text[at - 1] == '\n') return true;
    return false;
}

// True when the text was clear-signed and the key of at least one signature is missing: the user
// may want to fetch that key and check the same text again. Without an outcome nothing is known
// and the answer is false.
bool KeepsClipboard(const JobFacts& facts) {
    if (!facts.clearSigned || !facts.outcome) return false;
    const JobReports r = ReadJobReports(*facts.outcome);
    return std::any_of(r.signatures.begin(), r.signatures.end(),
                       [](const SignatureCheck& s) { return s.verdict == SignatureCheck::Verdict::kNoKey; });
}

std::string JobResult::text() const {
    std::string out = headline;
    for (const std::string& l : lines) out += "\n" + l;
    return out;
}

std::string JobResult::body() const {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

// The steps build on each other: the reports are read first, SetState needs them, and the lines
// after it look at result.state.
JobResult ComposeJobResult(const JobFacts& facts) {
    JobResult result;
    std::optional<JobReports> reports;
    if (facts.outcome) reports = ReadJobReports(*facts.outcome);
    SetState(facts, reports, result);
    // Put at the front, ahead of a line that SetState may already have added.
    result.lines.insert(result.lines.begin(), facts.leadLines.begin(), facts.leadLines.end());
    if (reports) OutcomeLines(facts, *reports, result);
    // These come from the caller's facts, not from this job's reports, so they are told even when
    // the outcome is unknown. Words that WeaknessTexts does not turn into text give no line.
    for (const ReportedKey& k : facts.weakRecipients)
        if (const std::string weak = WeaknessList(k.text); !weak.empty())
            result.lines.push_back("Recipient key " + ListedKeyId(k.keyId) + " is weak: " + weak + ".");
    ClipboardLines(facts, result);
    if (facts.refresh && result.state == JobResult::State::kCutOff)
        result.lines.push_back(
            "Neither key listing was read (not the secret keys, not the public keys): both lists show what "
            "they showed before.");
    // The command that failed comes last, with the user's names for the job's own files.
    if (facts.outcome && result.state == JobResult::State::kFailed)
        for (const BatchFailure& f : facts.outcome->failures)
            result.lines.push_back("Failed: " + UserFileWords(FailureText(f), facts.tempDir) + ".");
    return result;
}

// Gives the job's name and the words for what the clipboard then holds. `detached` matters only
// for signing alone; with encryption it is ignored.
EncryptWords EncryptJobWords(bool encrypt, bool sign, bool detached) {
    if (encrypt && sign) return {"Encrypt and sign", "the encrypted and signed text"};
    if (encrypt) return {"Encrypt", "the encrypted text"};
    if (sign && detached) return {"Sign", "the signature"};
    if (sign) return {"Sign", "the signed text"};
    return {"Encrypt", "the text pgp wrote"};
}

namespace {

std::vector<std::string> WeakMarks(const std::vector<ReportedKey>& weak,
                                   const std::vector<std::string>& entries, const char* placeholder) {
    // One mark per entry at the same index, empty when the key is not weak, so the result can be
    // read alongside the entries.
    std::vector<std::string> marks(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The placeholder shown in an empty list names no key.
        if (entries[i] == placeholder) continue;
        const std::string id = KeyIdOfEntry(entries[i]);
        for (const ReportedKey& k : weak)
            if (SameKeyId(id, k.keyId)) marks[i] = k.text;
    }
    return marks;
}

}  // namespace

// Replaces both lists of marks as a whole, so nothing stays from an earlier call. Call it again
// whenever the entries change, or the indexes no longer fit.
void MarkWeakKeys(const std::vector<ReportedKey>& weak, KeyLists& l) {
    l.listWeak = WeakMarks(weak, l.listEntries, kNoPublicKeys);
    l.comboWeak = WeakMarks(weak, l.comboEntries, kNoSecretKeys);
}

// Finds the listing's own spelling of a reported ID, so that the result can be looked up there.
// The first match wins; empty when no listed key matches.
std::string ListedKeyId(const std::vector<KeyRecord>& listed, const std::string& reported) {
    for (const KeyRecord& r : listed)
        if (SameKeyId(r.keyid, reported)) return r.keyid;
    return {};
}

void MarkCannotReceive(const std::vector<ReportedKey>& cannotReceive, KeyLists& l) {
    // Clears the old reasons, while resize keeps the notes that exist, whose other fields belong
    // to someone else; only `revoked` is reset and set here.
    l.listCannotReceive.assign(l.listEntries.size(), std::string());
    l.listNotes.resize(l.listEntries.size());
    for (std::size_t i = 0; i < l.listEntries.size(); ++i) {
        const std::string id = KeyIdOfEntry(l.listEntries[i]);
        l.listNotes[i].revoked = false;
        for (const ReportedKey& k : cannotReceive) {
            if (!SameKeyId(id, k.keyId)) continue;
            // Without a break the last matching report wins, and the reason and the `revoked` note
            // are set together so that they agree.
            l.listCannotReceive[i] = CannotReceiveReason(k.text);
            l.listNotes[i].revoked = k.text == "revoked";
        }
    }
}

}  // namespace vurd
