#include "pgp/key_commands/pgp2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "pgp/base/files.h"
#include "pgp/listing/listing.h"
#include "pgp/packets/hashes.h"
#include "pgp/packets/key_blocks.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {

std::string Hex16Short(const std::string& id) {
    return "0x" + ShortId(id);
}

// The numbers of an IMPORT_RES line.
std::vector<long> ImportCounts(const RunResult& r) {
    std::vector<long> n;
    if (auto res = r.Find("IMPORT_RES")) {
        std::istringstream in(*res);
        for (long v; in >> v;) n.push_back(v);
    }
    n.resize(15, 0);
    return n;
}

// A private temporary directory (mode 0700), removed with what it holds.
class ScratchDir {
  public:
    ScratchDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/pgp-gpg1-XXXXXX";
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Writes a new file (mode 0600); false with errno set when it cannot.
bool WriteNew(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    for (size_t done = 0; done < data.size();) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = w < 0 ? errno : ENOSPC;
            close(fd);
            errno = e;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return close(fd) == 0;
}

// Keeps the ring as it is under a new name beside it (RING.keybox, else RING.keybox.1, .2, ...), never
// over an older backup: a hard link to the same file, else a copy. Its name; a Failure when none can be made.
std::string KeepKeyboxBackup(const std::string& ring) {
    std::string data;
    for (int n = 0; n < 1000; ++n) {
        std::string name = ring + ".keybox" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (link(ring.c_str(), name.c_str()) == 0) return name;
        if (errno == EEXIST) continue;
        if (data.empty()) data = ReadWholeFile(ring);
        if (WriteNew(name, data)) return name;
        if (errno == EEXIST) continue;
        std::string why = std::strerror(errno);
        unlink(name.c_str());
        throw Failure{"cannot keep a backup of " + ring + " before rewriting it (" + name + ": " + why +
                      "); the ring is unchanged"};
    }
    throw Failure{"cannot keep a backup of " + ring + ": too many backups beside it; the ring is unchanged"};
}

// gpg1 reads only plain packet rings: a keybox ring is rewritten as one with the same keys. gpg
// imports them into an empty file, which it keeps as a packet ring with its own check marks (ring
// trust packets), so that it lists the ring as fast as before.
void EnsurePacketRing(const Session& s, const std::string& ring) {
    if (!IsRegular(ring) || !IsKeyboxFile(ring)) return;
    RawRing raw;
    bool parsed = ReadRawRing(ring, raw);
    RunRequest req;
    req.captureStdout = true;
    RunResult r = s.Gpg({ring}, {"--export-options", "export-local-sigs", "--export"}, req);
    if (r.out.empty() && (!parsed || !raw.keys.empty()))
        throw Failure{"cannot rewrite " + ring + " as a plain key ring: " + r.LastMessage()};
    PendingOutput pending(ring);
    pending.CreateEmpty();
    if (!r.out.empty()) {
        RunRequest in;
        in.stdinData = r.out;
        RunResult i = s.Gpg({pending.temp()},
                            {"--trustdb-name", Absolute(TrustDbFor(ring)), "--import-options",
                             "import-local-sigs", "--import"},
                            in);
        if (ScanKeys(ReadWholeFile(pending.temp())).size() != raw.keys.size())
            throw Failure{"cannot rewrite " + ring + " as a plain key ring: " + i.LastMessage()};
    }
    unlink((pending.temp() + "~").c_str());  // gpg's backup of the empty file
    std::string backup = KeepKeyboxBackup(ring);
    pending.Commit();
    Say("Key ring " + ring +
        " is now a plain packet file, as PGP 2.x kept its rings, so that GnuPG 1.4 reads it; the keybox as "
        "it was "
        "is kept in " +
        backup + ".");
}

}  // namespace

namespace {

// The key file as packets (gpg1 takes the armor off).
std::string Pgp2KeyFile(const Session& s, const std::string& file) {
    std::string data = ReadWholeFile(file);
    if (data.empty() || !(static_cast<unsigned char>(data[0]) & 0x80)) {
        RunRequest req;
        req.stdinData = data;
        req.captureStdout = true;
        data = s.Gpg1({}, {"--dearmor"}, req).out;
    }
    return data;
}

// The public keys (and the public parts of the secret keys) into the ring, with gpg1's counts said.
void AddV3PublicKeys(const Session& s, const std::string& file, const std::string& ring,
                     const std::string& pubs) {
    EnsurePacketRing(s, ring);
    RunRequest req;
    req.stdinData = pubs;
    // PGP 2.x did not self-sign user IDs before 2.6 made it common; its keys come as they were made.
    RunResult r = s.Gpg1(
        {ring}, {"--allow-non-selfsigned-uid", "--import-options", "import-local-sigs", "--import"}, req);
    std::vector<long> n = ImportCounts(r);
    // count, no user ID, imported, RSA, unchanged, user IDs, subkeys, signatures, revocations
    Say("PGP 2.x keys in " + file + ": " + std::to_string(n[0]) + "; new keys: " + std::to_string(n[2]) +
        ", unchanged: " + std::to_string(n[4]) + ", new user IDs: " + std::to_string(n[5]) +
        ", new signatures: " + std::to_string(n[7]) + ", new revocations: " + std::to_string(n[8]));
    if (n[2] + n[4] + n[5] + n[7] + n[8] == 0)
        throw Failure{"no PGP 2.x key in " + file + " could be added: " + Printable(r.LastMessage())};
}

// The secret keys of the file that the user takes as their own (asked one by one): key IDs and
// fingerprints.
void ChooseV3SecretKeys(const Session& s, const std::string& file, const std::vector<RingEntry>& entries,
                        std::vector<std::string>& accepted, std::vector<std::string>& fingerprints) {
    for (const auto& e : entries) {
        if (!IsPgp2Version(e.version) || !e.secret) continue;
        std::string who = Printable(e.userId) + " (" + Hex16Short(e.keyId) + ", fingerprint " +
                          FormatV3Fingerprint(e.fingerprint) + ")";
        if (!s.force() && !s.interactive())
            throw Failure{
                "the secret key of " + who + " in " + file +
                " was not added: there is no terminal to ask whether it is your own key; to add it on "
                "purpose, run the same pgp -ka in a terminal, or with +force=on"};
        if (s.Confirm(file + " holds the secret key of " + who +
                      ". Add it as your own key? It will be ultimately trusted.")) {
            accepted.push_back(e.keyId);
            fingerprints.push_back(e.fingerprint);
        } else {
            Say("Secret key " + Hex16Short(e.keyId) + " not added.");
        }
    }
}

// The chosen secret keys into the secret ring (gpg1 with the ring, or a scratch ring holding `pubs`
// when the keys go into the secret ring itself), each checked there, then ultimately trusted.
void AddV3SecretKeys(const Session& s, const std::string& ring, const std::string& secRing,
                     const std::string& data, const std::string& pubs,
                     const std::vector<std::string>& accepted, const std::vector<std::string>& fingerprints) {
    const bool intoSecret = Absolute(ring) == Absolute(secRing);
    EnsurePacketRing(s, secRing);
    RunRequest sreq;
    sreq.stdinData = OnlyV3Keys(data, true, accepted);
    ScratchDir scratch;
    std::string pubForGpg1 = intoSecret ? scratch.path() + "/pub.pgp" : ring;
    if (intoSecret && (scratch.path().empty() || !WriteNew(pubForGpg1, pubs)))
        throw Failure{"cannot make a scratch ring for GnuPG 1.4: " + std::string(std::strerror(errno))};
    RunResult sr = s.Gpg1({pubForGpg1, secRing}, {"--import"}, sreq);
    std::set<std::string> inSec;
    for (const auto& e : ScanKeys(ReadWholeFile(secRing)))
        if (e.secret) inSec.insert(e.keyId);
    for (const auto& id : accepted)
        if (!inSec.count(id))
            throw Failure{"the secret key " + Hex16Short(id) + " could not be put into " + secRing + ": " +
                          Printable(sr.LastMessage())};
    RunRequest trust;
    trust.stdinData = std::string();
    for (const auto& f : fingerprints) *trust.stdinData += f + ":6:\n";
    s.Gpg1({ring}, {"--import-ownertrust"}, trust);
    if (Absolute(secRing) != Absolute(ring)) s.Gpg1({secRing}, {"--import-ownertrust"}, trust);
    Say("Secret keys added: " + std::to_string(accepted.size()) + "; kept in the secret ring " + secRing +
        ".");
}

}  // namespace

void AddV3Keys(const Session& s, const std::string& file, const std::string& ring,
               const std::string& secRing) {
    if (!HaveGpg1()) throw Failure{NeedGpg1("adding the PGP 2.x (version-3) keys in " + file)};
    std::string data = Pgp2KeyFile(s, file);
    std::vector<RingEntry> entries = ScanKeys(data);
    std::string pubs = OnlyV3Keys(data, false) + PublicPartOf(OnlyV3Keys(data, true));
    if (pubs.empty()) throw Failure{"no PGP 2.x key found in " + file};
    // Added to the secret ring itself (as PGP 2.x did): only its secret keys go there. gpg1 then needs
    // a public ring other than the secret one for its work; a scratch ring serves.
    if (Absolute(ring) != Absolute(secRing))
        AddV3PublicKeys(s, file, ring, pubs);
    else if (OnlyV3Keys(data, true).empty())
        throw Failure{"no PGP 2.x secret key in " + file + " for the secret ring " + secRing +
                      "; add public keys to a public ring"};
    std::vector<std::string> accepted, fingerprints;
    ChooseV3SecretKeys(s, file, entries, accepted, fingerprints);
    if (!accepted.empty()) AddV3SecretKeys(s, ring, secRing, data, pubs, accepted, fingerprints);
}

RunResult GpgOrGpg1(const Session& s, const std::vector<std::string>& rings,
                    const std::vector<std::string>& extra, const Key* key) {
    // A failed write of the plaintext gpg says only in words: its messages are in English.
    RunRequest english;
    english.englishMessages = true;
    RunResult r = s.GpgUnlocking(rings, extra, key, english);
    std::set<std::string> wanted;  // key IDs gpg could not use
    for (const char* word : {"ERRSIG", "NO_SECKEY", "NO_PUBKEY"})
        for (const auto& line : r.status)
            if (line.rfind(std::string(word) + " ", 0) == 0)
                wanted.insert(line.substr(line.find(' ') + 1, 16));
    if (wanted.empty()) return r;
    std::set<std::string> v3 = V3Ids(rings);
    bool ours = false;
    for (const auto& id : wanted) ours = ours || v3.count(id);
    if (!ours) return r;
    if (!HaveGpg1()) throw Failure{NeedGpg1("this message of a PGP 2.x (version-3) key")};
    return s.Gpg1(rings, extra, english);
}

bool UsePgp2Mode(const Args& a, int v3Recipients, int v4Recipients, int signerVersion) {
    bool signV3 = a.sign && (signerVersion == 2 || signerVersion == 3);
    bool signV4 = a.sign && !signV3;
    if (v3Recipients == 0 && !signV3) return false;
    if (v3Recipients > 0 && v4Recipients > 0)
        throw Failure{
            "not encrypted: PGP 2.x could not read a message for both PGP 2.x (version-3) keys and newer "
            "keys; encrypt one message for each kind"};
    if (signV3 && v4Recipients > 0)
        throw Failure{
            "not encrypted: a PGP 2.x (version-3) key does not sign messages for newer keys here; sign "
            "with a newer key, or encrypt for PGP 2.x keys only"};
    if (signV4 && v3Recipients > 0)
        throw Failure{
            "not encrypted: PGP 2.x could not check a signature by a newer key; sign with a PGP 2.x key "
            "or leave the signature out"};
    bool clearsig = SettingOn(a, "clearsig") && !a.encrypt && !a.detached;
    if (a.sign && (a.encrypt || (!a.detached && !clearsig)))
        throw Failure{
            "GnuPG 1.4 writes PGP 2.x signatures only detached (-sb) or as clear signatures "
            "(+clearsig=on), never together with encryption: sign and encrypt in two steps"};
    if (!HaveGpg1()) throw Failure{NeedGpg1("a message for or from a PGP 2.x (version-3) key")};
    return true;
}

namespace {

// What each key command on a PGP 2.x key starts with: the key named to the user, whether its secret
// key is in the rings, and gpg1, without which nothing is changed.
struct Pgp2Key {
    const Key& k;
    std::string who;
    bool own = false;
};

Pgp2Key OpenPgp2Key(const Session& s, const KeyTarget& t) {
    Pgp2Key p{t.key(), "PGP 2.x key " + Describe(t.key())};
    for (const auto& r : {t.ring, s.env().secRing()})
        if (IsRegular(r))
            for (const auto& e : ScanKeys(ReadWholeFile(r)))
                p.own = p.own || (e.secret && e.keyId == p.k.keyId);
    if (!HaveGpg1()) throw Failure{NeedGpg1("changing the " + p.who)};
    return p;
}

bool StillInRing(const std::string& path, const Key& k) {
    for (const auto& e : ScanKeys(ReadWholeFile(path)))
        if (e.keyId == k.keyId) return true;
    return false;
}

// The key commands on a PGP 2.x key: done with gpg1, or refused saying why.
class Pgp2Keys : public KeyCommandSet {
  public:
    int Extract(const Session& s, const KeyTarget& t) const override;
    int Remove(const Session& s, const KeyTarget& t) const override;
    int RemoveSigs(const Session& s, const KeyTarget& t) const override;
    int Sign(const Session& s, const KeyTarget& t) const override;
    int Edit(const Session& s, const KeyTarget& t) const override;
    int Disable(const Session& s, const KeyTarget& t) const override;
};

int Pgp2Keys::Extract(const Session& s, const KeyTarget& t) const {
    const Args& a = s.args();
    const std::string& ring = t.ring;
    auto [k, who, own] = OpenPgp2Key(s, t);
    std::string out = a.operands[1];
    if (fs::path(out).extension().empty()) out += a.armor ? ".asc" : ".pgp";
    MayWrite(s, out);
    RunRequest req;
    req.captureStdout = true;
    std::vector<std::string> extra = {"--export-options", "export-local-sigs"};
    if (a.armor) extra.push_back("--armor");
    extra.insert(extra.end(), {"--export", "--", k.fingerprint});
    RunResult r = s.Gpg1({ring}, extra, req);
    if (r.out.empty()) throw Failure{"cannot read " + who + ": " + Printable(r.LastMessage())};
    PendingOutput pending(out);
    {
        std::ofstream f(pending.temp(), std::ios::binary | std::ios::trunc);
        f << r.out;
        if (!f.flush()) throw Failure{"cannot write " + out};
    }
    pending.Commit();
    Say("Key " + Describe(k) + " extracted into " + out);
    return 0;
}

int Pgp2Keys::Remove(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    auto [k, who, own] = OpenPgp2Key(s, t);
    bool secret = IsSecretRingName(ring) && own;
    if (!s.Confirm("Remove " + std::string(secret ? "secret key " : "key ") + Describe(k) + " from " + ring))
        throw Failure{"key not removed"};
    RunResult r =
        s.Gpg1({ring}, {"--batch", "--yes", secret ? "--delete-secret-and-public-keys" : "--delete-keys",
                        "--", k.fingerprint});
    if (StillInRing(ring, k)) throw Failure{"removing " + who + " failed: " + Printable(r.LastMessage())};
    Say("Key " + Describe(k) + " removed from " + ring + ".");
    return 0;
}

int Pgp2Keys::Edit(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    auto [k, who, own] = OpenPgp2Key(s, t);
    if (own)
        throw Failure{"user IDs and pass phrases of the " + who +
                      " are not changed: GnuPG 1.4 does that only in its interactive key editor, which "
                      "would also give the key newer self-signatures than PGP 2.x reads"};
    Say("Owner trust for " + Describe(k) + ": how far do you trust this person to certify other keys?");
    Say("  1 = I don't know\n  2 = I do NOT trust\n  3 = I trust marginally\n  4 = I trust fully");
    auto answer = s.Ask("Your choice: ");
    if (!answer || answer->size() != 1 || (*answer)[0] < '1' || (*answer)[0] > '4')
        throw Failure{"trust not changed"};
    std::string level = ":" + std::to_string((*answer)[0] - '0' + 1) + ":";
    RunRequest req;
    req.stdinData = k.fingerprint + level + "\n";
    RunResult r = s.Gpg1({ring}, {"--import-ownertrust"}, req);
    RunRequest out;
    out.captureStdout = true;
    // gpg1 writes an MD5 fingerprint padded with zeros to 40 digits.
    if (s.Gpg1({ring}, {"--export-ownertrust"}, out).out.find(k.fingerprint + "00000000" + level) ==
        std::string::npos)
        throw Failure{"setting the trust failed: " + Printable(r.LastMessage())};
    Say("Trust set.");
    return 0;
}

int Pgp2Keys::Disable(const Session& s, const KeyTarget& t) const {
    const std::string& ring = t.ring;
    auto [k, who, own] = OpenPgp2Key(s, t);
    if (own)
        throw Failure{"the " + who +
                      " is not revoked: GnuPG 1.4 makes revocations only in an interactive dialogue, "
                      "which pgp does not drive; revoke it with PGP 2.x itself"};
    bool enable = k.disabled;
    if (!s.Confirm(std::string(enable ? "Enable" : "Disable") + " key " + Describe(k)))
        throw Failure{std::string("key not ") + (enable ? "enabled" : "disabled")};
    RunResult r =
        s.Gpg1({ring}, {"--batch", "--edit-key", k.fingerprint, enable ? "enable" : "disable", "quit"});
    for (const Key& nk : WithV3Keys(s, ring, false, {}))
        if (nk.keyId == k.keyId && nk.disabled != k.disabled) {
            Say("Key " + Describe(k) + (enable ? " enabled." : " disabled."));
            return 0;
        }
    throw Failure{"changing the " + who + " failed: " + Printable(r.LastMessage())};
}

int Pgp2Keys::Sign(const Session& s, const KeyTarget& t) const {
    const std::string who = OpenPgp2Key(s, t).who;
    throw Failure{"the " + who +
                  " is not signed: GnuPG 1.4 certifies keys only in its interactive key editor, which pgp "
                  "does not drive"};
}

int Pgp2Keys::RemoveSigs(const Session& s, const KeyTarget& t) const {
    const std::string who = OpenPgp2Key(s, t).who;
    throw Failure{"signatures on the " + who +
                  " are not removed: this is done for OpenPGP (version-4) keys only"};
}

}  // namespace

const KeyCommandSet& Pgp2KeyCommands() {
    static const Pgp2Keys keys;
    return keys;
}

}  // namespace vurd::pgp
