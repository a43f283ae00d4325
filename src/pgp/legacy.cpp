/*
 * Lets PGP 2.x (version-3) keys be listed, checked, added, changed and used by running GnuPG 1.4
 * (gpg1) beside the session's own gpg. Gpg1 builds the command line that the other functions
 * share; they learn the outcome from status lines, listings or by reading the ring files again. A
 * keybox is turned into a plain packet ring before gpg1 imports into it, and a ring with version-3
 * keys can be handed to gpg as a copy whose changes are merged back. Trust values and signature
 * check results for gpg1 live in files of their own, named after the ring. What cannot be done
 * ends in a thrown Failure that carries the message for the user.
 */
#include "legacy.h"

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

#include "commands.h"
#include "digest.h"
#include "listing.h"
#include "packets.h"
#include "ringfile.h"
#include "sigcheck.h"
#include "v3.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {

// A private temporary directory (mode 0700), removed with what it holds.
class ScratchDir {
  public:
    ScratchDir() {
        // An unset and an empty TMPDIR both fall back to /tmp.
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/pgp-gpg1-XXXXXX";
        // mkdtemp replaces the X characters inside tmpl itself, so the real name exists only after
        // it succeeds.
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchDir() {
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would make two objects remove the same directory, the first while the second still
    // uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    // Empty when the directory could not be made; the destructor then removes nothing, and users
    // of path() must test for it.
    std::string path_;
};

// Writes a new file (mode 0600); false with errno set when it cannot.
bool WriteNew(const std::string& path, const std::string& data) {
    // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST instead of being
    // overwritten; KeepKeyboxBackup counts on that to move on to its next name.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // write may take fewer bytes than offered. Of 10000 bytes a first call may take 4096; the next
    // then starts at offset 4096 with 5904 left. Empty data skips the loop and leaves an empty
    // file.
    for (size_t done = 0; done < data.size();) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of zero bytes sets no errno, so a full disk is reported for it. The value is
            // saved first because close may change errno.
            int e = w < 0 ? errno : ENOSPC;
            close(fd);
            errno = e;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    return close(fd) == 0;
}

// A missing or unreadable file gives an empty string, just like an empty file; callers take that
// as a ring without keys.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::move(ss).str();
}

// Reads only the first 12 bytes, so the test costs little on a large ring. A shorter or missing
// file is not a keybox.
bool IsKeyboxFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char b[12] = {};
    in.read(b, sizeof b);
    return in.gcount() == 12 && IsKeybox(std::string_view(b, 12));
}

// Versions 2 and 3 share one key layout and differ only in the version number, so both are handled
// as version-3 keys.
bool V3Entry(const RingEntry& e) {
    return e.version == 2 || e.version == 3;
}

std::string Hex16Short(const std::string& id) {
    return "0x" + ShortId(id);
}

// The numbers of an IMPORT_RES line.
std::vector<long> ImportCounts(const RunResult& r) {
    // Callers index fixed positions, so the result has exactly 15 numbers: "1 0 1" becomes 1, 0, 1
    // and twelve zeros, and a run without the status line gives all zeros.
    std::vector<long> n;
    if (auto res = r.Find("IMPORT_RES")) {
        std::istringstream in(*res);
        for (long v; in >> v;) n.push_back(v);
    }
    n.resize(15, 0);
    return n;
}

// gpg1 reads only plain packet rings: a keybox ring is rewritten as one with the same keys. gpg
// imports them into an empty file, which it keeps as a packet ring with its own check marks (ring
// trust packets), so that it lists the ring as fast as before.
// Keeps the ring as it is under a new name beside it (RING.keybox, else RING.keybox.1, .2, ...), never
// over an older backup: a hard link to the same file, else a copy. Its name; a Failure when none can be made.
std::string KeepKeyboxBackup(const std::string& ring) {
    std::string data;
    for (int n = 0; n < 1000; ++n) {
        std::string name = ring + ".keybox" + (n == 0 ? std::string() : "." + std::to_string(n));
        // link refuses an existing name with EEXIST instead of replacing it. A link shares the
        // file's contents, so it stays a backup only as long as the ring's name is given to a new
        // file and the old one is not written in place.
        if (link(ring.c_str(), name.c_str()) == 0) return name;
        if (errno == EEXIST) continue;
        // Read only once linking has failed for some other reason, such as a file system without
        // hard links.
        if (data.empty()) data = ReadFile(ring);
        if (WriteNew(name, data)) return name;
        // The name may have been taken between the failed link and the attempt to create the file.
        if (errno == EEXIST) continue;
        // The error text is fetched before unlink, which may change errno; unlink then clears away
        // a partly written copy.
        std::string why = std::strerror(errno);
        unlink(name.c_str());
        throw Failure{"cannot keep a backup of " + ring + " before rewriting it (" + name + ": " + why +
                      "); the ring is unchanged"};
    }
    throw Failure{"cannot keep a backup of " + ring + ": too many backups beside it; the ring is unchanged"};
}

// Does nothing for a missing ring or one that is already plain, so it can be called before every
// import. The order matters: export, import into a pending file, compare, back up, and only then
// commit. A throw at any earlier step leaves the ring as it was.
void EnsurePacketRing(const Session& s, const std::string& ring) {
    if (!IsRegular(ring) || !IsKeyboxFile(ring)) return;
    RawRing raw;
    bool parsed = ReadRawRing(ring, raw);
    RunRequest req;
    req.captureStdout = true;
    RunResult r = s.Gpg({ring}, {"--export-options", "export-local-sigs", "--export"}, req);
    // An empty export is accepted only when the ring could be parsed and holds no keys; the new
    // ring is then simply an empty file. In other cases it means that gpg failed.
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
        // The number of keys must survive the rewrite: a keybox of 5 keys that arrives as 4 is
        // refused before the ring is touched.
        if (ScanKeys(ReadFile(pending.temp())).size() != raw.keys.size())
            throw Failure{"cannot rewrite " + ring + " as a plain key ring: " + i.LastMessage()};
    }
    unlink((pending.temp() + "~").c_str());  // gpg's backup of the empty file
    // Made before the commit, so that the keybox already has a second name when the ring's own
    // name goes to the new file.
    std::string backup = KeepKeyboxBackup(ring);
    pending.Commit();
    Say("Key ring " + ring +
        " is now a plain packet file, as PGP 2.x kept its rings, so that GnuPG 1.4 reads it; the keybox as "
        "it was "
        "is kept in " +
        backup + ".");
}

// The version-3 key IDs (public and secret) in the rings.
std::set<std::string> V3Ids(const std::vector<std::string>& rings) {
    // Being a set, this holds one entry for a key that appears both as public and as secret. A
    // missing ring adds nothing.
    std::set<std::string> ids;
    for (const auto& r : rings) {
        std::string d = ReadFile(r);
        if (IsKeybox(d)) continue;
        for (const auto& e : ScanKeys(d))
            if (V3Entry(e)) ids.insert(e.keyId);
    }
    return ids;
}

// The text of a user ID packet.
std::string_view UidText(std::string_view packet) {
    Packet p;
    // The result is a view into the caller's packet and must not outlive it; a packet that cannot
    // be parsed gives an empty view.
    if (!NextPacket(packet, 0, p)) return {};
    return packet.substr(p.body, p.end - p.body);
}

// Each field is hashed behind its length as four bytes, high byte first (300 becomes 00 00 01 2C).
// Without it "ab" followed by "c" would hash the same as "a" followed by "bc".
void Put(Sha256& h, std::string_view v) {
    char len[4] = {char(v.size() >> 24), char(v.size() >> 16), char(v.size() >> 8), char(v.size())};
    h.Update(std::string_view(len, 4));
    h.Update(v);
}

}  // namespace

bool HaveGpg1() {
    // The search runs once per process and its answer is kept, so a gpg1 installed later is
    // noticed only by the next run.
    static const bool found = [] {
        const char* path = std::getenv("PATH");
        std::string p = path ? path : "";
        size_t pos = 0;
        // The test is <= so that an empty last entry is still seen: "/bin:" gives "/bin" and then
        // "", which stands for the current directory. An unset PATH likewise looks only there.
        while (pos <= p.size()) {
            size_t end = p.find(':', pos);
            if (end == std::string::npos) end = p.size();
            std::string dir = p.substr(pos, end - pos);
            std::string exe = (dir.empty() ? std::string(".") : dir) + "/gpg1";
            if (access(exe.c_str(), X_OK) == 0) return true;
            pos = end + 1;
        }
        return false;
    }();
    return found;
}

std::string NeedGpg1(const std::string& what) {
    return what + " needs GnuPG 1.4 (gpg1), which is not installed: install the package gnupg1";
}

// Every ring gets its own trust database for gpg1, which is why owner trust that should hold for
// two rings has to be imported twice.
std::string Trust1DbFor(const std::string& ring) {
    return TrustDbFor(ring) + "1";
}
std::string SigCache3For(const std::string& ring) {
    return SigCacheFor(ring) + "3";
}

// The first ring names the trust database, so the order of rings matters to callers. The first
// ring with a secret ring's name becomes the secret ring, and the arguments in extra come last, so
// a "--" in them covers only what the caller put after it.
RunResult Gpg1(const Session& s, const std::vector<std::string>& rings, const std::vector<std::string>& extra,
               RunRequest request) {
    std::vector<std::string> a = {"gpg1", "--homedir", s.env().gnupgHome, "--no-options", "--no-greeting",
                                  "--no-permission-warning", "--status-fd", "{STATUSFD}",
                                  "--no-default-keyring", "--allow-weak-digest-algos",
                                  // PGP 2.x keys often have no self-signature (PGP 2.x made none before 2.6):
                                  // added, listed and used as PGP 2.x did.
                                  "--allow-non-selfsigned-uid", "--trust-model", "pgp"};
    std::string secret;
    for (const auto& r : rings) {
        // gpg1 cannot read a keybox, so such a ring is left out of the command; callers that need
        // it there run EnsurePacketRing first.
        if (IsKeyboxFile(r)) continue;
        a.push_back("--keyring");
        a.push_back(Absolute(r));
        if (secret.empty() && IsSecretRingName(r)) secret = Absolute(r);
    }
    // No secret ring was among the given ones, so the session's own is named, unless it is a
    // keybox.
    if (secret.empty() && !IsKeyboxFile(s.env().secRing())) secret = Absolute(s.env().secRing());
    if (!secret.empty()) a.insert(a.end(), {"--secret-keyring", secret});
    if (!rings.empty()) a.insert(a.end(), {"--trustdb-name", Absolute(Trust1DbFor(rings.front()))});
    // Settings of zero or less leave gpg1 its own default for the two counts. A certification
    // depth of 0 is a real value, so only a negative one is left out.
    const Config& c = s.config();
    if (c.completesNeeded > 0) a.insert(a.end(), {"--completes-needed", std::to_string(c.completesNeeded)});
    if (c.marginalsNeeded > 0) a.insert(a.end(), {"--marginals-needed", std::to_string(c.marginalsNeeded)});
    if (c.certDepth >= 0) a.insert(a.end(), {"--max-cert-depth", std::to_string(c.certDepth)});
    // A set PGPPASS, even an empty one, means that nobody is to be asked. The pass phrase goes
    // through a file descriptor, since command arguments can be seen in the process list.
    if (const char* pass = std::getenv("PGPPASS")) {
        a.insert(a.end(), {"--batch", "--passphrase-fd", "{PASSFD}"});
        request.passphrase = pass;
    } else if (!s.interactive()) {
        a.push_back("--batch");
    }
    a.insert(a.end(), extra.begin(), extra.end());
    request.argv = a;
    if (!request.stdinData) request.stdinData = std::string();
    RunResult r = Run(request);
    // Without a way to ask, gpg1 reports a bad pass phrase; it is a missing one.
    if (r.err.find("can't query passphrase in batch mode") != std::string::npos)
        std::erase_if(r.status, [](const std::string& l) { return l.rfind("BAD_PASSPHRASE", 0) == 0; });
    return r;
}

// Each ring that holds a version-3 key is replaced in given_ by a copy beside it, so whatever gpg
// writes goes to the copy and the version-3 keys in the real ring stay. Keyboxes, empty or missing
// rings and rings without such keys are passed on unchanged. MergeBack later carries the changes
// over.
V3RingGuard::V3RingGuard(const std::vector<std::string>& rings) : given_(rings) {
    for (auto& r : given_) {
        if (IsKeyboxFile(r)) continue;
        std::string data = ReadFile(r);
        if (data.empty() || IsKeybox(data)) continue;
        bool any = false;
        for (const auto& e : ScanKeys(data)) any = any || V3Entry(e);
        if (!any) continue;
        std::string tmpl = Absolute(r) + ".gpg-XXXXXX";
        // mkstemp writes the chosen name into its argument, so it needs a writable buffer with its
        // own closing zero.
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());  // mode 0600
        // Where no file can be made beside the ring, gpg cannot rewrite it either: it gets the ring.
        if (fd < 0) continue;
        close(fd);
        // The bytes read now are kept with the copy: MergeBack compares them with both files to
        // tell who changed what.
        copies_.push_back(Copy{r, name.data(), data});
        std::ofstream f(copies_.back().copy, std::ios::binary | std::ios::trunc);
        f << data;
        if (!f.flush()) throw Failure{"cannot write beside " + r};
        r = copies_.back().copy;
    }
}

// Removes the copy together with the "~" backup and ".lock" file that may stand beside it. Without
// an earlier MergeBack the changes made to the copy are thus dropped.
V3RingGuard::~V3RingGuard() {
    for (const auto& c : copies_)
        for (const char* tail : {"", "~", ".lock"}) unlink((c.copy + tail).c_str());
}

// To be called once gpg is done and while the guard still exists, since the destructor deletes the
// copies. For each ring it compares three states: as first read, as gpg left the copy, and as the
// ring is now. A ring is written only if gpg changed the copy and the ring still has its first
// contents.
void V3RingGuard::MergeBack() {
    for (const auto& c : copies_) {
        std::string after = ReadFile(c.copy);
        if (after == c.before) continue;
        std::string now = ReadFile(c.ring);
        if (now != c.before)
            continue;  // changed meanwhile by someone else: gpg's change is not forced over it
        PendingOutput out(c.ring);
        {
            // The inner block closes the stream before the file is committed, and flush brings out
            // a write error while the ring is still untouched.
            std::ofstream f(out.temp(), std::ios::binary | std::ios::trunc);
            f << MergeAroundV3(c.before, after);
            if (!f.flush()) throw Failure{"cannot write " + c.ring};
        }
        struct stat st {};
        // The new file takes over the ring's permission bits before it takes its place; the mask
        // 07777 drops the file type that st_mode also carries.
        if (stat(c.ring.c_str(), &st) == 0) chmod(out.temp().c_str(), st.st_mode & 07777);
        out.Commit();
    }
}

size_t CountV3Keys(const std::string& ring, bool secret) {
    std::string d = ReadFile(ring);
    if (IsKeybox(d)) return 0;
    size_t n = 0;
    // Adds 1 for each entry that passes both tests: with two public version-3 keys and one secret
    // one in the ring, secret = false gives 2 and secret = true gives 1.
    for (const auto& e : ScanKeys(d)) n += V3Entry(e) && e.secret == secret;
    return n;
}

// Merges gpg1's version-3 keys into modern, the keys already listed by other means, in the order
// of the ring's packets. Without version-3 keys of the wanted kind, or without gpg1, modern comes
// back as it was.
std::vector<Key> WithV3Keys(const Session& s, const std::string& ring, bool secret, std::vector<Key> modern) {
    std::string data = ReadFile(ring);
    if (data.empty() || IsKeybox(data)) return modern;
    std::vector<RingEntry> entries = ScanKeys(data);
    size_t count = 0;
    for (const auto& e : entries) count += V3Entry(e) && e.secret == secret;
    if (count == 0) return modern;
    if (!HaveGpg1()) {
        Say("pgp: " + NeedGpg1(std::to_string(count) + " PGP 2.x (version-3) key(s) in " + ring) +
            "; they are not listed");
        return modern;
    }
    RunRequest req;
    req.captureStdout = true;
    // Named by key ID, gpg1 finds the keys without looking at the others' signatures. (Secret keys
    // named on the command line would need their public keys in the ring, so they are all listed.)
    std::vector<std::string> extra = {"--with-colons", "--fixed-list-mode", "--with-fingerprint",
                                      secret ? "--list-secret-keys" : "--list-sigs", "--"};
    for (const auto& e : entries)
        if (V3Entry(e) && !secret && !e.secret) extra.push_back(e.keyId);
    RunResult r = Gpg1(s, {ring}, extra, req);
    std::vector<Key> listed = ParseColons(r.out, static_cast<int64_t>(std::time(nullptr)));
    if (listed.empty() && r.exitCode != 0)
        Say("pgp: the PGP 2.x keys in " + ring + " cannot be listed: " + Printable(r.LastMessage()));
    // Points into listed, which therefore must not grow or shrink until the merge is done. A
    // fingerprint of 32 hex digits is an MD5 one, the mark of a version-3 key; version-4 keys have
    // 40. This matters for secret keys, where gpg1 lists the whole ring.
    std::unordered_map<std::string, Key*> v3;
    for (Key& k : listed)
        if (k.fingerprint.size() == 32) {
            k.version = 3;
            v3.emplace(k.keyId, &k);
        }
    std::unordered_map<std::string, size_t> byFpr;
    for (size_t i = 0; i < modern.size(); ++i) byFpr.emplace(modern[i].fingerprint, i);
    std::vector<bool> used(modern.size(), false);
    std::vector<Key> out;
    out.reserve(modern.size() + v3.size());
    // Follows the packets in the file: a ring of A (version 4), B (version 3) and C (version 4)
    // with modern holding A and C comes out as A, B, C.
    for (const auto& e : entries) {
        if (V3Entry(e)) {
            auto it = e.secret == secret ? v3.find(e.keyId) : v3.end();
            if (it == v3.end()) continue;
            out.push_back(std::move(*it->second));
            // Erasing keeps a second packet of the same key from listing it twice and leaves in v3
            // only what the scan has not met.
            v3.erase(it);
        } else if (auto it = byFpr.find(e.fingerprint); !e.fingerprint.empty() && it != byFpr.end()) {
            // The key was already moved out by an earlier packet with the same fingerprint.
            if (used[it->second]) continue;
            used[it->second] = true;
            out.push_back(std::move(modern[it->second]));
        }
    }
    // Keys that the packet scan did not match still belong in the listing: first the rest of
    // modern in its own order, then what is left of gpg1's.
    for (size_t i = 0; i < modern.size(); ++i)
        if (!used[i]) out.push_back(std::move(modern[i]));
    for (Key& k : listed)
        if (v3.count(k.keyId)) out.push_back(std::move(k));
    return out;
}

// Fills in the check marks of the wanted version-3 keys directly in keys and returns the other
// wanted keys, for which it does nothing. Version-3 keys without signatures are neither checked
// nor returned, and without gpg1 the marks stay as they are.
std::vector<const Key*> CheckV3Signatures(const Session& s, const std::string& ring, std::vector<Key>& keys,
                                          const std::vector<const Key*>& wanted) {
    std::vector<const Key*> others;
    std::vector<Key*> mine;
    for (const Key* k : wanted) {
        if (!IsV3(*k))
            others.push_back(k);
        else if (!k->sigs.empty())
            mine.push_back(&keys[static_cast<size_t>(k - keys.data())]);
    }
    if (mine.empty() || !HaveGpg1()) return others;

    // The ring's packets: the key, user ID and signature packets that a check result depends on.
    RawRing raw;
    bool rawOk = ReadRawRing(ring, raw);
    std::unordered_map<std::string, std::vector<size_t>> byId;
    std::vector<std::string> rawIds(raw.keys.size());
    for (size_t i = 0; rawOk && i < raw.keys.size(); ++i) {
        std::string id = raw.keys[i].keyId;
        // Where the raw reader gives no key ID, it is worked out from the key packet, so that the
        // key can still be found as a signer.
        if (id.empty()) {
            auto e = ScanKeys(raw.keys[i].keyPacket);
            if (!e.empty()) id = e[0].keyId;
        }
        rawIds[i] = id;
        // A list, because one ID can belong to more than one entry in the ring.
        byId[id].push_back(i);
    }
    // Cache keys of the signatures of one listed key, in listing order; empty when they do not pair up
    // with the ring's packets (by user ID text, signer and time: gpg1 may list the user IDs in another
    // order).
    auto hashesOf = [&](const Key& k) {
        std::vector<std::optional<SigHash>> out;
        auto it = byId.find(k.keyId);
        if (it == byId.end()) return out;
        const RawKey& rk = raw.keys[it->second.front()];
        // Equal counts and the used marks make the pairing one to one: two signatures that look
        // alike take two different packets.
        if (rk.sigs.size() != k.sigs.size()) return out;
        std::vector<bool> used(rk.sigs.size(), false);
        for (const Signature& sig : k.sigs) {
            size_t j = 0;
            for (; j < rk.sigs.size(); ++j) {
                const RawSig& rs = rk.sigs[j];
                if (!used[j] && rs.issuer == sig.signerKeyId && rs.created == sig.created &&
                    sig.uidIndex < k.userIds.size() &&
                    UidText(rk.uids[rs.uidIndex]) == k.userIds[sig.uidIndex])
                    break;
            }
            // One signature without a packet gives up the whole key, as the pairing could not be
            // relied on; gpg1 then checks it and nothing is cached for it.
            if (j == rk.sigs.size()) return decltype(out)();
            used[j] = true;
            const RawSig& rs = rk.sigs[j];
            auto signers = byId.find(rs.issuer);
            if (signers == byId.end()) {
                // An empty slot says that the signer's key is not in the ring; it differs from an
                // empty list, which says that nothing could be paired.
                out.emplace_back();
                continue;
            }
            // The hash covers the signed key, the user ID, the signature and each key with the
            // signer's ID. A change to any of them gives another hash, so an outdated result is
            // simply not found and needs no separate expiry.
            Sha256 h;
            Put(h, "pgp signature check v3 1");
            Put(h, rk.keyPacket);
            Put(h, rk.uids[rs.uidIndex]);
            Put(h, rs.packet);
            for (size_t i : signers->second) Put(h, raw.keys[i].keyPacket);
            out.push_back(h.Final());
        }
        return out;
    };

    const std::string cachePath = SigCache3For(ring);
    SigCache cache = ReadSigCache(cachePath);
    // The entries to be written at the end: cached results that were used again, and new ones.
    SigCache keep;
    bool changed = false;
    std::vector<std::pair<Key*, std::vector<std::optional<SigHash>>>> todo;
    for (Key* k : mine) {
        auto hashes = hashesOf(*k);
        bool missing = hashes.empty();
        for (size_t i = 0; i < hashes.size(); ++i) {
            if (!hashes[i]) {
                k->sigs[i].check = '?';  // the signer is not in the ring
            } else if (auto c = cache.find(*hashes[i]); c != cache.end()) {
                k->sigs[i].check = c->second;
                keep.insert(*c);
            } else {
                missing = true;
            }
        }
        // One uncached signature sends the whole key to gpg1, which is asked for keys and not for
        // single signatures.
        if (missing) todo.emplace_back(k, std::move(hashes));
    }
    if (!todo.empty()) {
        // --no-sig-cache makes gpg1 verify the signatures anew instead of using results stored in
        // the ring.
        std::vector<std::string> extra = {"--with-colons", "--fixed-list-mode", "--no-sig-cache",
                                          "--check-sigs", "--"};
        for (auto& t : todo) extra.push_back(t.first->fingerprint);
        RunRequest req;
        req.captureStdout = true;
        RunResult r = Gpg1(s, {ring}, extra, req);
        std::unordered_map<std::string, Key> checked;
        for (Key& k : ParseColons(r.out, static_cast<int64_t>(std::time(nullptr))))
            checked.emplace(k.keyId, std::move(k));
        for (auto& [k, hashes] : todo) {
            auto it = checked.find(k->keyId);
            // Results are carried over by position, so a different number of signatures leaves the
            // key's marks alone; below, signer and time must agree as well.
            if (it == checked.end() || it->second.sigs.size() != k->sigs.size()) continue;
            for (size_t i = 0; i < k->sigs.size(); ++i) {
                const Signature& got = it->second.sigs[i];
                if (got.signerKeyId != k->sigs[i].signerKeyId || got.created != k->sigs[i].created) continue;
                if (k->sigs[i].check != ' ' && k->sigs[i].check != '?') continue;  // from the cache
                k->sigs[i].check = got.check;
                // Only good (!) and bad (-) are final for these packets. Other marks can change
                // later, so they are shown but not stored.
                if (i < hashes.size() && hashes[i] && (got.check == '!' || got.check == '-')) {
                    keep[*hashes[i]] = got.check;
                    changed = true;
                }
            }
        }
    }
    // Listing only some of the keys keeps the results of the others.
    size_t withSigs = 0;
    for (const Key& k : keys) withSigs += IsV3(k) && !k.sigs.empty();
    // With 5 signed version-3 keys in keys and 2 of them wanted, 2 < 5 brings all old entries
    // along. When all 5 are wanted, only entries met in this run remain and outdated ones drop
    // out. insert does not replace existing entries, so new results win.
    if (mine.size() < withSigs) keep.insert(cache.begin(), cache.end());
    // Skips the write when there is no new result and no entry was dropped.
    if (changed || keep.size() != cache.size()) WriteSigCache(cachePath, keep);
    return others;
}

// Works in stages: public keys first, then a question for each secret key, then the accepted
// secret keys and their owner trust. A Failure in a later stage does not undo an earlier one.
void AddV3Keys(const Session& s, const std::string& file, const std::string& ring,
               const std::string& secRing) {
    if (!HaveGpg1()) throw Failure{NeedGpg1("adding the PGP 2.x (version-3) keys in " + file)};
    std::string data = ReadFile(file);
    // The first byte of a binary packet has its top bit set, as in 0x99, while armor is plain text
    // and starts with something like "-" (0x2D). An empty file also goes through gpg1, yields
    // nothing and ends in the "no PGP 2.x key found" failure.
    if (data.empty() || !(static_cast<unsigned char>(data[0]) & 0x80)) {
        RunRequest req;
        req.stdinData = data;
        req.captureStdout = true;
        data = Gpg1(s, {}, {"--dearmor"}, req).out;
    }
    std::vector<RingEntry> entries = ScanKeys(data);
    // The public halves of secret keys are added, so a file that holds only secret keys still
    // brings the public keys that go with them.
    std::string pubs = OnlyV3Keys(data, false) + PublicPartOf(OnlyV3Keys(data, true));
    if (pubs.empty()) throw Failure{"no PGP 2.x key found in " + file};
    // Added to the secret ring itself (as PGP 2.x did): only its secret keys go there. gpg1 then needs
    // a public ring other than the secret one for its work; a scratch ring serves.
    const bool intoSecret = Absolute(ring) == Absolute(secRing);
    if (!intoSecret) {
        EnsurePacketRing(s, ring);
        RunRequest req;
        req.stdinData = pubs;
        // PGP 2.x did not self-sign user IDs before 2.6 made it common; its keys come as they were made.
        RunResult r =
            Gpg1(s, {ring},
                 {"--allow-non-selfsigned-uid", "--import-options", "import-local-sigs", "--import"}, req);
        std::vector<long> n = ImportCounts(r);
        // count, no user ID, imported, RSA, unchanged, user IDs, subkeys, signatures, revocations
        Say("PGP 2.x keys in " + file + ": " + std::to_string(n[0]) + "; new keys: " + std::to_string(n[2]) +
            ", unchanged: " + std::to_string(n[4]) + ", new user IDs: " + std::to_string(n[5]) +
            ", new signatures: " + std::to_string(n[7]) + ", new revocations: " + std::to_string(n[8]));
        // Unchanged keys count as success, so adding the same file twice is no error; only a run
        // in which all these counts are zero fails.
        if (n[2] + n[4] + n[5] + n[7] + n[8] == 0)
            throw Failure{"no PGP 2.x key in " + file + " could be added: " + Printable(r.LastMessage())};
    } else if (OnlyV3Keys(data, true).empty()) {
        throw Failure{"no PGP 2.x secret key in " + file + " for the secret ring " + secRing +
                      "; add public keys to a public ring"};
    }

    std::vector<std::string> accepted, fingerprints;
    for (const auto& e : entries) {
        if (!V3Entry(e) || !e.secret) continue;
        std::string who = Printable(e.userId) + " (" + Hex16Short(e.keyId) + ", fingerprint " +
                          FormatV3Fingerprint(e.fingerprint) + ")";
        // Stops the whole command at the first secret key. Public keys imported above stay in the
        // ring.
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
    // With nothing accepted the secret ring is not touched, not even converted.
    if (accepted.empty()) return;
    EnsurePacketRing(s, secRing);
    RunRequest sreq;
    // Limited to the accepted IDs, so a declined key from the same file does not reach gpg1.
    sreq.stdinData = OnlyV3Keys(data, true, accepted);
    // Must live until gpg1 has run, as its destructor deletes the public ring made here.
    ScratchDir scratch;
    std::string pubForGpg1 = intoSecret ? scratch.path() + "/pub.pgp" : ring;
    if (intoSecret && (scratch.path().empty() || !WriteNew(pubForGpg1, pubs)))
        throw Failure{"cannot make a scratch ring for GnuPG 1.4: " + std::string(std::strerror(errno))};
    RunResult sr = Gpg1(s, {pubForGpg1, secRing}, {"--import"}, sreq);
    // Success is read from the ring itself: each accepted key must now be in it as a secret key.
    std::set<std::string> inSec;
    for (const auto& e : ScanKeys(ReadFile(secRing)))
        if (e.secret) inSec.insert(e.keyId);
    for (const auto& id : accepted)
        if (!inSec.count(id))
            throw Failure{"the secret key " + Hex16Short(id) + " could not be put into " + secRing + ": " +
                          Printable(sr.LastMessage())};
    RunRequest trust;
    trust.stdinData = std::string();
    // One line per key in gpg's owner trust format, fingerprint:level:, where 6 is ultimate trust.
    for (const auto& f : fingerprints) *trust.stdinData += f + ":6:\n";
    Gpg1(s, {ring}, {"--import-ownertrust"}, trust);
    if (Absolute(secRing) != Absolute(ring)) Gpg1(s, {secRing}, {"--import-ownertrust"}, trust);
    Say("Secret keys added: " + std::to_string(accepted.size()) + "; kept in the secret ring " + secRing +
        ".");
}

// gpg goes first. gpg1 runs the same command again only if gpg named a key it could not use and
// that key is a version-3 key in rings; its result then replaces gpg's. In other cases, failures
// included, gpg's own result is returned.
RunResult GpgOrGpg1(const Session& s, const std::vector<std::string>& rings,
                    const std::vector<std::string>& extra, const Key* key) {
    RunResult r = s.GpgUnlocking(rings, extra, key);
    std::set<std::string> wanted;  // key IDs gpg could not use
    // All three status words are followed by the 16-digit key ID: in "NO_PUBKEY 0123456789ABCDEF"
    // the space is at 9, so the 16 characters from 10 on are taken.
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
    return Gpg1(s, rings, extra);
}

bool IsPgp2SignedMessage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The start of the file is enough to see the first packet and whether more follows, so a large
    // message is not loaded.
    std::string head(8192, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    Packet p;
    // Tag 2 is a signature packet. PGP 2.x puts it before the signed data, while newer programs
    // begin with a one-pass signature packet.
    if (!NextPacket(head, 0, p) || p.tag != 2) return false;
    Packet next;
    // A signature with nothing after it is a detached one. The following packet may run past the
    // bytes read and fail to parse, so any bytes left over count as well.
    return NextPacket(head, p.end, next) || p.end < head.size();
}

std::string SignerKeyId(const RunResult& r, const std::string& fingerprint) {
    // A 32-digit MD5 fingerprint does not contain the key ID, so that is taken from the first
    // field of the signature's status line. Longer fingerprints are returned as they are, as is
    // this one when there is no such line.
    if (fingerprint.size() != 32) return fingerprint;
    for (const char* word : {"GOODSIG", "EXPSIG", "EXPKEYSIG", "REVKEYSIG", "BADSIG"})
        if (auto rest = r.Find(word)) return rest->substr(0, rest->find(' '));
    return fingerprint;
}

// False means that no version-3 key takes part and the usual gpg way applies; true means that the
// message must be made by gpg1 in PGP 2.x form. Mixtures that neither can serve are thrown as
// Failure.
bool UsePgp2Mode(const Args& a, int v3Recipients, int v4Recipients, int signerVersion) {
    // The signer's version matters only when signing: encrypting for two version-3 recipients
    // without a signature leaves both flags false and ends in true.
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
    // The setting counts only for a message that is signed, not encrypted and not detached; with
    // it off, such a message is refused below.
    bool clearsig = SettingOn(a, "clearsig") && !a.encrypt && !a.detached;
    if (a.sign && (a.encrypt || (!a.detached && !clearsig)))
        throw Failure{
            "GnuPG 1.4 writes PGP 2.x signatures only detached (-sb) or as clear signatures "
            "(+clearsig=on), never together with encryption: sign and encrypt in two steps"};
    // Tested last, so nobody is told to install gpg1 for a combination that would be refused
    // anyway.
    if (!HaveGpg1()) throw Failure{NeedGpg1("a message for or from a PGP 2.x (version-3) key")};
    return true;
}

RunResult Gpg1Pgp2(const Session& s, const std::vector<std::string>& rings,
                   const std::vector<std::string>& extra) {
    std::vector<std::string> all = {"--pgp2"};
    all.insert(all.end(), extra.begin(), extra.end());
    RunResult r = Gpg1(s, rings, all);
    // gpg1 gives only a warning here, so a status line is added for callers that look there for
    // failures; the exit code stays as gpg1 set it.
    if (r.err.find("may not be usable by PGP 2.x") != std::string::npos) {
        r.status.push_back("FAILURE pgp2");
        r.err += "gpg: GnuPG 1.4 could not write this in the form PGP 2.x reads\n";
    }
    return r;
}

// Returns 0 on success and throws Failure otherwise. Removing, trusting and disabling are
// confirmed by looking at the ring or the trust values afterwards, and gpg1's last message only
// explains a failure.
int V3KeyCommand(const Session& s, const Key& k, const std::string& ring) {
    const Args& a = s.args();
    const std::string who = "PGP 2.x key " + Describe(k);
    auto stillThere = [&](const std::string& path) {
        for (const auto& e : ScanKeys(ReadFile(path)))
            if (e.keyId == k.keyId) return true;
        return false;
    };
    // True when the secret key is in the given ring or in the session's secret ring. It turns
    // editing and disabling into a refusal, since for one's own key these would mean user ID
    // changes and revocation.
    bool own = false;
    for (const auto& r : {ring, s.env().secRing()})
        if (IsRegular(r))
            for (const auto& e : ScanKeys(ReadFile(r))) own = own || (e.secret && e.keyId == k.keyId);
    if (!HaveGpg1()) throw Failure{NeedGpg1("changing the " + who)};
    switch (a.command) {
        case Command::KeyExtract: {
            std::string out = a.operands[1];
            // "key" becomes "key.pgp", or "key.asc" with armor; a name with an extension, such as
            // "key.txt", is kept.
            if (fs::path(out).extension().empty()) out += a.armor ? ".asc" : ".pgp";
            MayWrite(s, out);
            RunRequest req;
            req.captureStdout = true;
            std::vector<std::string> extra = {"--export-options", "export-local-sigs"};
            if (a.armor) extra.push_back("--armor");
            extra.insert(extra.end(), {"--export", "--", k.fingerprint});
            RunResult r = Gpg1(s, {ring}, extra, req);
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
        case Command::KeyRemove: {
            // The secret key goes only if the ring is itself named as a secret ring; from a public
            // ring only the public key is removed.
            bool secret = IsSecretRingName(ring) && own;
            if (!s.Confirm("Remove " + std::string(secret ? "secret key " : "key ") + Describe(k) + " from " +
                           ring))
                throw Failure{"key not removed"};
            RunResult r =
                Gpg1(s, {ring},
                     {"--batch", "--yes", secret ? "--delete-secret-and-public-keys" : "--delete-keys", "--",
                      k.fingerprint});
            if (stillThere(ring)) throw Failure{"removing " + who + " failed: " + Printable(r.LastMessage())};
            Say("Key " + Describe(k) + " removed from " + ring + ".");
            return 0;
        }
        case Command::KeyEdit: {
            if (own)
                throw Failure{
                    "user IDs and pass phrases of the " + who +
                    " are not changed: GnuPG 1.4 does that only in its interactive key editor, which "
                    "would also give the key newer self-signatures than PGP 2.x reads"};
            Say("Owner trust for " + Describe(k) +
                ": how far do you trust this person to certify other keys?");
            Say("  1 = I don't know\n  2 = I do NOT trust\n  3 = I trust marginally\n  4 = I trust fully");
            auto answer = s.Ask("Your choice: ");
            if (!answer || answer->size() != 1 || (*answer)[0] < '1' || (*answer)[0] > '4')
                throw Failure{"trust not changed"};
            // gpg's scale lies one above the menu: choice 3 gives level 4 (marginal) and choice 4
            // gives level 5 (full).
            std::string level = ":" + std::to_string((*answer)[0] - '0' + 1) + ":";
            RunRequest req;
            req.stdinData = k.fingerprint + level + "\n";
            RunResult r = Gpg1(s, {ring}, {"--import-ownertrust"}, req);
            // The values are exported again to see that the level has arrived: for choice 3 the
            // fingerprint must be followed by "00000000:4:".
            RunRequest out;
            out.captureStdout = true;
            // gpg1 writes an MD5 fingerprint padded with zeros to 40 digits.
            if (Gpg1(s, {ring}, {"--export-ownertrust"}, out).out.find(k.fingerprint + "00000000" + level) ==
                std::string::npos)
                throw Failure{"setting the trust failed: " + Printable(r.LastMessage())};
            Say("Trust set.");
            return 0;
        }
        case Command::KeyDisable: {
            if (own)
                throw Failure{"the " + who +
                              " is not revoked: GnuPG 1.4 makes revocations only in an interactive dialogue, "
                              "which pgp does not drive; revoke it with PGP 2.x itself"};
            // One command serves both ways: a disabled key is enabled and an enabled one disabled.
            bool enable = k.disabled;
            if (!s.Confirm(std::string(enable ? "Enable" : "Disable") + " key " + Describe(k)))
                throw Failure{std::string("key not ") + (enable ? "enabled" : "disabled")};
            RunResult r = Gpg1(
                s, {ring}, {"--batch", "--edit-key", k.fingerprint, enable ? "enable" : "disable", "quit"});
            // Lists the ring's version-3 keys afresh, with no others to merge; k still holds the
            // old state, so a different flag proves the change.
            for (const Key& nk : WithV3Keys(s, ring, false, {}))
                if (nk.keyId == k.keyId && nk.disabled != k.disabled) {
                    Say("Key " + Describe(k) + (enable ? " enabled." : " disabled."));
                    return 0;
                }
            throw Failure{"changing the " + who + " failed: " + Printable(r.LastMessage())};
        }
        case Command::KeySign:
            throw Failure{
                "the " + who +
                " is not signed: GnuPG 1.4 certifies keys only in its interactive key editor, which pgp "
                "does not drive"};
        case Command::KeyRemoveSig:
            throw Failure{"signatures on the " + who +
                          " are not removed: this is done for OpenPGP (version-4) keys only"};
        default:
            throw Failure{"this command does not handle the " + who};
    }
}

}  // namespace vurd::pgp
