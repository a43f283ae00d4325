#include "pgp/message_commands/message_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "pgp/base/files.h"
#include "pgp/base/visible.h"
#include "pgp/engines/status_codes.h"
#include "pgp/key_commands/pgp2.h"
#include "pgp/listing/listing.h"
#include "pgp/packets/armor.h"
#include "pgp/packets/key_file.h"
#include "pgp/packets/packet.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

// Why gpg could not write its output, and its report code ("disk-full"); empty words when it had no
// such trouble. gpg gives an error code for some writes (encrypting, signing); for others
// (decrypting, clear-signing) it says so only in words, which is why those runs are in English.
struct WriteTrouble {
    std::string words, code;
};
WriteTrouble WriteProblem(const RunResult& r) {
    if (auto code = WriteErrorCode(r)) {
        bool full = *code == gpg_error::kNoSpace || *code == gpg_error::kQuotaExceeded;
        return {SystemErrorWords(*code), full ? "disk-full" : ""};
    }
    for (const char* what :
         {"error writing", "write error", "handle plaintext failed", "error flushing", "error closing"}) {
        size_t p = r.err.find(what);
        if (p == std::string::npos) continue;
        size_t end = r.err.find('\n', p);
        std::string line = r.err.substr(p, end == std::string::npos ? std::string::npos : end - p);
        size_t colon = line.rfind(": ");
        std::string cause = colon == std::string::npos ? line : line.substr(colon + 2);
        bool full = cause == SystemErrorWords(gpg_error::kNoSpace) ||
                    cause == SystemErrorWords(gpg_error::kQuotaExceeded);
        return {cause, full ? "disk-full" : ""};
    }
    return {};
}

// Runs whose outcome gpg may say only in words (a failed write): its messages in English.
RunRequest InEnglish() {
    RunRequest request;
    request.englishMessages = true;
    return request;
}

// The failure for a gpg run that did not do its job, with its report code.
Failure Why(const Session& s, const RunResult& r, const std::string& what) {
    if (WriteTrouble w = WriteProblem(r); !w.words.empty())
        return {what + ": cannot write the output: " + w.words, w.code};
    std::string pass = s.PassphraseProblem(r);
    if (!pass.empty()) return {what + ": " + pass, s.PassphraseCode(r)};
    if (r.Has("NO_SECKEY") || HasErrorCode(r, gpg_error::kNoSecretKey))
        return {what + ": the secret key is not available", "no-secret-key"};
    if (auto f = r.Find("INV_RECP")) return {what + ": recipient key not usable (" + *f + ")"};
    if (auto f = r.Find("INV_SGNR")) return {what + ": signing key not usable (" + *f + ")"};
    if (r.Has("NODATA")) return {what + ": no PGP data found"};
    std::string m = r.LastMessage();
    return {m.empty() ? what : what + ": " + m};
}

// The failure with pgp's own temporary names (outputs being written, joined armor parts), where gpg's
// words name them, replaced by the user's files they stand for, absolute (the window knows its own
// job files by their absolute names).
Failure InUserNames(Failure f, const std::vector<std::pair<std::string, std::string>>& names) {
    for (const auto& [temp, own] : names) {
        const std::string absolute = Absolute(own);
        if (temp.empty() || temp == absolute) continue;
        for (size_t at = f.message.find(temp); at != std::string::npos;
             at = f.message.find(temp, at + absolute.size()))
            f.message.replace(at, temp.size(), absolute);
    }
    return f;
}

// Overwrites the file with zeros, makes sure they reach the disk, then removes it. False when the
// file could not be overwritten (it is then left in place).
bool Wipe(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    std::vector<char> zeros(65536, '\0');
    for (off_t done = 0; ok && done < st.st_size;) {
        size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(zeros.size()), st.st_size - done));
        ssize_t w = pwrite(fd, zeros.data(), n, done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            done += w;
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    return ok && unlink(path.c_str()) == 0;
}

// Makes sure a written file and its directory entry are on the disk.
bool Synced(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    std::string dir = fs::path(path).parent_path().string();
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return ok;
}

}  // namespace

// ---- encrypt and sign ----

namespace {

// Recipients that cannot receive an encrypted message are refused before anything else happens (no
// pass phrase is asked for a message that cannot be made): each is named with its reason.
void RefuseUnusableRecipients(const Session& s, const std::vector<Key>& keys,
                              const std::vector<std::string>& recipients, const std::string& ring) {
    std::vector<std::string> refused;
    for (const auto& r : recipients) {
        const Key& k = s.Resolve(keys, r, ring);
        std::string why = NoEncryptReason(k);
        if (why.empty()) continue;
        Report({"refused", ReportKeyId(k.keyId), why});
        refused.push_back(Describe(k) + ": " + NoEncryptWords(k));
    }
    if (refused.empty()) return;
    std::string text = "cannot encrypt to ";
    for (size_t i = 0; i < refused.size(); ++i) text += (i ? "; " : "") + refused[i];
    throw Failure{text + ". Nothing was encrypted."};
}

}  // namespace

// A clear signature is made when asked for and possible (not encrypted, not detached).
bool ClearSigning(const Args& a) {
    return SettingOn(a, "clearsig") && a.sign && !a.detached && !a.encrypt;
}

std::string CryptOutputName(const Args& a) {
    if (a.output) return *a.output;
    if (a.operands.empty()) return "";
    bool armor = a.armor || ClearSigning(a);
    return a.operands[0] + (armor ? ".asc" : (a.detached ? ".sig" : ".pgp"));
}

namespace {

// +armorlines=N: lines per armor part (empty: 720, 0: no split).
long ArmorLinesSetting(const Args& a) {
    long armorLines = 720;
    if (auto it = a.settings.find("armorlines"); it != a.settings.end() && !it->second.empty()) {
        char* end = nullptr;
        armorLines = std::strtol(it->second.c_str(), &end, 10);
        if (*end || armorLines < 0) throw Failure{"+armorlines= needs a number of lines, not " + it->second};
    }
    return armorLines;
}

// What gpg is given for an encryption or signature, and the keys it takes part with.
struct CryptPlan {
    std::vector<std::string> extra;
    std::map<std::string, std::string> recipientNames;  // fingerprint -> "0xABCDEF user ID"
    int v3Recipients = 0, signerVersion = 0;
    std::optional<Key> signerKey;  // the key to unlock, when known
};

void AddRecipients(const Session& s, const std::string& pub, CryptPlan& plan) {
    const Args& a = s.args();
    std::vector<std::string> recipients(a.operands.begin() + 1, a.operands.end());
    if (recipients.empty()) throw Failure{"no recipient given for encryption"};
    std::vector<Key> pubKeys = s.ListRing(pub, false);
    RefuseUnusableRecipients(s, pubKeys, recipients, pub);
    for (const auto& r : recipients) {
        const Key& k = s.Resolve(pubKeys, r, pub);
        Say("Recipient: " + Describe(k));
        plan.recipientNames[k.fingerprint] = Describe(k);
        plan.v3Recipients += IsV3(k);
        plan.extra.push_back("--recipient");
        plan.extra.push_back(k.fingerprint);
    }
}

void AddSigner(const Session& s, const std::string& sec, CryptPlan& plan) {
    const Args& a = s.args();
    std::string signer = a.user.empty() ? s.config().myName : a.user;
    if (!signer.empty()) {
        std::vector<Key> secKeys = s.ListRing(sec, true);
        const Key& k = s.Resolve(secKeys, signer, sec);
        Say("Signing with " + Describe(k));
        plan.signerVersion = k.version;
        plan.signerKey = k;
    } else if (s.AsksPassphrase()) {
        plan.signerKey = s.DefaultSigner();  // named, so that the key asked for is the one that signs
        if (plan.signerKey) plan.signerVersion = plan.signerKey->version;
    }
    if (plan.signerKey) plan.extra.insert(plan.extra.end(), {"--local-user", plan.signerKey->fingerprint});
}

// gpg's options for the letters, the output and the input.
void AddCryptOptions(const Args& a, bool armor, bool clearsig, const std::string& output,
                     const std::string& input, std::vector<std::string>& extra) {
    if (a.text) extra.push_back("--textmode");
    if (a.eyesOnly) extra.push_back("--for-your-eyes-only");
    if (armor && !clearsig) extra.push_back("--armor");
    extra.insert(extra.end(), {"--yes", "--output", output});
    if (a.encrypt) extra.push_back("--encrypt");
    if (clearsig)
        extra.push_back("--clearsign");
    else if (a.detached)
        extra.push_back("--detach-sign");
    else if (a.sign)
        extra.push_back("--sign");
    if (!a.encrypt && !a.sign) extra.push_back("--store");
    extra.push_back("--");
    extra.push_back(input);
}

// gpg (or gpg1 in PGP 2 mode) for the plan; a recipient key that no one we trust has certified is
// asked about, as PGP asks, before it is used.
RunResult RunCrypt(const Session& s, const CryptPlan& plan, bool pgp2) {
    const std::vector<std::string> rings = ExistingRings({s.env().pubRing(), s.env().secRing()});
    auto run = [&](const std::vector<std::string>& args) {
        return pgp2 ? s.Gpg1Pgp2(rings, args)
                    : s.GpgUnlocking(rings, args, plan.signerKey ? &*plan.signerKey : nullptr, InEnglish());
    };
    RunResult r = run(plan.extra);
    if (auto inv = r.Find("INV_RECP"); inv && inv->rfind("10 ", 0) == 0) {
        std::string fpr = inv->substr(3);
        auto name = plan.recipientNames.find(fpr);
        if (!s.Confirm("Recipient key " + (name == plan.recipientNames.end() ? fpr : name->second) +
                       " is not certified by anyone you trust. Use it anyway"))
            throw Failure{"not encrypted: the recipient key is not certified"};
        std::vector<std::string> again = {"--trust-model", "always"};
        again.insert(again.end(), plan.extra.begin(), plan.extra.end());
        r = run(again);
    }
    return r;
}

bool CryptSucceeded(const Args& a, const RunResult& r) {
    bool ok = r.exitCode == 0 && !r.Has("FAILURE") && !r.Has("INV_RECP") && !r.Has("INV_SGNR");
    if (a.sign) ok = ok && r.Has("SIG_CREATED");
    if (a.encrypt) ok = ok && r.Has("END_ENCRYPTION");
    return ok;
}

// The output put in place (split into armor parts first when asked), then the input wiped with -w.
void FinishCrypt(const Args& a, const std::string& input, PendingOutput& pending,
                 const PendingOutput* armored, long armorLines) {
    const std::string& out = pending.path();
    if (armored) {
        std::string err = SplitArmor(armored->temp(), pending.temp(), armorLines);
        if (!err.empty())
            throw Failure{"cannot write " + out + " (" + err + "); nothing was written and " + input +
                          " is kept"};
    }
    if (a.wipe && !Synced(pending.temp()))
        throw Failure{"cannot write " + out + " to the disk; " + input + " is kept, not wiped"};
    pending.Commit();
    ReportWrote(out);
    if (!InJobFolder(out)) Say("Output file: " + out);
    if (a.wipe) {
        if (!Wipe(input))
            throw Failure{"output file " + out + " written, but the input file " + input +
                          " could not be wiped; it is left in place"};
        Say("Input file " + input + " wiped.");
    }
}

}  // namespace

int EncryptSign(Session& s) {
    const Args& a = s.args();
    if (a.operands.empty()) throw Failure{"no input file given"};
    std::string input = a.operands[0];
    if (!IsRegular(input)) throw Failure{"input file " + input + " does not exist"};
    bool clearsig = ClearSigning(a);
    if (SettingOn(a, "clearsig") && a.sign && !a.detached && a.encrypt)
        Say("pgp: a clear signature cannot be encrypted; making a signed and encrypted message instead");
    long armorLines = ArmorLinesSetting(a);
    bool armor = a.armor || clearsig;
    CryptPlan plan;
    if (a.encrypt) AddRecipients(s, s.env().pubRing(), plan);
    // Without "e" the recipients (always written by the window) are ignored, silently.
    if (a.sign) AddSigner(s, s.env().secRing(), plan);
    std::string out = CryptOutputName(a);
    MayWrite(s, out);
    PendingOutput pending(out);
    PendingOutput armored(out + ".split");
    bool split = armor && !clearsig && armorLines > 0;
    AddCryptOptions(a, armor, clearsig, split ? armored.temp() : pending.temp(), input, plan.extra);
    bool pgp2 =
        UsePgp2Mode(a, plan.v3Recipients, static_cast<int>(plan.recipientNames.size()) - plan.v3Recipients,
                    plan.signerVersion);
    RunResult r = RunCrypt(s, plan, pgp2);
    if (!CryptSucceeded(a, r))
        throw InUserNames(Why(s, r, "encrypting/signing " + input + " failed"),
                          {{pending.temp(), out}, {armored.temp(), out}});
    FinishCrypt(a, input, pending, split ? &armored : nullptr, armorLines);
    return 0;
}

// ---- decrypt and verify ----

namespace {

bool LooksDetached(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    unsigned char first = 0;
    in.read(reinterpret_cast<char*>(&first), 1);
    if (!in) return false;
    if (first & 0x80) {
        return TagOfFirstByte(first) == PacketTag::kSignature && !IsPgp2SignedMessage(path);
    }
    in.seekg(0);
    for (int i = 0; i < 20 && std::getline(in, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        return line.rfind("-----BEGIN PGP SIGNATURE", 0) == 0;
    }
    return false;
}

std::string StripExtension(const std::string& path) {
    fs::path p(path);
    if (!p.has_extension()) return "";
    return (p.parent_path() / p.stem()).string();
}

std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A file name stored in a message may name the output of -p only when it is a plain name in the
// directory: not empty, not hidden (".", ".." and ".name"), no "/" and no control character.
bool UsableStoredName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) return false;
    return Printable(name) == name;
}

// The words of a status line after the first `words` ones ("" when it has no more).
std::string StatusRest(const std::string& line, size_t words) {
    size_t pos = 0;
    for (size_t i = 0; i < words && pos != std::string::npos; ++i) pos = line.find(' ', pos + 1);
    return pos == std::string::npos ? std::string() : line.substr(pos + 1);
}
std::string StatusWord(const std::string& line, size_t n) {
    std::string rest = n == 0 ? line : StatusRest(line, n);
    return rest.substr(0, rest.find(' '));
}

using PacketTimesFn = std::function<std::vector<std::pair<std::string, int64_t>>()>;
using SignerLookUp = std::function<std::optional<SignerFacts>(const std::string& keyId)>;

// Reads the signature lines of a gpg run: each verdict on the console and on the report channel, then
// how valid its key is (gpg's TRUST_* line after VALIDSIG, or the rings' listing for a bad signature).
class SignatureReader {
  public:
    SignatureReader(const RunResult& r, const PacketTimesFn& packetTimes, const SignerLookUp& lookUp)
        : r_(r), packetTimes_(packetTimes), lookUp_(lookUp) {}
    // False when a signature was bad.
    bool Read() {
        for (const auto& line : r_.status) OnLine(line);
        FlushVerdict(-1, "");
        FlushSigner("");
        return good_;
    }

  private:
    struct Pending {
        Verdict verdict;
        std::string keyId, userId;
    };
    struct Signer {
        std::string keyId, fingerprint, userId;
        bool good;
    };
    const RunResult& r_;
    const PacketTimesFn& packetTimes_;
    const SignerLookUp& lookUp_;
    std::optional<std::vector<std::pair<std::string, int64_t>>> times_;
    std::optional<Pending> pending_;  // a verdict waiting for its VALIDSIG line (date, primary key)
    std::optional<Signer> signer_;    // a signer waiting for its TRUST_* line
    bool good_ = true;

    void OnLine(const std::string& line);
    void OnBadSignature(const std::string& id, const std::string& uid);
    void FlushVerdict(int64_t made, const std::string& primaryFpr);
    void FlushSigner(const std::string& validity);
    void SignerFromRings(const std::string& keyId, const std::string& uid, bool good);
};

void SignatureReader::OnLine(const std::string& line) {
    // The signer's user ID, as gpg gives it (percent escapes), one visible line.
    std::string uid = PercentDecode(StatusRest(line, 2));
    auto who = [&] { return Printable(uid); };
    std::string word = StatusWord(line, 0);
    if (std::string validity = TrustLineValidity(word); !validity.empty()) return FlushSigner(validity);
    if (word == "NEWSIG" || word == "GOODSIG" || word == "EXPSIG" || word == "EXPKEYSIG" ||
        word == "REVKEYSIG" || word == "BADSIG" || word == "ERRSIG") {
        FlushVerdict(-1, "");
        FlushSigner("");
    }
    if (word == "GOODSIG")
        Say("Good signature from user \"" + who() + "\".");
    else if (word == "EXPSIG")
        Say("Good signature (now expired) from \"" + who() + "\".");
    else if (word == "EXPKEYSIG")
        Say("Good signature from expired key \"" + who() + "\".");
    else if (word == "REVKEYSIG")
        Say("WARNING: good signature from REVOKED key \"" + who() + "\".");
    if (word == "GOODSIG" || word == "EXPSIG" || word == "EXPKEYSIG") {
        pending_ = Pending{Verdict::kGood, StatusWord(line, 1), uid};
    } else if (word == "REVKEYSIG") {
        pending_ = Pending{Verdict::kBad, StatusWord(line, 1), uid};  // a revoked key's: not good
    } else if (word == "BADSIG") {
        OnBadSignature(StatusWord(line, 1), uid);
    } else if (word == "ERRSIG") {
        std::string id = StatusWord(line, 1);
        Say("The signature cannot be checked: key 0x" + ShortId(id) + " is not in the key ring.");
        if (StatusWord(line, 6) == "9")
            ReportSignature(Verdict::kNoKey, id, StatusTime(StatusWord(line, 5)), "");
    } else if (word == "VALIDSIG") {
        std::string f = StatusWord(line, 1);
        Say("Signed by key 0x" + ShortId(SignerKeyId(r_, f)) + ", fingerprint " + FormatFingerprint(f));
        std::string primary = StatusWord(line, 10);
        FlushVerdict(StatusTime(StatusWord(line, 3)), primary.empty() ? f : primary);
    }
}

void SignatureReader::OnBadSignature(const std::string& id, const std::string& uid) {
    Say("WARNING: bad signature from \"" + Printable(uid) + "\": it does not match the contents!");
    good_ = false;
    if (!times_) times_ = packetTimes_();
    int64_t made = -1;
    for (const auto& [signer, t] : *times_)
        if (signer == id) made = t;
    ReportSignature(Verdict::kBad, id, made, uid);
    SignerFromRings(id, uid, false);  // gpg gives neither the key's fingerprint nor its validity
}

void SignatureReader::FlushVerdict(int64_t made, const std::string& primaryFpr) {
    if (!pending_) return;
    Pending p = *pending_;
    pending_.reset();
    std::string id = primaryFpr.size() == 40 ? primaryFpr.substr(24) : p.keyId;
    ReportSignature(p.verdict, id, made, p.userId);
    if (primaryFpr.empty())
        SignerFromRings(p.keyId, p.userId, p.verdict == Verdict::kGood);
    else
        signer_ = Signer{id, primaryFpr, p.userId, p.verdict == Verdict::kGood};
}

void SignatureReader::SignerFromRings(const std::string& keyId, const std::string& uid, bool good) {
    std::optional<SignerFacts> facts = lookUp_(keyId);
    if (!facts) return;
    std::string id = facts->fingerprint.size() == 40 ? facts->fingerprint.substr(24) : keyId;
    signer_ = Signer{id, facts->fingerprint, uid, good};
    FlushSigner(facts->validity);
}

// "report signer", and PGP's warning for a good signature whose key is not valid.
void SignatureReader::FlushSigner(const std::string& validity) {
    if (!signer_) return;
    Signer k = *signer_;
    signer_.reset();
    std::string v = validity.empty() ? "none" : validity;
    Report({"signer", ReportKeyId(k.keyId), v, k.fingerprint});
    if (!k.good || v == "full" || v == "ultimate") return;
    Say(std::string("WARNING:  Because this public key is not certified with ") +
        (v == "marginal" ? "enough trusted signatures" : "a trusted signature") +
        ", it is not known with high confidence that this public key actually belongs to: \"" +
        Printable(k.userId) + "\".");
    Say(FormatFingerprint(k.fingerprint));
}

// Reports the signature lines of a gpg run on the console and on the report channel; returns false
// when a signature was bad. `packetTimes` gives the creation times of the message's signatures when
// gpg does not say them (a bad signature), by signer key ID; it is asked only then. `lookUp` finds a
// signer's key in the rings when gpg does not name its fingerprint and validity.
bool ReportSignatures(const RunResult& r, const PacketTimesFn& packetTimes, const SignerLookUp& lookUp) {
    return SignatureReader(r, packetTimes, lookUp).Read();
}

// The primary fingerprint and validity of the key with this key ID in the rings (gpg's, else gpg1's
// for a PGP 2.x key); nullopt when the rings do not hold it.
std::optional<SignerFacts> LookUpSigner(const Session& s, const std::vector<std::string>& rings,
                                        const std::string& keyId) {
    if (keyId.size() != 16 || keyId.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return std::nullopt;
    RunRequest req;
    req.captureStdout = true;
    const std::vector<std::string> list = {
        "--with-colons", "--fixed-list-mode", "--with-fingerprint", "--list-keys", "--", "0x" + keyId};
    std::optional<SignerFacts> facts = SignerFromColons(s.Gpg(rings, list, req).out);
    if (!facts && HaveGpg1()) facts = SignerFromColons(s.Gpg1(rings, list, req).out);
    return facts;
}

// The signatures' creation times in a message that is not encrypted (inside an encrypted one they
// cannot be read without the pass phrase again): read by pgp's own packet reader; gpg's packet dump,
// whose form its manual says may change between releases, only for what that reader does not take (a
// message over 16 MiB, a damaged one, a packet form it does not know).
std::vector<std::pair<std::string, int64_t>> PacketTimes(const Session& s,
                                                         const std::vector<std::string>& rings,
                                                         const std::string& message) {
    constexpr size_t kOwnReadLimit = size_t{16} << 20;
    struct stat st {};
    std::string data;
    std::vector<std::pair<std::string, int64_t>> times;
    if (stat(message.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kOwnReadLimit &&
        ReadWholeFile(message, data) && data.size() <= kOwnReadLimit && MessageSignatureTimes(data, times))
        return times;
    RunRequest req;
    req.captureStdout = true;
    req.englishMessages = true;  // the packet dump is read for its "keyid" and "created" words
    // gpg lists a clear-signed message only up to its text: the signature block is listed alone.
    std::ifstream in(message, std::ios::binary);
    std::string line, block;
    bool clearSigned = false;
    while (std::getline(in, line)) {
        if (line.rfind("-----BEGIN PGP SIGNED MESSAGE-----", 0) == 0) clearSigned = true;
        if (clearSigned && line.rfind("-----BEGIN PGP SIGNATURE-----", 0) == 0) block.clear();
        if (clearSigned) block += line + "\n";
    }
    if (clearSigned) req.stdinData = block;
    RunResult r = s.Gpg(rings, {"--batch", "--list-packets", "--", clearSigned ? "-" : message}, req);
    return SignaturePacketTimes(r.out);
}

// The first of the message's recipients whose secret key is ours (gpg's "--list-only" names them);
// nullopt when none is, or when the message is not encrypted to a key.
std::optional<Key> MessageKey(const Session& s, const std::vector<std::string>& rings,
                              const std::string& message) {
    RunRequest quiet;
    quiet.stdoutFile = "/dev/null";
    RunResult r = s.Gpg(rings, {"--batch", "--list-only", "--decrypt", "--", message}, quiet);
    for (const auto& line : r.status) {
        if (line.rfind("ENC_TO ", 0) != 0) continue;
        std::string id = line.substr(7, line.find(' ', 7) - 7);
        if (id.size() != 16 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
            id == "0000000000000000")
            continue;
        RunRequest req;
        req.captureStdout = true;
        RunResult l =
            s.Gpg(rings, {"--with-colons", "--fixed-list-mode", "--list-secret-keys", "--", "0x" + id}, req);
        for (Key& k : ParseColons(l.out, static_cast<int64_t>(std::time(nullptr))))
            if (k.secret) return k;
    }
    return std::nullopt;
}

// True when the message is encrypted to keys only and none of them has its secret key here.
bool ForSomeoneElse(const RunResult& r) {
    size_t to = 0, missing = 0;
    for (const auto& line : r.status) {
        to += line.rfind("ENC_TO ", 0) == 0;
        missing += line.rfind("NO_SECKEY ", 0) == 0;
    }
    return to > 0 && missing == to;
}

// Names the recipients of a message that no secret key here can read: their key IDs and, where the
// rings hold the key, its user ID (a message names its keys by the encryption subkey's ID).
void NameRecipients(const Session& s, const std::vector<std::string>& rings, const RunResult& r) {
    std::vector<Key> known;
    for (const auto& ring : rings) {
        try {
            std::vector<Key> keys = s.ListRing(ring, IsSecretRingName(ring));
            known.insert(known.end(), keys.begin(), keys.end());
        } catch (const Failure&) {
            // A ring that cannot be listed names nobody; the recipients are still given by key ID.
        }
    }
    auto owner = [&](const std::string& id) -> const Key* {
        for (const Key& k : known) {
            if (k.keyId == id) return &k;
            for (const auto& sub : k.subkeys)
                if (sub.keyId == id) return &k;
        }
        return nullptr;
    };
    Say("This message can only be read by:");
    for (const auto& line : r.status) {
        if (line.rfind("ENC_TO ", 0) != 0) continue;
        std::string id = StatusWord(line, 1);
        if (id == "0000000000000000") {
            Say("  a key that the message does not name (a hidden recipient)");
            continue;
        }
        const Key* k = owner(id);
        if (k) {
            Say("  " + Describe(*k));
            Report({"recipient", ReportKeyId(k->keyId), k->userIds.empty() ? "" : k->userIds[0]});
        } else {
            Say("  0x" + ShortId(id) + " (key ID " + id + ", not in your key rings)");
            Report({"recipient", ReportKeyId(id), ""});
        }
    }
}

}  // namespace

namespace {

// A detached signature: checked against its file (the input without its extension, -o, or the one
// the user names). 0 when it is good.
int VerifyDetached(const Session& s, const std::vector<std::string>& rings, const std::string& input,
                   const std::string& source) {
    const Args& a = s.args();
    std::string data = StripExtension(input);
    if (a.output) data = *a.output;
    if (data.empty() || !IsRegular(data)) {
        auto answer = s.Ask("File signature applies to? ");
        if (!answer || answer->empty() || !IsRegular(*answer))
            throw Failure{"signature " + input + " is detached and its signed file was not found"};
        data = *answer;
    }
    RunResult r = GpgOrGpg1(s, rings, {"--verify", "--", source, data});
    bool good = ReportSignatures(
        r, [&] { return PacketTimes(s, rings, source); },
        [&](const std::string& id) { return LookUpSigner(s, rings, id); });
    if (!r.Has("GOODSIG") && !r.Has("BADSIG") && !r.Has("ERRSIG") && !r.Has("EXPKEYSIG") &&
        !r.Has("REVKEYSIG"))
        throw Failure{Why(s, r, "checking the signature " + input + " failed")};
    return good && r.Has("GOODSIG") ? 0 : 1;
}

// Refuses what gpg did not decrypt or read; a bad or uncheckable signature alone is reported later.
void CheckDecryption(const Session& s, const std::vector<std::string>& rings, const RunResult& r,
                     const std::string& input, bool encrypted) {
    bool decrypted = r.Has("DECRYPTION_OKAY") && !r.Has("DECRYPTION_FAILED");
    if (encrypted && !decrypted) {
        if (ForSomeoneElse(r)) NameRecipients(s, rings, r);
        throw Failure{Why(s, r, "decrypting " + input + " failed")};
    }
    if (!r.Has("PLAINTEXT")) throw Failure{Why(s, r, "no message found in " + input)};
    if (r.Has("FAILURE") && !r.Has("BADSIG")) throw Failure{Why(s, r, "reading " + input + " failed")};
    // gpg says DECRYPTION_OKAY also when it could not write the plaintext: its exit status and its
    // write errors decide.
    bool sigProblem = r.Has("BADSIG") || r.Has("ERRSIG") || r.Has("NO_PUBKEY");
    if (r.exitCode != 0 && (!WriteProblem(r).words.empty() || !sigProblem)) {
        Failure f = Why(s, r, "decrypting " + input + " failed");
        throw Failure{f.message + "; no output was kept and " + input + " is unchanged", f.reason};
    }
}

// The file name stored in the message (gpg's PLAINTEXT line).
std::string StoredName(const RunResult& r) {
    std::string plainLine = *r.Find("PLAINTEXT");
    if (size_t sp = plainLine.find(' ', plainLine.find(' ') + 1); sp != std::string::npos)
        return PercentDecode(plainLine.substr(sp + 1));
    return "";
}

// -o, else the input without its extension, or with -p the stored name when it is a plain one.
std::string PlaintextName(const Args& a, const std::string& input, const std::string& storedName) {
    if (a.output) return *a.output;
    std::string out = StripExtension(input);
    bool usable = UsableStoredName(storedName);
    if (a.decryptOriginalName && usable)
        out = (fs::path(input).parent_path() / storedName).string();
    else if (a.decryptOriginalName)
        Say("pgp: the file name stored in the message, \"" + Printable(storedName) +
            "\", is not used (empty, hidden, with \"/\" or control characters)" +
            (out.empty() ? std::string() : "; writing " + out + " instead"));
    if (out.empty()) throw Failure{"cannot derive an output name from " + input + "; give one with -o"};
    return out;
}

// The plaintext put in place as `out`; a message whose signature is bad never takes the place of
// what the user had. The exit status.
int PutPlaintext(const Session& s, PendingOutput& plain, const std::string& out, const std::string& input,
                 bool good) {
    if (Absolute(out) == Absolute(input)) throw Failure{"the output file would replace the input " + input};
    bool existed = Exists(out);
    MayWrite(s, out);
    if (!good && existed) {
        Say("pgp: " + out +
            " is kept as it was: the signature is bad, so the message's text was not written.");
        ReportKept(out);
        return 1;
    }
    PendingOutput final(out);
    if (rename(plain.temp().c_str(), final.temp().c_str()) != 0) {
        std::error_code ec;
        fs::copy_file(plain.temp(), final.temp(), fs::copy_options::overwrite_existing, ec);
        if (ec) throw Failure{"cannot write " + out + ": " + ec.message() + "; " + input + " is unchanged"};
    }
    final.Commit();
    ReportWrote(out);
    if (!InJobFolder(out)) Say("Plaintext file: " + out);
    return good ? 0 : 1;
}

}  // namespace

int DecryptFile(Session& s) {
    const Args& a = s.args();
    std::string input = a.operands[0];
    if (!IsRegular(input)) throw Failure{"input file " + input + " does not exist"};
    std::string pub = s.env().pubRing(), sec = s.env().secRing();
    std::vector<std::string> rings = {pub};
    if (Exists(sec)) rings.push_back(sec);
    std::string source = input;
    std::unique_ptr<PendingOutput> joined;
    if (IsMultiPart(input)) {
        joined = std::make_unique<PendingOutput>(fs::temp_directory_path().string() + "/pgp-joined");
        std::string err = JoinArmor(input, joined->temp());
        if (!err.empty()) throw Failure{"cannot join the armor parts of " + input + ": " + err};
        source = joined->temp();
    }
    if (LooksDetached(source)) return VerifyDetached(s, rings, input, source);
    std::string dir = fs::path(a.output ? *a.output : input).parent_path().string();
    PendingOutput plain((dir.empty() ? std::string(".") : dir) + "/.pgp-plain");
    std::optional<Key> unlocking = s.AsksPassphrase() ? MessageKey(s, rings, source) : std::nullopt;
    RunResult r = GpgOrGpg1(s, rings, {"--yes", "--output", plain.temp(), "--decrypt", "--", source},
                            unlocking ? &*unlocking : nullptr);
    bool encrypted = r.Has("BEGIN_DECRYPTION") || r.Has("DECRYPTION_OKAY") || r.Has("DECRYPTION_FAILED") ||
                     r.Has("ENC_TO") || r.Has("NO_SECKEY");
    try {
        CheckDecryption(s, rings, r, input, encrypted);
    } catch (const Failure& f) {
        std::string planned = PlannedOutput(a);
        throw InUserNames(f,
                          {{plain.temp(), planned.empty() ? input : planned}, {joined ? source : "", input}});
    }
    bool good = ReportSignatures(
        r,
        [&] {
            // Inside an encrypted message the signature cannot be listed without the pass phrase again.
            return encrypted ? std::vector<std::pair<std::string, int64_t>>() : PacketTimes(s, rings, source);
        },
        [&](const std::string& id) { return LookUpSigner(s, rings, id); });
    std::string storedName = StoredName(r);
    if (storedName == "_CONSOLE" || a.decryptToScreen) {
        if (storedName == "_CONSOLE") Say("This message is for your eyes only; it is shown and not saved.");
        if (!ShowVisible(plain.temp())) throw Failure{"cannot show the message of " + input};
        return good ? 0 : 1;
    }
    return PutPlaintext(s, plain, PlaintextName(a, input, storedName), input, good);
}

std::string PlannedOutput(const Args& a) {
    switch (a.command) {
        case Command::kCrypt:
            return CryptOutputName(a);
        case Command::kDecrypt:
            if (a.output) return *a.output;
            // -p takes the name stored in the message, known only once it is read; -m writes no file.
            if (a.decryptOriginalName || a.decryptToScreen || a.operands.empty()) return "";
            return StripExtension(a.operands[0]);
        case Command::kKeyExtract: {
            if (a.operands.size() < 2) return "";
            std::string out = a.operands[1];
            if (fs::path(out).extension().empty()) out += a.armor ? ".asc" : ".pgp";
            return out;
        }
        default:
            return "";
    }
}

}  // namespace vurd::pgp
