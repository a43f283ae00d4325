#include "operations/job_result.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "keys/key_lists.h"
#include "keys/listing.h"

namespace vurd {
namespace {

std::string_view NextWord(std::string_view& rest) {
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

bool IsHex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// "0x" and hex digits, as pgp shows a key ID.
bool IsKeyId(std::string_view word) {
    return word.size() > 2 && word.substr(0, 2) == "0x" && word.size() <= 2 + 16 && IsHex(word.substr(2));
}

bool IsDate(std::string_view w) {
    if (w.size() != 10 || w[4] != '-' || w[7] != '-') return false;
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
    if (s.verdict != SignatureCheck::Verdict::kNoKey) s.userId = rest;
    return s;
}

std::optional<ReportedKey> ReadKey(std::string_view rest, bool needText) {
    const std::string_view keyId = NextWord(rest);
    if (!IsKeyId(keyId) || (needText && rest.empty())) return std::nullopt;
    return ReportedKey{std::string(keyId), std::string(rest)};
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// "key 0x1234ABCD \"Ann <ann@example.org>\"", or "key 0x1234ABCD (not in your key rings)".
std::string KeyWithUser(const ReportedKey& k) {
    return "key " + k.keyId + (k.text.empty() ? " (not in your key rings)" : " " + Quoted(k.text));
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

std::string SignatureLine(const SignatureCheck& s) {
    const std::string made = ", made " + s.date;
    switch (s.verdict) {
        case SignatureCheck::Verdict::kGood:
            return "Good signature from " + Quoted(s.userId) + ", key " + s.keyId + made + ".";
        case SignatureCheck::Verdict::kBad:
            return "Bad signature" + (s.userId.empty() ? "" : " from " + Quoted(s.userId)) + ", key " +
                   s.keyId + made + ": the text is not what was signed.";
        case SignatureCheck::Verdict::kNoKey:
            break;
    }
    return "Signature by key " + s.keyId + made +
           ", not checked: the signer's key is not in your public key ring.";
}

// A file that the job made for its own use (the clipboard's output, an extracted key on its way).
bool IsJobFile(const std::string& file, const std::string& tempDir) {
    if (tempDir.empty() || file.size() <= tempDir.size() + 1) return false;
    if (file.compare(0, tempDir.size(), tempDir) != 0 || file[tempDir.size()] != '/') return false;
    const std::string name = file.substr(tempDir.size() + 1);
    return name.find('/') == std::string::npos && name.compare(0, 4, "vurd") == 0;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The same key: the listing's identifier is the reported one's last digits.
bool SameKey(const std::string& listed, const std::string& reported) {
    if (listed.empty()) return false;
    const std::string r = Upper(reported.substr(0, 2) == "0x" ? reported.substr(2) : reported);
    const std::string l = Upper(listed);
    return r.size() >= l.size() && r.compare(r.size() - l.size(), l.size(), l) == 0;
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool WritesAFile(std::string_view step) {
    return IsOneOf(step, {"statement", "export", "revocation"});
}

// Which step of the move wrote which files. pgp may report its files before or after the step that
// wrote them: a step done that writes files takes the `wrote` lines since the step before it, or else
// those after it, up to the next step.
struct MigrationFiles {
    std::vector<std::string> unclaimed;  // the files written since the last step
    std::optional<std::size_t> waiting;  // a step done still without its files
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
        const std::string_view state = rest;
        if (!IsOneOf(step,
                     {"newkey", "certify-new", "certify-old", "statement", "export", "send", "revocation"}) ||
            !IsOneOf(state, {"done", "failed", "declined", "skipped"}))
            return;
        MigrationStep m{std::string(step), std::string(state), {}};
        files.waiting.reset();
        if (state == "done" && WritesAFile(step)) {
            m.files = std::exchange(files.unclaimed, {});
            if (m.files.empty()) files.waiting = r.migration.size();
        }
        files.unclaimed.clear();
        r.migration.push_back(std::move(m));
    }
}

// The key the move to a new key made: named as the new key, not again as added.
bool IsNewKey(const JobReports& reports, const std::string& keyId) {
    return std::any_of(reports.newKeys.begin(), reports.newKeys.end(),
                       [&](const NewKeyReport& k) { return k.keyId == keyId; });
}

// The weaknesses in words, joined by "; ".
std::string WeaknessList(const std::string& words) {
    std::string out;
    for (const std::string& w : WeaknessTexts(words)) out += (out.empty() ? "" : "; ") + w;
    return out;
}

bool IsMigrationFile(const JobReports& reports, const std::string& file) {
    return std::any_of(reports.migration.begin(), reports.migration.end(), [&](const MigrationStep& m) {
        return std::find(m.files.begin(), m.files.end(), file) != m.files.end();
    });
}

// What a step of the move to a new key does, as the object of "Done:", "Declined:", ...
std::string StepWords(const std::string& step) {
    if (step == "newkey") return "making the new key";
    if (step == "certify-new") return "certifying the new key with the old one";
    if (step == "certify-old") return "certifying the old key with the new one";
    if (step == "statement") return "writing the signed transition statement";
    if (step == "export") return "exporting the new key";
    if (step == "send") return "sending the new key to the key server";
    return "making a revocation of the old key (\"superseded\")";
}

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
    for (const auto& [step, heading] : kinds)
        if (const MigrationStep* m = FindStep(reports, step); m && !m->files.empty())
            lines.push_back(heading + Joined(m->files) + ".");
    if (StepDone(reports, "statement") || StepDone(reports, "export"))
        lines.push_back(
            "Send the transition statement and the new key to your correspondents: with the old key they can "
            "check that the new one is yours.");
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

std::vector<std::string> MigrationLines(const JobReports& reports, bool userKeyMoved) {
    std::vector<std::string> lines;
    for (const NewKeyReport& k : reports.newKeys)
        lines.push_back("New key: key " + k.keyId + (k.userId.empty() ? "" : " " + Quoted(k.userId)) +
                        ", fingerprint " + k.fingerprint + ".");
    if (userKeyMoved) lines.push_back("It is now your user key (Encryptor / Signer / User).");
    if (reports.migration.empty()) return lines;
    StepLines(reports, lines);
    MigrationAdvice(reports, lines);
    return lines;
}

JobReports ReadJobReports(const BatchOutcome& outcome) {
    JobReports r;
    for (const BatchRun& run : outcome.runs) {
        MigrationFiles files;
        for (const std::string& report : run.reports) {
            std::string_view rest = report;
            const std::string_view word = NextWord(rest);
            if (word == "signature") {
                if (auto s = ReadSignature(rest)) r.signatures.push_back(*s);
            } else if (word == "wrote" || word == "kept") {
                if (!rest.empty()) (word == "wrote" ? r.wrote : r.kept).emplace_back(rest);
            } else if (word == "recipient" || word == "keyadded" || word == "keyfound") {
                if (auto k = ReadKey(rest, false))
                    (word == "recipient"  ? r.recipients
                     : word == "keyadded" ? r.added
                                          : r.found)
                        .push_back(*k);
            } else if (word == "refused" || word == "noencrypt" || word == "weak") {
                if (auto k = ReadKey(rest, true))
                    (word == "refused" ? r.refused : word == "weak" ? r.weak : r.cannotReceive).push_back(*k);
            } else {
                ReadMigrationReport(word, rest, files, r);
            }
            if (word == "wrote" && !rest.empty()) files.wrote(std::string(rest), r);
        }
    }
    return r;
}

std::string CannotReceiveReason(const std::string& reason) {
    if (reason == "no-encryption-key") return "it has no encryption key";
    if (reason == "expired") return "it has expired";
    if (reason == "revoked") return "it is revoked";
    if (reason == "disabled") return "it is disabled";
    return reason;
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

JobResult ComposeJobResult(const JobFacts& facts) {
    JobResult result;
    const std::string job = facts.job.empty() ? "The job" : facts.job;
    auto& lines = result.lines;
    if (!facts.outcome) {
        result.state = JobResult::State::kUnknown;
        result.headline = job + ": ended.";
        lines.push_back("What it came to is not known: its batch interpreter wrote no outcome.");
    } else if (!facts.outcome->finished) {
        result.state = JobResult::State::kCutOff;
        result.headline = job + ": ended before it finished.";
        lines.push_back("The job was ended before it finished (its console window was closed).");
    } else if (!facts.outcome->failures.empty()) {
        result.state = JobResult::State::kFailed;
        result.headline = job + ": failed.";
    } else {
        result.state = JobResult::State::kDone;
        result.headline = job + ": done.";
    }
    if (facts.outcome) {
        for (const BatchFailure& f : facts.outcome->failures)
            lines.push_back("Failed: " + FailureText(f) + ".");
        const JobReports reports = ReadJobReports(*facts.outcome);
        for (const SignatureCheck& s : reports.signatures) {
            lines.push_back(SignatureLine(s));
            if (s.verdict == SignatureCheck::Verdict::kNoKey) result.unknownSigners.push_back(s.keyId);
        }
        if (!reports.recipients.empty()) {
            std::vector<std::string> keys;
            for (const ReportedKey& k : reports.recipients) keys.push_back(KeyWithUser(k));
            lines.push_back("The message is for " + Joined(keys) + "; none of your secret keys can read it.");
        }
        for (const ReportedKey& k : reports.refused)
            lines.push_back("Not encrypted: key " + k.keyId +
                            " cannot receive encrypted messages: " + CannotReceiveReason(k.text) + ".");
        for (const ReportedKey& k : reports.added)
            if (!IsNewKey(reports, k.keyId))
                lines.push_back("Added to your key ring: " + KeyWithUser(k) + ".");
        for (const ReportedKey& k : reports.found) lines.push_back("Found: " + KeyWithUser(k) + ".");
        const std::vector<std::string> migration = MigrationLines(reports, facts.userKeyMoved);
        lines.insert(lines.end(), migration.begin(), migration.end());
        for (const std::string& f : reports.wrote)
            if (!IsJobFile(f, facts.tempDir) && !IsMigrationFile(reports, f))
                lines.push_back("Wrote " + f + ".");
        for (const std::string& f : reports.kept)
            if (!IsJobFile(f, facts.tempDir)) lines.push_back("Kept " + f + " as it was.");
    }
    for (const ReportedKey& k : facts.weakRecipients)
        if (const std::string weak = WeaknessList(k.text); !weak.empty())
            lines.push_back("Recipient key " + k.keyId + " is weak: " + weak + ".");
    if (facts.clipboard == ClipboardFate::kReplaced)
        lines.push_back("The clipboard holds " +
                        (facts.clipboardHolds.empty() ? "the job's output" : facts.clipboardHolds) + ".");
    if (facts.clipboard == ClipboardFate::kKept) lines.push_back("The clipboard was kept as it was.");
    if (facts.refresh && result.state == JobResult::State::kCutOff)
        lines.push_back(
            "Neither key listing was read (not the secret keys, not the public keys): both lists show what "
            "they "
            "showed before.");
    return result;
}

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
    std::vector<std::string> marks(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == placeholder) continue;
        const std::string id = KeyIdOfEntry(entries[i]);
        for (const ReportedKey& k : weak)
            if (SameKey(id, k.keyId)) marks[i] = k.text;
    }
    return marks;
}

}  // namespace

void MarkWeakKeys(const std::vector<ReportedKey>& weak, KeyLists& l) {
    l.listWeak = WeakMarks(weak, l.listEntries, kNoPublicKeys);
    l.comboWeak = WeakMarks(weak, l.comboEntries, kNoSecretKeys);
}

std::string ListedKeyId(const std::vector<KeyRecord>& listed, const std::string& reported) {
    for (const KeyRecord& r : listed)
        if (SameKey(r.keyid, reported)) return r.keyid;
    return {};
}

void MarkCannotReceive(const std::vector<ReportedKey>& cannotReceive, KeyLists& l) {
    l.listCannotReceive.assign(l.listEntries.size(), std::string());
    l.listNotes.resize(l.listEntries.size());
    for (std::size_t i = 0; i < l.listEntries.size(); ++i) {
        const std::string id = KeyIdOfEntry(l.listEntries[i]);
        l.listNotes[i].revoked = false;
        for (const ReportedKey& k : cannotReceive) {
            if (!SameKey(id, k.keyId)) continue;
            l.listCannotReceive[i] = CannotReceiveReason(k.text);
            l.listNotes[i].revoked = k.text == "revoked";
        }
    }
}

}  // namespace vurd
