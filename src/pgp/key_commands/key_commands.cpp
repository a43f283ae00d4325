// Key commands: add, extract, remove, remove signatures, sign, edit, revoke/disable, generate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "pgp/base/files.h"
#include "pgp/base/text.h"
#include "pgp/engines/ring_keys.h"
#include "pgp/key_commands/key_commands.h"
#include "pgp/key_commands/pgp2.h"
#include "pgp/listing/listing.h"
#include "pgp/packets/hashes.h"
#include "pgp/packets/key_file.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {

std::string RingAt(const Session& s, size_t i, const std::string& fallback) {
    const auto& ops = s.args().operands;
    return i < ops.size() ? ops[i] : fallback;
}
Failure Why(const Session& s, const RunResult& r, const std::string& what) {
    std::string pass = s.PassphraseProblem(r);
    if (!pass.empty()) return {what + ": " + pass, s.PassphraseCode(r)};
    std::string m = r.LastMessage();
    return {m.empty() ? what : what + ": " + m};
}
const Key* FindFpr(const std::vector<Key>& keys, const std::string& fpr) {
    for (const auto& k : keys)
        if (k.fingerprint == fpr) return &k;
    return nullptr;
}
std::string Export(const Session& s, const std::string& ring, const std::string& fpr, bool armor = false) {
    RunRequest req;
    req.captureStdout = true;
    std::vector<std::string> extra = {"--export-options", "export-local-sigs"};
    if (armor) extra.push_back("--armor");
    extra.insert(extra.end(), {"--export", "--", fpr});
    RunResult r = s.Gpg({ring}, extra, req);
    if (r.out.empty()) throw Failure{"cannot read key " + fpr + " from " + ring + ": " + r.LastMessage()};
    return r.out;
}
RunRequest ImportWatched(const std::string& ring);
RunResult Import(const Session& s, const std::string& ring, const std::string& data) {
    RunRequest req = ImportWatched(ring);
    req.stdinData = data;
    req.englishMessages = true;  // trouble with the ring (its lock, a full disk) gpg says only in words
    return s.Gpg({ring}, {"--import-options", "import-local-sigs", "--import"}, req);
}
// True when the GnuPG home holds the secret part of the key. gpg finds a secret key through its public
// part, so the rings go along: the home need not have a ring of its own.
bool HasSecret(const Session& s, const std::string& ring, const std::string& fpr) {
    RunRequest req;
    req.captureStdout = true;
    RunResult r = s.Gpg(ExistingRings({ring, s.env().pubRing(), s.env().secRing()}),
                        {"--with-colons", "--list-secret-keys", "--", fpr}, req);
    return r.out.find("sec:") != std::string::npos;
}
// Own keys are kept in both rings: after a change, the other ring gets the new public part too.
void SyncOwnKey(const Session& s, const std::string& changedRing, const std::string& fpr) {
    std::string other = IsSecretRingName(changedRing) ? s.env().pubRing() : s.env().secRing();
    if (Absolute(other) == Absolute(changedRing) || !IsRegular(other)) return;
    if (ListRingKeys(s, other, {fpr}).empty()) return;
    Import(s, other, Export(s, changedRing, fpr));
}
// Writes data to the file; "" or the reason it could not ("No space left on device").
std::string WriteWhole(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    for (size_t done = 0; done < data.size();) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            std::string why = w < 0 ? std::strerror(errno) : "nothing written";
            close(fd);
            return why;
        }
        done += static_cast<size_t>(w);
    }
    return close(fd) == 0 ? "" : std::strerror(errno);
}

// The secret ring that goes with a public ring: the ring itself when its name says secret, else the
// existing file beside it named with "sec" for "pub" (pubring.pgp -> secring.pgp), else PgpDir's.
std::string SecretRingFor(const Session& s, const std::string& ring) {
    if (IsSecretRingName(ring)) return ring;
    fs::path p(ring);
    std::string name = p.filename().string();
    for (size_t i = 0; i + 3 <= name.size(); ++i) {
        if (Lower(name.substr(i, 3)) != "pub") continue;
        const char* sec = "sec";
        for (size_t j = 0; j < 3; ++j)
            name[i + j] = std::isupper(static_cast<unsigned char>(name[i + j]))
                              ? static_cast<char>(std::toupper(sec[j]))
                              : sec[j];
        std::string beside = (p.parent_path() / name).string();
        if (IsRegular(beside)) return beside;
        break;
    }
    return s.env().secRing();
}

// Refuses a ring that cannot be read whole: gpg would add keys to it and lose them, or more. Our own
// reading of the packets decides first; what it cannot read is asked of gpg's listing.
void RefuseDamaged(const Session& s, const std::string& ring) {
    struct stat st {};
    if (stat(ring.c_str(), &st) != 0 || st.st_size == 0) return;
    if (RingReadsWhole(ring)) return;
    try {
        s.ListRing(ring, false);
    } catch (const Failure& f) {
        throw Failure{ring + " is damaged, so nothing was written to it (" + f.message + ")", "damaged-ring"};
    }
}

struct SecretInFile {
    std::string fpr, uid;
};
// The key file as binary packets with compressed packets unpacked, one string per key (a primary key
// packet and what follows it); nullopt with the reason when it cannot be read that way.
std::optional<std::vector<std::string>> KeyFileBlocks(const Session& s, const std::string& file,
                                                      std::string& why) {
    std::string data = ReadWholeFile(file);
    if (!data.empty() && !(static_cast<unsigned char>(data[0]) & 0x80)) {
        RunRequest req;
        req.captureStdout = true;
        req.stdinData = data;
        data = s.Gpg({}, {"--dearmor"}, req).out;
    }
    std::string flat;
    if (!FlattenPackets(data, flat, why)) return std::nullopt;
    return SplitKeyBlocks(flat);
}
bool IsSecretBlock(const std::string& b) {
    return HoldsSecret(b);
}
// Who a secret key block belongs to (gpg's --show-keys on the block alone: nothing is stored).
SecretInFile SecretOwner(const Session& s, const std::string& block) {
    RunRequest req;
    req.captureStdout = true;
    req.stdinData = block;
    RunResult r = s.Gpg({}, {"--with-colons", "--show-keys"}, req);
    SecretInFile found;
    std::vector<Key> keys = ParseColons(r.out, 0);
    if (!keys.empty()) {
        found.fpr = keys[0].fingerprint;
        if (!keys[0].userIds.empty()) found.uid = keys[0].userIds[0];
    }
    return found;
}
// The public parts of one secret key block, as gpg would import them; nothing is stored.
std::string PublicPart(const Session& s, const std::string& ring, const std::string& block) {
    RunRequest req;
    req.captureStdout = true;
    req.stdinData = block;
    return s.Gpg({ring}, {"--import-options", "import-export,import-local-sigs", "--import"}, req).out;
}
}  // namespace

namespace {

// The numbers of gpg's IMPORT_RES line.
struct ImportCounts {
    long count = 0, noUserId = 0, imported = 0, importedRsa = 0, unchanged = 0, newUids = 0, newSubkeys = 0,
         newSigs = 0, newRevs = 0, secRead = 0, secImported = 0, secUnchanged = 0, skippedNew = 0,
         notImported = 0, skippedV3 = 0;
    explicit ImportCounts(const std::string& line) {
        std::istringstream in(line);
        in >> count >> noUserId >> imported >> importedRsa >> unchanged >> newUids >> newSubkeys >> newSigs >>
            newRevs >> secRead >> secImported >> secUnchanged >> skippedNew >> notImported >> skippedV3;
    }
    bool TookNothing() const {
        return imported + unchanged + newUids + newSubkeys + newSigs + newRevs + secImported + secUnchanged ==
               0;
    }
};

// The key file's blocks; a file we cannot read that way is refused only when gpg sees a secret key
// in it (gpg may still make sense of it). Every secret key packet counts, also inside compressed
// packets and as a subkey.
std::vector<std::string> ReadKeyFile(const Session& s, const std::string& file) {
    std::string unreadable;
    std::optional<std::vector<std::string>> parsed = KeyFileBlocks(s, file, unreadable);
    if (parsed) return std::move(*parsed);
    RunRequest req;
    req.captureStdout = true;
    std::string shown = "\n" + s.Gpg({}, {"--with-colons", "--show-keys", "--", file}, req).out;
    if (shown.find("\nsec:") != std::string::npos || shown.find("\nssb:") != std::string::npos)
        throw Failure{"cannot read the secret keys in " + file + " (" + unreadable + "); nothing was added"};
    return {};
}

// Adds the keys of the file to the ring; of its secret keys, only the public parts.
RunResult AddPublicParts(const Session& s, const std::string& file, const std::string& ring, bool secrets,
                         const std::vector<std::string>& blocks) {
    if (!secrets) {
        RunRequest watched = ImportWatched(ring);
        watched.englishMessages =
            true;  // trouble with the ring (its lock, a full disk) gpg says only in words
        return s.Gpg({ring}, {"--import-options", "import-local-sigs", "--import", "--", file}, watched);
    }
    std::string publicParts;
    for (const auto& b : blocks) publicParts += IsSecretBlock(b) ? PublicPart(s, ring, b) : b;
    return Import(s, ring, publicParts);
}

// gpg read keys but took none (no user ID, no valid self-signature, ...): says why.
[[noreturn]] void NothingTaken(const RunResult& r, const std::string& file) {
    std::string why;
    for (std::string_view line : Lines(r.err)) {
        if (line.rfind("gpg: key ", 0) != 0) continue;
        why = line.substr(5);
        break;
    }
    throw Failure{"no key in " + file + " could be added" + (why.empty() ? "" : ": " + Printable(why))};
}

// The keys gpg says it added are looked up in the ring before they are counted (a damaged ring may
// take them and lose them).
void CheckLanded(const Session& s, const RunResult& r, const std::string& ring, const std::string& file) {
    std::vector<std::string> landed;
    for (const auto& line : r.status)
        if (line.rfind("IMPORT_OK ", 0) == 0 && line.size() >= 52)
            landed.push_back(line.substr(line.size() - 40));
    if (landed.empty()) return;
    std::vector<Key> now = ListRingKeys(s, ring, landed);
    for (const auto& f : landed)
        if (!FindFpr(now, f))
            throw Failure{"key 0x" + ShortId(f) + " from " + file + " is not in " + ring +
                          " after adding it"};
    ReportAddedKeys(r, now);
}

// The secret key blocks the user takes as their own keys (each asked on the terminal), joined.
std::string ChooseOwnKeys(const Session& s, const std::string& file, const std::string& ring,
                          const std::vector<SecretInFile>& secrets, const std::vector<std::string>& blocks) {
    // gpg shows the keys in the order of the file.
    std::vector<const std::string*> secretBlocks;
    for (const auto& b : blocks)
        if (IsSecretBlock(b)) secretBlocks.push_back(&b);
    std::string chosen;
    for (size_t n = 0; n < secrets.size(); ++n) {
        const SecretInFile& k = secrets[n];
        std::string who = (k.uid.empty() ? std::string("(no user ID)") : Printable(k.uid)) + " (0x" +
                          ShortId(k.fpr) + ", fingerprint " + FormatFingerprint(k.fpr) + ")";
        std::string question = file + " holds the secret key of " + who +
                               ". Add it as your own key? It will be ultimately trusted.";
        std::string refused = "pgp: the secret key of " + who +
                              " was not added: there is no terminal to ask. "
                              "To add it as your own key, run \"pgp -ka " +
                              file + " " + ring + "\" in a terminal, or with +force=on.";
        if (!s.ConfirmOnTerminal(question, refused)) {
            if (s.interactive()) Say("The secret key of " + who + " was not added.");
            continue;
        }
        chosen += *secretBlocks[n];
    }
    return chosen;
}

// The fingerprints of the secret keys gpg took (IMPORT_OK with the secret-key reason), once each.
std::vector<std::string> SecretKeysTaken(const RunResult& r) {
    std::vector<std::string> own;
    for (const auto& line : r.status) {
        std::istringstream st(line);
        std::string word, fpr;
        unsigned reason = 0;
        if (st >> word >> reason >> fpr && word == "IMPORT_OK" && (reason & 16) &&
            std::find(own.begin(), own.end(), fpr) == own.end())
            own.push_back(fpr);
    }
    return own;
}

// The public parts of one's own keys go into the secret ring too, so that it lists them.
void CopyToSecretRing(const Session& s, const std::string& ring, const std::string& sec,
                      const std::vector<std::string>& own) {
    std::string problem = CheckRingFile(sec, true);
    if (!problem.empty()) throw Failure{problem};
    RefuseDamaged(s, sec);
    RunRequest req;
    req.captureStdout = true;
    std::vector<std::string> extra = {"--export-options", "export-local-sigs", "--export", "--"};
    extra.insert(extra.end(), own.begin(), own.end());
    RunResult e = s.Gpg({ring}, extra, req);
    RunResult i = Import(s, sec, e.out);
    std::vector<Key> inSec = ListRingKeys(s, sec, own);
    for (const auto& f : own)
        if (!FindFpr(inSec, f))
            throw Failure{
                Why(s, i, "the public part of secret key 0x" + ShortId(f) + " could not be put into " + sec)};
}

// Secret keys: gpg keeps their secret parts in the GnuPG home. Their public parts also go into the
// secret ring, so that it lists them, and they are one's own keys, trusted as keys made with -kg.
// `first`: the counts of the first import, kept when this one gives none.
void AddOwnKeys(const Session& s, const std::string& file, const std::string& ring, const std::string& chosen,
                const ImportCounts& first) {
    RunResult r = Import(s, ring, chosen);
    long secRead = first.secRead, secImported = first.secImported, secUnchanged = first.secUnchanged;
    if (auto sres = r.Find("IMPORT_RES")) {
        ImportCounts n(*sres);
        secRead = n.secRead, secImported = n.secImported, secUnchanged = n.secUnchanged;
    }
    std::vector<std::string> own = SecretKeysTaken(r);
    if (own.empty())
        throw Failure{
            Why(s, r, std::to_string(secRead) + " secret key(s) in " + file + " could not be added")};
    std::vector<Key> inRing = ListRingKeys(s, ring, own);
    std::erase_if(own, [&](const std::string& f) { return !FindFpr(inRing, f); });
    if (own.empty()) throw Failure{"the secret keys in " + file + " have no usable public part"};
    std::string sec = SecretRingFor(s, ring);
    if (Absolute(sec) != Absolute(ring)) CopyToSecretRing(s, ring, sec, own);
    RunRequest trust;
    trust.stdinData = std::string();
    for (const auto& f : own) *trust.stdinData += f + ":6:\n";
    s.Gpg({ring}, {"--import-ownertrust"}, trust);
    if (Absolute(sec) != Absolute(ring)) s.Gpg({sec}, {"--import-ownertrust"}, trust);
    Say("Secret keys: " + std::to_string(secRead) + "; new: " + std::to_string(secImported) +
        ", unchanged: " + std::to_string(secUnchanged) + "; listed in the secret ring " + sec + ".");
}

// A key of the file and how many certifications by other keys it carries (user-ID signatures whose
// issuer is not the key itself).
struct CertifiedKey {
    std::string fingerprint;
    size_t certifications = 0;
};
std::vector<CertifiedKey> CertificationsIn(const std::vector<std::string>& blocks) {
    std::vector<CertifiedKey> keys;
    for (const auto& b : blocks) {
        Packet p;
        if (!NextPacket(b, 0, p) || p.tag != 6) continue;
        KeyIdentity id = V4Identity(PacketBody(std::string_view(b).substr(p.start, p.end - p.start), 6));
        if (id.keyId.empty()) continue;
        CertifiedKey k{id.fingerprint, 0};
        bool afterUid = false;
        for (size_t pos = 0; pos < b.size() && NextPacket(b, pos, p); pos = p.end) {
            if (p.tag == 14 || p.tag == 17) afterUid = false;
            if (p.tag == 13) afterUid = true;
            if (p.tag == 2 && afterUid) {
                std::string issuer = SigIssuer(b, p);
                k.certifications += !issuer.empty() && issuer != id.keyId;
            }
        }
        keys.push_back(k);
    }
    return keys;
}

// gpg does not keep a key too large for the ring: it takes it again with its self-signatures only,
// which is no failure. True when every key gpg added is in the ring, and says so for each key whose
// certifications it left out (they are counted in the file and in the ring, not read from gpg's words).
bool TakenWithSelfSignaturesOnly(const Session& s, const RunResult& r, const std::string& ring,
                                 const std::vector<std::string>& blocks) {
    if (!r.Has("IMPORT_RES") || !r.Has("IMPORT_OK")) return false;
    std::vector<CertifiedKey> inFile = CertificationsIn(blocks);
    std::vector<std::string> fprs;
    for (const auto& k : inFile) fprs.push_back(k.fingerprint);
    std::vector<Key> now;
    try {
        now = ListRingKeys(s, ring, fprs);
    } catch (const Failure&) {
        return false;  // gpg's own trouble is named instead
    }
    bool cut = false;
    for (const auto& k : inFile) {
        if (k.certifications == 0 || !FindFpr(now, k.fingerprint)) continue;
        RunRequest req;
        req.captureStdout = true;
        std::string listed = s.Gpg({ring}, {"--export", "--", k.fingerprint}, req).out;
        size_t kept = 0;
        for (const auto& c : CertificationsIn({listed})) kept += c.certifications;
        if (kept >= k.certifications) continue;
        Say("Key 0x" + ShortId(k.fingerprint) + " added with its self-signatures only: it carried " +
            std::to_string(k.certifications) + " certifications, more than GnuPG keeps.");
        cut = true;
    }
    return cut;
}

// gpg's import, with a line on the console every few seconds of a long one.
RunRequest ImportWatched(const std::string& ring) {
    RunRequest req;
    req.everySecond = [ring](int seconds, int) {
        if (seconds >= 5 && seconds % 5 == 0)
            Say("... adding keys to " + ring + ": " + std::to_string(seconds) + " s");
    };
    return req;
}

}  // namespace

int KeyAdd(Session& s) {
    ExpectOperands(s, 1, 2, "-ka KEYFILE [RING]");
    std::string file = s.args().operands[0];
    std::string ring = RingAt(s, 1, s.env().pubRing());
    if (!IsRegular(file)) throw Failure{"key file " + file + " does not exist"};
    std::string problem = CheckRingFile(ring, true);
    if (!problem.empty()) throw Failure{problem};
    RefuseDamaged(s, ring);
    // Secret keys in the file become one's own only when the user says so: first only public parts.
    std::vector<std::string> blocks = ReadKeyFile(s, file);
    std::vector<SecretInFile> secrets;
    for (const auto& b : blocks)
        if (IsSecretBlock(b)) secrets.push_back(SecretOwner(s, b));
    if (!secrets.empty()) RefuseDamaged(s, SecretRingFor(s, ring));
    RunResult r = AddPublicParts(s, file, ring, !secrets.empty(), blocks);
    if (std::string trouble = RingTrouble(r);
        !trouble.empty() && !TakenWithSelfSignaturesOnly(s, r, ring, blocks))
        throw Failure{"cannot add keys to " + ring + ": " + trouble};
    auto res = r.Find("IMPORT_RES");
    if (!res) throw Failure{Why(s, r, "no keys found in " + file)};
    ImportCounts n(*res);
    if (n.skippedV3 > 0) {
        // PGP 2.x keys, which gpg passes over: gpg1 adds them (without gpg1, gpg's note is passed on
        // and adding them fails with the package to install).
        if (!HaveGpg1()) PassOnSkipped(r, file);
        AddV3Keys(s, file, ring, SecretRingFor(s, ring));
        if (n.count <= n.skippedV3) return 0;
        n.count -= n.skippedV3;
    }
    if (n.count == 0) throw Failure{"no keys found in " + file};
    if (n.TookNothing()) NothingTaken(r, file);
    CheckLanded(s, r, ring, file);
    Say("Keys in " + file + ": " + std::to_string(n.count) + "; new keys: " + std::to_string(n.imported) +
        ", unchanged: " + std::to_string(n.unchanged) + ", new user IDs: " + std::to_string(n.newUids) +
        ", new signatures: " + std::to_string(n.newSigs) + ", new revocations: " + std::to_string(n.newRevs));
    if (secrets.empty()) return 0;
    std::string chosen = ChooseOwnKeys(s, file, ring, secrets, blocks);
    if (!chosen.empty()) AddOwnKeys(s, file, ring, chosen, n);
    return 0;
}

namespace {

// The key commands as gpg does them.
class GpgKeys : public KeyCommandSet {
  public:
    int Extract(const Session& s, const KeyTarget& t) const override;
    int Remove(const Session& s, const KeyTarget& t) const override;
    int RemoveSigs(const Session& s, const KeyTarget& t) const override;
    int Sign(const Session& s, const KeyTarget& t) const override;
    int Edit(const Session& s, const KeyTarget& t) const override;
    int Disable(const Session& s, const KeyTarget& t) const override;
};

}  // namespace

KeyTarget ResolveTarget(const Session& s, size_t min, size_t max, const std::string& usage, bool choose) {
    ExpectOperands(s, min, max, usage);
    KeyTarget t;
    t.ring = RingAt(s, max - 1, s.env().pubRing());
    t.keys = s.ListRing(t.ring, false);
    const Key& k = s.Resolve(t.keys, s.args().operands[0], t.ring, choose);
    t.index = static_cast<size_t>(&k - t.keys.data());
    return t;
}

const KeyCommandSet& GpgKeyCommands() {
    static const GpgKeys keys;
    return keys;
}

const KeyCommandSet& KeyCommandsFor(const Key& k) {
    return IsV3(k) ? Pgp2KeyCommands() : GpgKeyCommands();
}

int KeyExtract(Session& s) {
    KeyTarget t = ResolveTarget(s, 2, 3, "-kx[a] KEYID KEYFILE [RING]");
    return KeyCommandsFor(t.key()).Extract(s, t);
}

int KeyRemove(Session& s) {
    KeyTarget t = ResolveTarget(s, 1, 2, "-kr KEYID [RING]", /*choose=*/true);
    return KeyCommandsFor(t.key()).Remove(s, t);
}

int KeyRemoveSigs(Session& s) {
    ExpectOperands(s, 1, 2, "-krs KEYID -u SIGNERID [RING]");
    if (!s.args().userGiven || s.args().user.empty())
        throw Failure{"name the signer whose signatures go with -u"};
    KeyTarget t = ResolveTarget(s, 1, 2, "-krs KEYID -u SIGNERID [RING]");
    return KeyCommandsFor(t.key()).RemoveSigs(s, t);
}

int KeySign(Session& s) {
    KeyTarget t = ResolveTarget(s, 1, 2, "-ks KEYID -u SIGNERID [RING]");
    return KeyCommandsFor(t.key()).Sign(s, t);
}

int KeyEdit(Session& s) {
    KeyTarget t = ResolveTarget(s, 1, 2, "-ke KEYID [RING]");
    return KeyCommandsFor(t.key()).Edit(s, t);
}

int KeyDisable(Session& s) {
    KeyTarget t = ResolveTarget(s, 1, 2, "-kd KEYID [RING]", /*choose=*/true);
    return KeyCommandsFor(t.key()).Disable(s, t);
}

namespace {

int GpgKeys::Extract(const Session& s, const KeyTarget& t) const {
    const auto& ops = s.args().operands;
    const std::string& ring = t.ring;
    const Key& k = t.key();
    std::string out = ops[1];
    if (fs::path(out).extension().empty()) out += s.args().armor ? ".asc" : ".pgp";
    MayWrite(s, out);
    std::string data = Export(s, ring, k.fingerprint, s.args().armor);
    PendingOutput pending(out);
    if (std::string why = WriteWhole(pending.temp(), data); !why.empty())
        throw Failure{"cannot write " + out + ": " + why + "; nothing was written",
                      why == std::strerror(ENOSPC) || why == std::strerror(EDQUOT) ? "disk-full" : ""};
    pending.Commit();
    ReportWrote(out);
    Say("Key " + Describe(k) + " extracted" + (InJobFolder(out) ? "." : " into " + out));
    return 0;
}

int GpgKeys::Remove(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    bool secret = IsSecretRingName(ring);
    const Key& k = t.key();
    std::string fpr = k.fingerprint;
    bool ownKey = HasSecret(s, ring, fpr);
    std::string what = secret && ownKey ? "secret key" : "key";
    if (!s.Confirm("Remove " + what + " " + Describe(k) + " from " + ring)) throw Failure{"key not removed"};
    RunResult r = (secret && ownKey)
                      ? s.Gpg({ring}, {"--batch", "--yes", "--delete-secret-and-public-keys", "--", fpr})
                      : s.Gpg({ring}, {"--batch", "--yes", "--expert", "--delete-keys", "--", fpr});
    if (FindFpr(s.ListRing(ring, false), fpr))
        throw Failure{Why(s, r, "removing " + Describe(k) + " failed")};
    Say("Key " + Describe(k) + " removed from " + ring + ".");
    return 0;
}

int GpgKeys::RemoveSigs(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    const std::vector<Key>& keys = t.keys;
    const Key& k = t.key();
    // The signer may be in this ring or only in the secret ring.
    std::string signerId;
    try {
        signerId = s.Resolve(keys, s.args().user, ring).keyId;
    } catch (const Failure&) {
        std::vector<Key> sec = s.ListRing(s.env().secRing(), false);
        signerId = s.Resolve(sec, s.args().user, s.env().secRing()).keyId;
    }
    if (signerId == k.keyId) throw Failure{"a key's own signatures on its user IDs cannot be removed"};
    size_t count = 0;
    for (const auto& sig : k.sigs) count += sig.signerKeyId == signerId;
    if (count == 0) throw Failure{"key " + Describe(k) + " has no signatures by 0x" + ShortId(signerId)};
    if (!s.Confirm("Remove " + std::to_string(count) + " signature(s) by 0x" + ShortId(signerId) + " from " +
                   Describe(k)))
        throw Failure{"signatures not removed"};
    std::string original = Export(s, ring, k.fingerprint);
    std::string stripped;
    int removed = 0;
    if (!DropCertifications(original, signerId, stripped, removed) || removed == 0)
        throw Failure{"cannot read the signatures of " + Describe(k)};
    s.Gpg({ring}, {"--batch", "--yes", "--expert", "--delete-keys", "--", k.fingerprint});
    RunResult r = Import(s, ring, stripped);
    if (!r.Has("IMPORT_OK")) {
        Import(s, ring, original);
        throw Failure{Why(s, r, "removing the signatures failed; the key was put back")};
    }
    Say(std::to_string(removed) + " signature(s) by 0x" + ShortId(signerId) + " removed from " + Describe(k) +
        ".");
    return 0;
}

int GpgKeys::Sign(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    const Key& k = t.key();
    std::string signer = s.args().user.empty() ? s.config().myName : s.args().user;
    std::string secRing = s.env().secRing();
    std::vector<std::string> extra = {"--yes"};
    std::string signerId;
    std::optional<Key> signerKey;  // the key to unlock, when known
    if (!signer.empty()) {
        std::vector<Key> secKeys = s.ListRing(secRing, true);
        signerKey = s.Resolve(secKeys, signer, secRing);
        signerId = signerKey->keyId;
        Say("Signing key " + Describe(k) + " with " + Describe(*signerKey));
    } else if (s.AsksPassphrase()) {
        signerKey = s.DefaultSigner();  // named, so that the key asked for is the one that signs
    }
    if (signerKey) extra.insert(extra.end(), {"--local-user", signerKey->fingerprint});
    std::cerr << "Key fingerprint = " << FormatFingerprint(k.fingerprint) << "\n";
    if (!s.Confirm("Are you sure that this key belongs to " +
                   (k.userIds.empty() ? std::string("its owner") : Printable(k.userIds[0]))))
        throw Failure{"key not signed"};
    extra.insert(extra.end(), {"--quick-sign-key", "--", k.fingerprint});
    std::vector<std::string> rings = {ring};
    if (Absolute(secRing) != Absolute(ring) && IsRegular(secRing)) rings.push_back(secRing);
    RunRequest quiet;  // gpg lists the key it signs ("sec ... trust: ultimate"): not for the user
    quiet.captureStdout = true;
    RunResult r = s.GpgUnlocking(rings, extra, signerKey ? &*signerKey : nullptr, quiet);
    std::vector<Key> after = s.ListRing(ring, false);
    const Key* nk = FindFpr(after, k.fingerprint);
    size_t before = k.sigs.size(), now = nk ? nk->sigs.size() : 0;
    if (now <= before) {
        if (r.Has("ALREADY_SIGNED")) throw Failure{"key " + Describe(k) + " is already signed by that key"};
        throw Failure{Why(s, r, "signing " + Describe(k) + " failed")};
    }
    Say("Key " + Describe(k) + " signed.");
    return 0;
}

int GpgKeys::Edit(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    const Key& k = t.key();
    if (HasSecret(s, ring, k.fingerprint)) {
        Say("Editing your own key " + Describe(k));
        bool changed = false;
        if (s.Confirm("Do you want to add a new user ID")) {
            auto uid = s.Ask("Enter the new user ID: ");
            if (!uid || uid->find_first_not_of(" \t") == std::string::npos) throw Failure{"no user ID given"};
            RunResult r = s.GpgUnlocking({ring}, {"--quick-add-uid", "--", k.fingerprint, *uid}, &k);
            auto after = s.ListRing(ring, false);
            const Key* nk = FindFpr(after, k.fingerprint);
            if (!nk || nk->userIds.size() <= k.userIds.size())
                throw Failure{Why(s, r, "adding the user ID failed")};
            Say("User ID \"" + Printable(*uid) + "\" added.");
            changed = true;
        }
        if (s.Confirm("Do you want to change your pass phrase")) {
            RunResult r = s.Gpg({ring}, {"--passwd", "--", k.fingerprint});
            if (r.exitCode != 0 || r.Has("FAILURE"))
                throw Failure{Why(s, r, "changing the pass phrase failed")};
            Say("Pass phrase changed.");
        }
        if (changed) SyncOwnKey(s, ring, k.fingerprint);
        return 0;
    }
    Say("Owner trust for " + Describe(k) + ": how far do you trust this person to certify other keys?");
    Say("  1 = I don't know\n  2 = I do NOT trust\n  3 = I trust marginally\n  4 = I trust fully");
    auto answer = s.Ask("Your choice: ");
    if (!answer || answer->size() != 1 || (*answer)[0] < '1' || (*answer)[0] > '4')
        throw Failure{"trust not changed"};
    int level = (*answer)[0] - '0' + 1;  // gpg: 2 unknown, 3 none, 4 marginal, 5 full
    RunRequest req;
    req.stdinData = k.fingerprint + ":" + std::to_string(level) + ":\n";
    RunResult r = s.Gpg({ring}, {"--import-ownertrust"}, req);
    RunRequest out;
    out.captureStdout = true;
    RunResult check = s.Gpg({ring}, {"--export-ownertrust"}, out);
    if (check.out.find(k.fingerprint + ":" + std::to_string(level) + ":") == std::string::npos)
        throw Failure{Why(s, r, "setting the trust failed")};
    Say("Trust set.");
    return 0;
}

int GpgKeys::Disable(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    const Key& k = t.key();
    if (HasSecret(s, ring, k.fingerprint)) {
        if (k.revoked) throw Failure{"key " + Describe(k) + " is already revoked"};
        if (!s.Confirm("Revoke your key " + Describe(k) + " for good; it cannot be undone. Continue"))
            throw Failure{"key not revoked"};
        std::string stored = s.env().gnupgHome + "/openpgp-revocs.d/" + k.fingerprint + ".rev";
        std::string cert;
        if (IsRegular(stored)) {
            cert = ReadWholeFile(stored);
            size_t p = cert.find(":-----BEGIN PGP PUBLIC KEY BLOCK-----");
            if (p == std::string::npos) throw Failure{"the stored revocation certificate is not readable"};
            cert = cert.substr(p + 1);
        } else {
            // gpg makes revocations only outside batch mode: its questions are answered on the command pipe.
            PendingOutput tmp(fs::temp_directory_path().string() + "/pgp-revoke");
            RunRequest req;
            const char* pass = std::getenv("PGPPASS");
            if (pass) req.commandData = std::string("y\n0\n\ny\n") + pass + "\n";
            std::vector<std::string> extra = {"--yes", "--output", tmp.temp()};
            if (pass) extra.insert(extra.end(), {"--no-tty", "--command-fd", "{CMDFD}"});
            extra.insert(extra.end(), {"--gen-revoke", "--", k.fingerprint});
            RunResult g = s.Gpg({ring}, extra, req, /*batch=*/false);
            cert = ReadWholeFile(tmp.temp());
            if (cert.empty()) throw Failure{Why(s, g, "making the revocation failed")};
        }
        RunResult r = Import(s, ring, cert);
        auto after = s.ListRing(ring, false);
        const Key* nk = FindFpr(after, k.fingerprint);
        if (!nk || !nk->revoked) throw Failure{Why(s, r, "revoking the key failed")};
        SyncOwnKey(s, ring, k.fingerprint);
        Say("Key " + Describe(k) + " revoked.");
        return 0;
    }
    bool enable = k.disabled;
    if (!s.Confirm(std::string(enable ? "Enable" : "Disable") + " key " + Describe(k)))
        throw Failure{std::string("key not ") + (enable ? "enabled" : "disabled")};
    RunResult r =
        s.Gpg({ring}, {"--batch", "--edit-key", k.fingerprint, enable ? "enable" : "disable", "quit"});
    auto after = s.ListRing(ring, false);
    const Key* nk = FindFpr(after, k.fingerprint);
    if (!nk || nk->disabled == k.disabled) throw Failure{Why(s, r, "changing the key failed")};
    Say("Key " + Describe(k) + (enable ? " enabled." : " disabled."));
    return 0;
}

}  // namespace

int RsaSizeFor(int requested) {
    int n = std::max(requested, 2048);
    n = (n + 31) / 32 * 32;
    return std::min(n, 4096);
}

int KeyGenerate(Session& s) {
    const auto& ops = s.args().operands;
    if (ops.size() > 2) throw Failure{"usage: pgp -kg [BITS [EXPONENTBITS]]"};
    auto number = [&](const std::string& text, const std::string& what) {
        if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
            throw Failure{what + " must be a number, not \"" + text + "\""};
        return std::stoi(text);
    };
    std::string lenText = ops.size() > 0 ? ops[0] : "";
    if (lenText.empty()) {
        auto a = s.Ask("Key size in bits (2048 to 4096): ");
        if (!a) throw Failure{"no key size given"};
        lenText = *a;
    }
    int bits = number(lenText, "the key size");
    if (ops.size() > 1) number(ops[1], "the exponent size");
    int made = RsaSizeFor(bits);
    std::string why;
    if (bits < 2048)
        why = " (" + std::to_string(bits) + " asked: keys smaller than 2048 bits are too weak today)";
    else if (made != bits)
        why = " (" + std::to_string(bits) + " asked; GnuPG makes 2048 to 4096 bits in steps of 32)";
    Say("Generating an RSA key of " + std::to_string(made) + " bits" + why +
        "; the public exponent is chosen by GnuPG.");
    auto uid = s.Ask("Enter a user ID for your public key, e.g. Name <mail@example.org>: ");
    if (!uid || uid->find_first_not_of(" \t") == std::string::npos) throw Failure{"no user ID given"};
    std::string pub = s.env().pubRing(), sec = s.env().secRing();
    for (const auto& ring : {pub, sec}) {
        std::string problem = CheckRingFile(ring, true);
        if (!problem.empty()) throw Failure{problem};
        RefuseDamaged(s, ring);
    }
    RunRequest withPass;  // on a terminal pgp asks the new pass phrase itself, twice
    if (s.AsksPassphrase()) {
        withPass.passphrase = s.AskNewPassphrase();
        if (!withPass.passphrase) throw Failure{"no pass phrase given: no key generated"};
    }
    RunResult r = s.GenerateKey(
        {pub}, {"--quick-generate-key", "--", *uid, "rsa" + std::to_string(made), "sign,cert,encr", "never"},
        withPass);
    if (withPass.passphrase) ForgetSecret(*withPass.passphrase);
    auto created = r.Find("KEY_CREATED");
    if (!created) throw Failure{Why(s, r, "key generation failed")};
    std::string fpr = created->substr(created->find(' ') + 1);
    RunResult i = Import(s, sec, Export(s, pub, fpr));
    if (!i.Has("IMPORT_OK")) throw Failure{Why(s, i, "the new key could not be put into " + sec)};
    // The new key is ultimately trusted beside the secret ring too.
    RunRequest req;
    req.stdinData = fpr + ":6:\n";
    s.Gpg({sec}, {"--import-ownertrust"}, req);
    Report({"keyadded", ReportKeyId(fpr), *uid});
    Say("Key generated: 0x" + ShortId(fpr) + " " + Printable(*uid));
    return 0;
}

std::string ExportKey(const Session& s, const std::string& ring, const std::string& fpr, bool armor,
                      bool local) {
    if (local) return Export(s, ring, fpr, armor);
    RunRequest req;
    req.captureStdout = true;
    std::vector<std::string> extra;
    if (armor) extra.push_back("--armor");
    extra.insert(extra.end(), {"--export", "--", fpr});
    RunResult r = s.Gpg({ring}, extra, req);
    if (r.out.empty()) throw Failure{"cannot read key " + fpr + " from " + ring + ": " + r.LastMessage()};
    return r.out;
}
RunResult ImportKeys(const Session& s, const std::string& ring, const std::string& data) {
    return Import(s, ring, data);
}
bool HasSecretKey(const Session& s, const std::string& ring, const std::string& fpr) {
    return HasSecret(s, ring, fpr);
}
void RefuseDamagedRing(const Session& s, const std::string& ring) {
    RefuseDamaged(s, ring);
}

}  // namespace vurd::pgp
