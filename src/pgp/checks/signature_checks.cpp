#include "pgp/checks/signature_checks.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "pgp/base/files.h"
#include "pgp/base/pending_output.h"
#include "pgp/checks/certification.h"
#include "pgp/checks/check_cache.h"
#include "pgp/engines/listed_keys.h"
#include "pgp/packets/hashes.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'V', 'U', 'R', 'D', 'S', 'C', '1', '\n'};
constexpr size_t kRecord = 33;  // 32 bytes of hash, one result character
// 3: results of the checks before signer points were tested (an Ed25519 key of small or mixed order,
// or written non-canonically, could have a "!" kept) are not taken. 4: a signer enters the key by its
// state alone (which holds its key packet), so that a listing need not hold the signers' packets.
constexpr std::string_view kCacheLabel = "pgp signature check 4";

// gpg's own "--check-sigs" believes check marks that it keeps in the ring next to each signature
// (a changed signature keeps its old mark), hence "--no-sig-cache" wherever a result is taken.

// Workers running gpg (or checks here) at the same time: the CPUs this process may run on.
unsigned Workers() {
    return std::clamp(UsableCpus(), 1u, 32u);
}
constexpr size_t kMaxGroup = 200;

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/pgp-check-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

bool WriteFile(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// Pairs the listing's signatures of a key with the ring's packets: for each listed signature the
// index of its packet in raw.sigs. gpg may list the user IDs in another order than the ring holds
// them, so signatures are paired by user ID text and order under it; nullopt when they differ.
std::optional<std::vector<size_t>> Pair(const Key& k, const RawKey& raw) {
    if (k.sigs.size() != raw.sigs.size()) return std::nullopt;
    std::map<std::string_view, std::vector<size_t>> byUid;
    for (size_t i = 0; i < raw.sigs.size(); ++i)
        byUid[PacketBody(raw.uids[raw.sigs[i].uidIndex])].push_back(i);
    std::map<std::string_view, size_t> used;
    std::vector<size_t> out(k.sigs.size());
    for (size_t i = 0; i < k.sigs.size(); ++i) {
        const Signature& a = k.sigs[i];
        if (a.uidIndex >= k.userIds.size()) return std::nullopt;
        std::string_view uid = k.userIds[a.uidIndex];
        auto it = byUid.find(uid);
        if (it == byUid.end() || used[uid] >= it->second.size()) return std::nullopt;
        size_t r = it->second[used[uid]++];
        const RawSig& b = raw.sigs[r];
        if (a.created != b.created || (!b.issuer.empty() && a.signerKeyId != b.issuer)) return std::nullopt;
        if (a.sigClass.size() < 2 || std::strtol(a.sigClass.substr(0, 2).c_str(), nullptr, 16) != b.sigClass)
            return std::nullopt;
        out[i] = r;
    }
    return out;
}

struct RingIndex {
    std::unordered_map<std::string, size_t> byFpr;
    std::unordered_map<std::string, std::vector<size_t>> byKeyId;
    explicit RingIndex(const RawRing& r) {
        byFpr.reserve(r.keys.size());
        byKeyId.reserve(r.keys.size());
        for (size_t i = 0; i < r.keys.size(); ++i) {
            if (r.keys[i].fingerprint.empty()) continue;
            byFpr.emplace(r.keys[i].fingerprint, i);
            byKeyId[r.keys[i].keyId].push_back(i);
        }
    }
};

// What a certification's verdict depends on besides its own packets, for one key of the ring: the key
// packet, the signatures on the key itself (revocations), its self-signatures with their user IDs, and
// what gpg's listing says of it (revoked, expired, no valid self-signature, expiry date).
// The ring's part of a state: what the key's own packets say.
SigHash RingPartOfState(const RawKey& rk) {
    Sha256 h;
    h.UpdateCounted("signer packets 1");
    h.UpdateCounted(rk.keyPacket);
    for (std::string_view p : rk.keySigs) h.UpdateCounted(p);
    for (const RawSig& rs : rk.sigs)
        if (rs.issuer == rk.keyId) {
            h.UpdateCounted(rk.uids[rs.uidIndex]);
            h.UpdateCounted(rs.packet);
        }
    return h.Final();
}

SigHash StateOf(const SigHash& ringPart, const std::optional<ListedState>& listed) {
    Sha256 h;
    h.UpdateCounted("signer state 2");
    h.UpdateCounted(std::string_view(reinterpret_cast<const char*>(ringPart.data()), ringPart.size()));
    if (!listed) {
        h.UpdateCounted("unlisted");
    } else {
        std::string flags = {listed->revoked ? 'r' : '-', listed->expired ? 'e' : '-',
                             listed->invalid ? 'i' : '-'};
        h.UpdateCounted(flags + std::to_string(listed->expires));
    }
    return h.Final();
}

std::vector<SigHash> SignerStates(const RawRing& ring, const ListedKeys& listed) {
    std::vector<SigHash> out(ring.keys.size());
    for (size_t i = 0; i < ring.keys.size(); ++i)
        out[i] = StateOf(RingPartOfState(ring.keys[i]), listed.ByFingerprint(ring.keys[i].fingerprint));
    return out;
}

// The cache key of one certification: over the packets its check result depends on and the states of
// the keys with the signer's key ID, in ring order (a state holds its key's packet).
SigHash CertKey(const RawKey& key, const RawSig& sig, const std::vector<const SigHash*>& signerStates) {
    thread_local Sha256 h;  // one per thread, started over for each key
    h.Reset();
    h.UpdateCounted(kCacheLabel);
    h.UpdateCounted(key.keyPacket);
    h.UpdateCounted(key.uids[sig.uidIndex]);
    h.UpdateCounted(sig.packet);
    for (const SigHash* state : signerStates)
        h.UpdateCounted(std::string_view(reinterpret_cast<const char*>(state->data()), state->size()));
    return h.Final();
}

// Direct check on the ring itself, for keys whose packets we could not pair with the listing.
void CheckDirect(const Engine& s, const std::string& ring, std::vector<Key*>& todo, CheckStats& stats) {
    if (todo.empty()) return;
    using SigKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
    auto keyOf = [](const Key& k, const Signature& sig) {
        std::string uid = sig.uidIndex < k.userIds.size() ? k.userIds[sig.uidIndex] : std::string();
        return SigKey{k.fingerprint, uid, sig.signerKeyId, sig.created, sig.sigClass};
    };
    size_t n = std::min<size_t>(Workers(), (todo.size() + 31) / 32);
    std::vector<std::vector<std::string>> chunks(std::max<size_t>(n, 1));
    for (size_t i = 0; i < todo.size(); ++i) chunks[i % chunks.size()].push_back(todo[i]->fingerprint);
    std::vector<std::vector<Key>> results(chunks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < chunks.size(); ++i)
        threads.emplace_back([&, i] {
            RunRequest req;
            req.captureStdout = true;
            ColonStream listed(Now());
            req.stdoutSink = [&listed](const char* d, size_t n) { listed.Feed(d, n); };
            std::vector<std::string> extra = {"--no-options", "--no-sig-cache", "--with-colons",
                                              "--check-sigs", "--"};
            extra.insert(extra.end(), chunks[i].begin(), chunks[i].end());
            s.Gpg({ring}, extra, req);
            results[i] = listed.Finish();
        });
    for (auto& t : threads) t.join();
    stats.gpgRuns += chunks.size();
    std::map<SigKey, char> found;
    for (const auto& r : results)
        for (const Key& k : r)
            for (const Signature& sig : k.sigs) found[keyOf(k, sig)] = sig.check;
    for (Key* k : todo)
        for (Signature& sig : k->sigs)
            if (auto it = found.find(keyOf(*k, sig)); it != found.end()) {
                sig.check = it->second;
                ++stats.checked;
            }
}

// Runs fn(i) for i in [0, n) on up to Workers() threads, each thread given at least `least` of them.
template <class Fn>
void InParallel(size_t n, Fn fn, size_t least = 1) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < n;) fn(i);
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < std::min<size_t>(Workers(), n / least); ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
}

}  // namespace

SigHash CertificationKey(std::string_view label, const RawRing& ring, const RawKey& key, const RawSig& sig,
                         const std::vector<size_t>& signers, const std::vector<SigHash>* states) {
    Sha256 h;
    h.UpdateCounted(label);
    h.UpdateCounted(key.keyPacket);
    h.UpdateCounted(key.uids[sig.uidIndex]);
    h.UpdateCounted(sig.packet);
    for (size_t i : signers) {
        h.UpdateCounted(ring.keys[i].keyPacket);
        if (states)
            h.UpdateCounted(
                std::string_view(reinterpret_cast<const char*>((*states)[i].data()), (*states)[i].size()));
    }
    return h.Final();
}

unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

SigCache ReadSigCache(const std::string& path) {
    SigCache cache;
    const std::string d = ReadWholeFile(path);
    // magic, count (4 bytes), records, SHA-256 of everything before it
    if (d.size() < sizeof kMagic + 4 + 32 || std::memcmp(d.data(), kMagic, sizeof kMagic) != 0) return cache;
    const auto* u = reinterpret_cast<const unsigned char*>(d.data());
    size_t count = (size_t(u[8]) << 24) | (size_t(u[9]) << 16) | (size_t(u[10]) << 8) | u[11];
    size_t body = sizeof kMagic + 4;
    if ((d.size() - body - 32) / kRecord != count || (d.size() - body - 32) % kRecord != 0) return cache;
    Sha256 h;
    h.Update(std::string_view(d.data(), d.size() - 32));
    if (std::memcmp(h.Final().data(), d.data() + d.size() - 32, 32) != 0) return cache;
    cache.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* r = u + body + i * kRecord;
        char c = static_cast<char>(r[32]);
        if (c != '!' && c != '-') return {};
        SigHash k;
        std::memcpy(k.data(), r, 32);
        cache.emplace(k, c);
    }
    return cache;
}

bool WriteSigCache(const std::string& path, const SigCache& cache) {
    std::string d(kMagic, sizeof kMagic);
    size_t n = cache.size();
    d += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    d.reserve(d.size() + n * kRecord + 32);
    std::vector<const SigCache::value_type*> sorted;
    sorted.reserve(n);
    for (const auto& e : cache) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* e : sorted) {
        d.append(reinterpret_cast<const char*>(e->first.data()), e->first.size());
        d.push_back(e->second);
    }
    Sha256 h;
    h.Update(d);
    auto sum = h.Final();
    d.append(reinterpret_cast<const char*>(sum.data()), sum.size());

    ReplacingFile file(path);
    file.Write(d);
    return file.Commit(true);
}

namespace {

// What one listing's check needs of a wanted key: its packets, the pairing of the listed signatures
// with them, and the cache key of each listed signature (nullopt: cached, no signer, or done).
struct Todo {
    Key* key;
    size_t raw;
    std::vector<size_t> pair;                    // listed signature -> packet
    std::vector<std::optional<SigHash>> hashes;  // per listed signature; nullopt: not cacheable
};

// What is found once per signer key and kept for every certification it signs, also over the batches of
// a listing that goes key by key: its point class (ClassifySigner), and whether it has a valid
// self-signature (SoundSigners: 2 not asked yet).
struct SignerMemo {
    std::vector<SignerPoint> points;
    std::vector<signed char> sound;
    explicit SignerMemo(size_t keys) : points(keys, SignerPoint::kUnknown), sound(keys, 2) {}
};

// One check of a ring's listing, or of a part of it: the packets (the whole ring, or some keys with
// every key that has the key ID of one of their signers), the cache, and what is left for whom.
struct CheckRun {
    const Engine& engine;
    const RawRing& raw;
    const RingIndex& index;
    const std::vector<SigHash>& states;  // per key of raw: StateOf
    const ListedKeys& listed;
    CheckCache& cache;
    CheckStats& stats;
    SignerMemo& memo;
    const std::vector<uint32_t>* ringIndex = nullptr;  // key of raw -> its place in the ring (nullptr: same)
    std::vector<Todo> toCheck = {};                    // left for the checks here, then for gpg
    std::vector<Key*> direct = {};                     // for gpg's --check-sigs on the ring itself
    std::vector<std::vector<std::optional<SigHash>>> hashes = {};  // cache keys made so far
};

// The memo's entry of a key of run.raw.
size_t InRing(const CheckRun& run, size_t key) {
    return run.ringIndex ? (*run.ringIndex)[key] : key;
}

// Each certification's cache key is made once: looked up first, and again when the cache is kept.
const SigHash& HashAt(CheckRun& run, size_t key, size_t sig, const std::vector<size_t>& signers) {
    if (run.hashes.empty()) run.hashes.resize(run.raw.keys.size());
    auto& m = run.hashes[key];
    if (m.empty()) m.resize(run.raw.keys[key].sigs.size());
    if (!m[sig]) {
        std::vector<const SigHash*> states;
        for (size_t i : signers) states.push_back(&run.states[i]);
        m[sig] = CertKey(run.raw.keys[key], run.raw.keys[key].sigs[sig], states);
    }
    return *m[sig];
}

// The wanted keys that have signatures, as pointers into `keys`.
std::vector<Key*> WithSignatures(std::vector<Key>& keys, const std::vector<const Key*>& wanted,
                                 CheckStats& stats) {
    std::vector<Key*> want;
    for (const Key* k : wanted) {
        stats.signatures += k->sigs.size();
        if (!k->sigs.empty()) want.push_back(&keys[static_cast<size_t>(k - keys.data())]);
    }
    return want;
}

// What each wanted signature needs: a cached result, nothing (signer not in the ring), or a check.
void TakeFromCache(CheckRun& run, const std::vector<Key*>& want) {
    for (Key* k : want) {
        auto it = run.index.byFpr.find(k->fingerprint);
        std::optional<std::vector<size_t>> pair;
        if (it != run.index.byFpr.end()) pair = Pair(*k, run.raw.keys[it->second]);
        if (!pair) {
            run.direct.push_back(k);
            continue;
        }
        const RawKey& rk = run.raw.keys[it->second];
        Todo t{k, it->second, *pair, std::vector<std::optional<SigHash>>(rk.sigs.size())};
        bool needsGpg = false;
        for (size_t i = 0; i < t.pair.size(); ++i) {
            const RawSig& rs = rk.sigs[t.pair[i]];
            if (rs.issuer.empty()) {
                needsGpg = true;
                continue;
            }
            auto signers = run.index.byKeyId.find(rs.issuer);
            if (signers == run.index.byKeyId.end()) {
                k->sigs[i].check = '?';
                continue;
            }
            const SigHash& h = HashAt(run, it->second, t.pair[i], signers->second);
            if (char c = run.cache.Find(h)) {
                k->sigs[i].check = c;
                ++run.stats.fromCache;
            } else {
                t.hashes[i] = h;
                needsGpg = true;
            }
        }
        if (needsGpg) run.toCheck.push_back(std::move(t));
    }
}

// The point class of each key that signs a certification in `local` (ClassifySigner), found once per key
// and kept in the memo for every certification it signs.
void SignerPoints(CheckRun& run, const std::vector<std::pair<size_t, size_t>>& local) {
    std::vector<size_t> ask;
    for (const auto& [j, i] : local) {
        const Todo& t = run.toCheck[j];
        const std::vector<size_t>& signers = run.index.byKeyId.at(run.raw.keys[t.raw].sigs[t.pair[i]].issuer);
        if (signers.size() != 1 || run.memo.points[InRing(run, signers[0])] != SignerPoint::kUnknown)
            continue;
        run.memo.points[InRing(run, signers[0])] = SignerPoint::kWeak;  // marks it asked; set below
        ask.push_back(signers[0]);
    }
    InParallel(ask.size(), [&](size_t n) {
        run.memo.points[InRing(run, ask[n])] = ClassifySigner(run.raw.keys[ask[n]].keyPacket);
    });
}

// Whether a signer has a valid self-signature, for the keys that sign the certifications in `local`,
// kept in the memo: 1 one verifies (from the cache or checked here), 0 gpg would find none (no user ID,
// no self-signature, or gpg lists the key as invalid), -1 left to gpg. Others: 2 (not asked).
void SoundSigners(CheckRun& run, const std::vector<std::pair<size_t, size_t>>& local, int64_t now) {
    const RawRing& raw = run.raw;
    std::vector<size_t> ask;
    for (const auto& [j, i] : local) {
        const Todo& t = run.toCheck[j];
        const RawSig& rs = raw.keys[t.raw].sigs[t.pair[i]];
        const std::vector<size_t>& signers = run.index.byKeyId.at(rs.issuer);
        if (signers.size() == 1 && signers[0] != t.raw && run.memo.sound[InRing(run, signers[0])] == 2) {
            run.memo.sound[InRing(run, signers[0])] = -1;
            ask.push_back(signers[0]);
        }
    }
    std::vector<std::optional<SigHash>> verified(ask.size());
    InParallel(ask.size(), [&](size_t n) {
        const RawKey& k = raw.keys[ask[n]];
        signed char& sound = run.memo.sound[InRing(run, ask[n])];
        bool any = false;
        for (const RawSig& self : k.sigs) {
            if (self.issuer != k.keyId) continue;
            any = true;
            SigHash h = CertKey(k, self, {&run.states[ask[n]]});
            if (char c = run.cache.Find(h)) {
                if (c == '!') {
                    sound = 1;
                    return;
                }
                continue;
            }
            if (VerifyCertification(k.keyPacket, k.uids[self.uidIndex], self.packet, k.keyPacket, now,
                                    run.memo.points[InRing(run, ask[n])])) {
                sound = 1;
                verified[n] = h;
                return;
            }
        }
        auto l = run.listed.ByFingerprint(k.fingerprint);
        if (!any || (l && l->invalid)) sound = 0;
    });
    for (const auto& h : verified)
        if (h) run.cache.Add(*h, '!', true);
}

// The verdict on one certification without gpg: '!' verified, '?' what gpg's check shows as not
// checked or in conflict, 0 for gpg (also an issuer fingerprint that names another key: gpg takes that
// key, which the small ring then holds).
char LocalVerdict(const RawKey& key, const RawSig& sig, const RawKey& signer, const ListedState& signerListed,
                  signed char sound, SignerPoint point, bool selfSig, int64_t now) {
    // A certification by a revoked or expired key, or by one without a valid self-signature, is "not
    // checked due to a missing key" for gpg's "--check-sigs" of the key it certifies ('?'); its
    // "--no-sig-cache" run aborts on them. A revoked or expired key's own self-signature is checked:
    // gpg calls it good when it verifies.
    if ((signerListed.revoked || signerListed.expired) && !selfSig) return '?';
    if (!selfSig && sound == 0) return '?';
    // Dated before the key it certifies: gpg's "time conflict".
    int64_t created = KeyCreated(key.keyPacket);
    if (created < 0 || std::strtoll(sig.created.c_str(), nullptr, 10) < created) return '?';
    for (const std::string& f : IssuerFingerprints(sig.packet))
        if (f != signer.fingerprint) return 0;
    if (!selfSig && sound != 1) return 0;
    return VerifyCertification(key.keyPacket, key.uids[sig.uidIndex], sig.packet, signer.keyPacket, now,
                               point)
               ? '!'
               : 0;
}

// The verdict here on one listed certification (LocalVerdict), 0 when it is left to gpg (no single
// signer, a signer gpg did not list).
char CheckOneHere(const CheckRun& run, const Todo& t, size_t listedSig, int64_t now) {
    const RawKey& rk = run.raw.keys[t.raw];
    const RawSig& rs = rk.sigs[t.pair[listedSig]];
    const std::vector<size_t>& signers = run.index.byKeyId.at(rs.issuer);
    if (signers.size() != 1) return 0;
    const RawKey& signer = run.raw.keys[signers[0]];
    const std::optional<ListedState> l = run.listed.ByFingerprint(signer.fingerprint);
    if (!l) return 0;
    // A self-signature already verified as its key's proof (SoundSigners) is not checked twice; the
    // cache key holds the signer's state, so a revoked key's own self-signature may come from there
    // too, never another's certification by it.
    const bool selfSig = signers[0] == t.raw;
    if (char c = run.cache.Find(*t.hashes[listedSig]); c && (selfSig || !l->revoked)) return c;
    const size_t at = InRing(run, signers[0]);
    return LocalVerdict(rk, rs, signer, *l, run.memo.sound[at], run.memo.points[at], selfSig, now);
}

// Certifications checked here, in parallel; what is not found good (or has no single signer) stays
// in toCheck for gpg.
void CheckHere(CheckRun& run) {
    std::vector<std::pair<size_t, size_t>> local;  // toCheck index, listed signature
    for (size_t j = 0; j < run.toCheck.size(); ++j)
        for (size_t i = 0; i < run.toCheck[j].hashes.size(); ++i)
            if (run.toCheck[j].hashes[i]) local.emplace_back(j, i);
    std::vector<char> good(local.size(), 0);
    const int64_t now = Now();
    SignerPoints(run, local);
    SoundSigners(run, local, now);
    InParallel(local.size(), [&](size_t n) {
        good[n] = CheckOneHere(run, run.toCheck[local[n].first], local[n].second, now);
    });
    for (size_t n = 0; n < local.size(); ++n) {
        if (!good[n]) continue;
        Todo& t = run.toCheck[local[n].first];
        size_t i = local[n].second;
        t.key->sigs[i].check = good[n];
        if (good[n] == '!') {
            run.cache.Add(*t.hashes[i], '!');
            ++run.stats.checked;
            ++run.stats.checkedHere;
        }
        t.hashes[i].reset();
    }
    auto done = [&](const Todo& t) {
        for (size_t i = 0; i < t.hashes.size(); ++i)
            if (t.hashes[i] || run.raw.keys[t.raw].sigs[t.pair[i]].issuer.empty()) return false;
        return true;
    };
    run.toCheck.erase(std::remove_if(run.toCheck.begin(), run.toCheck.end(), done), run.toCheck.end());
}

// The keys of one gpg group: the group's keys and the keys that signed them, in ring order; `extra`
// gets the group's fingerprints.
std::vector<size_t> GroupMembers(const CheckRun& run, size_t from, size_t to,
                                 std::vector<std::string>& extra) {
    std::vector<size_t> members;
    for (size_t i = from; i < to; ++i) {
        const RawKey& rk = run.raw.keys[run.toCheck[i].raw];
        members.push_back(run.toCheck[i].raw);
        extra.push_back(rk.fingerprint);
        for (const RawSig& rs : rk.sigs) {
            if (auto f = run.index.byKeyId.find(rs.issuer); f != run.index.byKeyId.end())
                members.insert(members.end(), f->second.begin(), f->second.end());
            for (const std::string& fpr : IssuerFingerprints(rs.packet))
                if (auto f = run.index.byFpr.find(fpr); f != run.index.byFpr.end())
                    members.push_back(f->second);
        }
    }
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return members;
}

// gpg over small rings, in parallel: each group's keys and their signers copied into a ring of its
// own. The keys each run listed, per group.
std::vector<std::vector<Key>> RunGpgGroups(const CheckRun& run, const std::string& dir, size_t per,
                                           size_t groups) {
    std::vector<std::vector<Key>> parsed(groups);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t g; (g = next++) < groups;) {
            std::vector<std::string> extra = {"--no-options",  "--trust-model", "always", "--no-sig-cache",
                                              "--with-colons", "--check-sigs",  "--"};
            std::vector<size_t> members =
                GroupMembers(run, g * per, std::min(run.toCheck.size(), (g + 1) * per), extra);
            std::string file = dir + "/group" + std::to_string(g) + (run.raw.keybox ? ".kbx" : ".gpg");
            if (!WriteFile(file, SubRing(run.raw, members))) continue;
            RunRequest req;
            req.captureStdout = true;
            ColonStream listed(Now());
            req.stdoutSink = [&listed](const char* d, size_t n) { listed.Feed(d, n); };
            run.engine.Gpg({file}, extra, req);
            parsed[g] = listed.Finish();
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::min<size_t>(Workers(), groups); ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return parsed;
}

// Takes gpg's verdicts for one key from its group's listing, which must pair up with our copy of the
// packets as well; false when it does not.
bool TakeGpgVerdicts(CheckRun& run, Todo& t, const Key* listed) {
    std::optional<std::vector<size_t>> got;
    if (listed) got = Pair(*listed, run.raw.keys[t.raw]);
    if (!got) return false;
    std::vector<char> byPacket(got->size(), ' ');
    for (size_t j = 0; j < got->size(); ++j) byPacket[(*got)[j]] = listed->sigs[j].check;
    for (size_t i = 0; i < t.hashes.size(); ++i) {
        Signature& sig = t.key->sigs[i];
        if (!t.hashes[i] && !run.raw.keys[t.raw].sigs[t.pair[i]].issuer.empty())
            continue;  // cached, or no signer
        sig.check = byPacket[t.pair[i]];
        ++run.stats.checked;
        if (t.hashes[i] && (sig.check == '!' || sig.check == '-')) run.cache.Add(*t.hashes[i], sig.check);
    }
    return true;
}

// What is left after the checks here goes to gpg over small rings; keys whose results cannot be
// paired go to the direct check.
void CheckWithGpg(CheckRun& run) {
    if (run.toCheck.empty()) return;
    TempDir tmp;
    if (tmp.path().empty()) {
        for (auto& t : run.toCheck) run.direct.push_back(t.key);
        run.toCheck.clear();
    }
    const size_t workers = Workers();
    size_t per = std::clamp<size_t>((run.toCheck.size() + workers - 1) / workers, 1, kMaxGroup);
    size_t groups = (run.toCheck.size() + per - 1) / per;
    std::vector<std::vector<Key>> parsed = RunGpgGroups(run, tmp.path(), per, groups);
    run.stats.gpgRuns += groups;
    std::unordered_map<std::string, const Key*> found;
    for (size_t g = 0; g < groups; ++g)
        for (const Key& k : parsed[g]) found.emplace(k.fingerprint, &k);
    for (Todo& t : run.toCheck) {
        auto f = found.find(t.key->fingerprint);
        if (!TakeGpgVerdicts(run, t, f == found.end() ? nullptr : f->second)) run.direct.push_back(t.key);
    }
}

// Looks up the cache keys of every certification of the given keys of run.raw, so that the cache keeps
// their results.
void MarkLive(CheckRun& run, const std::vector<size_t>& keys) {
    for (size_t k : keys)
        for (size_t i = 0; i < run.raw.keys[k].sigs.size(); ++i) {
            const RawSig& rs = run.raw.keys[k].sigs[i];
            auto signers = run.index.byKeyId.find(rs.issuer);
            if (rs.issuer.empty() || signers == run.index.byKeyId.end()) continue;
            run.cache.Find(HashAt(run, k, i, signers->second));
        }
}

ListedKeys ListedOf(const std::vector<Key>& keys) {
    ListedKeys listed;
    for (const Key& k : keys) listed.Add(k);
    listed.Seal();
    return listed;
}

}  // namespace

CheckStats CheckSignatures(const Engine& s, const std::string& ring, std::vector<Key>& keys,
                           const std::vector<const Key*>& wanted) {
    CheckStats stats;
    std::vector<Key*> want = WithSignatures(keys, wanted, stats);
    if (want.empty()) return stats;
    RawRing raw;
    if (!ReadRawRing(ring, raw)) {
        CheckDirect(s, ring, want, stats);
        return stats;
    }
    const RingIndex index(raw);
    const std::string cachePath = SigCacheFor(ring);
    const ListedKeys listed = ListedOf(keys);
    const std::vector<SigHash> states = SignerStates(raw, listed);
    CheckCache cache(cachePath);
    SignerMemo memo(raw.keys.size());
    CheckRun run{s, raw, index, states, listed, cache, stats, memo};
    TakeFromCache(run, want);
    CheckHere(run);
    CheckWithGpg(run);
    CheckDirect(s, ring, run.direct, stats);
    std::vector<size_t> all(raw.keys.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    MarkLive(run, all);  // what the ring still holds
    if (cache.Changed()) stats.cacheWritten = cache.Write(cachePath);
    return stats;
}

namespace {

// The keys of a ring file, one fixed-size record each: where it is, its fingerprint, its state as a
// signer; by fingerprint and by key ID, in ring order. Read from the file while gpg lists the ring (the
// packets' part of each state), completed by the listing (Complete).
struct RingTable {
    struct Entry {  // 32 bytes
        uint64_t start = 0;
        uint32_t size = 0;  // a keybox blob's length is four bytes
        uint8_t fpr[20] = {};
    };
    std::vector<Entry> entries;
    std::vector<bool> hasFpr;     // per entry: a version-4 key with a fingerprint
    std::vector<SigHash> states;  // RingPartOfState until Complete (or Finalize), then StateOf
    // Per entry: 1 once states holds its StateOf (set by Finalize while gpg still lists the ring).
    std::unique_ptr<std::atomic<uint8_t>[]> final;
    struct ById {  // 12 bytes: the key ID in two halves, the entry
        uint32_t high, low, entry;
        uint64_t id() const { return uint64_t{high} << 32 | low; }
    };
    std::vector<uint32_t> byFpr;
    std::vector<ById> byId;

    bool Read(const RingFileReader& reader);
    void Complete(const ListedKeys& listed);
    // The state of the entry of the first listed key with this fingerprint, made as soon as it is listed.
    void Finalize(std::string_view fingerprint, const ListedState& listed);
    std::optional<uint32_t> Find(std::string_view fingerprint) const;
    // The keys with the key ID, in ring order (a view into byId).
    std::pair<const ById*, const ById*> WithKeyId(std::string_view keyId) const;
};

bool RingTable::Read(const RingFileReader& reader) {
    bool read = reader.ForEachKey([&](const RawKey& rk) {
        Entry e;
        e.start = rk.start;
        e.size = static_cast<uint32_t>(rk.size);
        hasFpr.push_back(rk.size <= UINT32_MAX && HexBytes(rk.fingerprint, e.fpr, sizeof e.fpr));
        entries.push_back(e);
        states.push_back(RingPartOfState(rk));
    });
    if (!read) return false;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (hasFpr[i]) {
            byFpr.push_back(i);
            uint64_t id = 0;
            for (size_t b = 12; b < 20; ++b) id = id << 8 | entries[i].fpr[b];
            byId.push_back({static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id), i});
        }
    std::sort(byFpr.begin(), byFpr.end(), [this](uint32_t a, uint32_t b) {
        int c = std::memcmp(entries[a].fpr, entries[b].fpr, 20);
        return c != 0 ? c < 0 : a < b;
    });
    std::sort(byId.begin(), byId.end(), [](const ById& a, const ById& b) {
        return a.id() != b.id() ? a.id() < b.id() : a.entry < b.entry;
    });
    final = std::make_unique<std::atomic<uint8_t>[]>(entries.size());
    return true;
}

void RingTable::Finalize(std::string_view fingerprint, const ListedState& listed) {
    auto at = Find(fingerprint);
    if (!at || final[*at].load(std::memory_order_relaxed)) return;
    states[*at] = StateOf(states[*at], listed);
    final[*at].store(1, std::memory_order_release);
}

void RingTable::Complete(const ListedKeys& listed) {
    for (size_t i = 0; i < entries.size(); ++i) {
        std::optional<ListedState> l;
        if (final[i].load(std::memory_order_acquire)) continue;
        if (hasFpr[i])
            l = listed.ByFingerprint(
                HexUpper(std::string_view(reinterpret_cast<const char*>(entries[i].fpr), 20)));
        states[i] = StateOf(states[i], l);
    }
}

std::optional<uint32_t> RingTable::Find(std::string_view fingerprint) const {
    uint8_t want[20];
    if (!HexBytes(fingerprint, want, sizeof want)) return std::nullopt;
    auto it = std::lower_bound(byFpr.begin(), byFpr.end(), want, [this](uint32_t a, const uint8_t* w) {
        return std::memcmp(entries[a].fpr, w, 20) < 0;
    });
    if (it == byFpr.end() || std::memcmp(entries[*it].fpr, want, 20) != 0) return std::nullopt;
    return *it;
}

std::pair<const RingTable::ById*, const RingTable::ById*> RingTable::WithKeyId(std::string_view keyId) const {
    uint64_t id = 0;
    if (!KeyIdNumber(keyId, id)) return {nullptr, nullptr};
    auto from =
        std::lower_bound(byId.begin(), byId.end(), id, [](const ById& a, uint64_t v) { return a.id() < v; });
    auto to = from;
    while (to != byId.end() && to->id() == id) ++to;
    return {byId.data() + (from - byId.begin()), byId.data() + (to - byId.begin())};
}

// What the cache says of one listed key of a batch (its packets in `rk`, its place in the ring `at`): its
// signatures' results when the cache holds every one that can be had ('?' for a signer not in the
// ring), else false; every certification's record is looked up, so that the cache keeps it.
bool FromCacheAlone(const RingTable& table, const CheckCache& cache, Key& key, bool wanted, const RawKey& rk,
                    size_t& fromCache, bool early = false) {
    std::vector<char> byPacket(rk.sigs.size(), 0);
    for (size_t i = 0; i < rk.sigs.size(); ++i) {
        const RawSig& rs = rk.sigs[i];
        if (rs.issuer.empty()) continue;
        const auto [from, to] = table.WithKeyId(rs.issuer);
        std::vector<const SigHash*> states;
        for (auto s = from; s != to; ++s) {
            // Early, while gpg lists the ring, only signers whose state is made already.
            if (early && !table.final[s->entry].load(std::memory_order_acquire)) return false;
            states.push_back(&table.states[s->entry]);
        }
        byPacket[i] = states.empty() ? '?' : cache.Find(CertKey(rk, rs, states));
    }
    if (!wanted || key.sigs.empty()) return true;
    const std::optional<std::vector<size_t>> pair = Pair(key, rk);
    if (!pair) return false;
    for (size_t j = 0; j < pair->size(); ++j)
        if (!byPacket[(*pair)[j]]) return false;
    for (size_t j = 0; j < pair->size(); ++j) {
        key.sigs[j].check = byPacket[(*pair)[j]];
        fromCache += byPacket[(*pair)[j]] != '?';
    }
    return true;
}

// The keys at `places` of the ring file as one small ring, each key parsed on its own on every CPU;
// `parts` keeps the packets that the keys of `raw` view. False when one cannot be read.
bool ReadSmallRing(const RingFileReader& reader, const std::vector<std::pair<uint64_t, uint64_t>>& places,
                   RawRing& raw, std::vector<RawRing>& parts) {
    std::vector<std::string> files;
    if (!reader.ReadEach(places, files)) return false;
    parts = std::vector<RawRing>(files.size());
    std::vector<char> parsed(files.size(), 0);
    InParallel(
        files.size(),
        [&](size_t i) {
            parts[i].data = std::move(files[i]);
            parsed[i] = ParseRawRing(parts[i]) && parts[i].keys.size() == 1;
        },
        16);
    raw.keys.clear();
    raw.keybox = reader.keybox();
    raw.headerSize = parts.empty() ? 0 : parts[0].headerSize;
    raw.data = parts.empty() ? std::string() : parts[0].data.substr(0, raw.headerSize);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parsed[i] || parts[i].headerSize != raw.headerSize) return false;
        RawKey key = std::move(parts[i].keys[0]);
        key.start = raw.data.size();  // its place in raw.data, which SubRing copies from
        raw.data.append(parts[i].data, raw.headerSize, std::string::npos);
        raw.keys.push_back(std::move(key));
    }
    return true;
}

// The cache looked up while gpg still lists the ring, for the keys whose signers are all listed before
// them: a thread of its own takes the keys in listing order and keeps what the cache alone settles.
class EarlyChecks {
  public:
    EarlyChecks(const RingTable& table, const CheckCache& cache, const RingFileReader& reader)
        : table_(table), cache_(cache), reader_(reader), thread_([this] { Work(); }) {}
    ~EarlyChecks() { Finish(); }
    EarlyChecks(const EarlyChecks&) = delete;
    EarlyChecks& operator=(const EarlyChecks&) = delete;
    // The next listed key (copied); passed over when too many wait.
    void Take(const Key& key, bool wanted) {
        std::lock_guard lock(mutex_);
        items_.push_back({waiting_ < kMaxWaiting, wanted, waiting_ < kMaxWaiting ? key : Key{}});
        waiting_ += items_.back().taken;
        changed_.notify_all();
    }
    // Waits for the thread to end; the results hold from then on.
    void Finish() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // The signatures' marks of the `index`th key taken when the cache settled it; false when it did not.
    bool Marks(size_t index, Key& key, bool wanted, size_t& fromCache) const {
        if (index >= settled_.size() || !settled_[index]) return false;
        const size_t at = start_[index],
                     n = (index + 1 < start_.size() ? start_[index + 1] : marks_.size()) - at;
        if (n != (wanted ? key.sigs.size() : 0)) return false;
        for (size_t j = 0; j < n; ++j) {
            key.sigs[j].check = marks_[at + j];
            fromCache += marks_[at + j] != '?';
        }
        return true;
    }

  private:
    static constexpr size_t kMaxWaiting = 256;
    struct Item {
        bool taken, wanted;
        Key key;
    };
    void Work() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !items_.empty() || ended_; });
                if (items_.empty()) return;
                item = std::move(items_.front());
                items_.pop_front();
                waiting_ -= item.taken;
            }
            start_.push_back(static_cast<uint32_t>(marks_.size()));
            settled_.push_back(item.taken && Settle(item));
        }
    }
    // Looks the key up; true, with its marks at the end of marks_, when the cache settles it.
    bool Settle(Item& item) {
        auto at = table_.Find(item.key.fingerprint);
        std::vector<std::string> files;
        if (!at || !reader_.ReadEach({{table_.entries[*at].start, table_.entries[*at].size}}, files))
            return false;
        RawRing raw;
        raw.data = std::move(files[0]);
        size_t fromCache = 0;
        if (!ParseRawRing(raw) || raw.keys.size() != 1 ||
            !FromCacheAlone(table_, cache_, item.key, item.wanted, raw.keys[0], fromCache, true))
            return false;
        if (item.wanted)
            for (const Signature& sig : item.key.sigs) marks_.push_back(sig.check);
        return true;
    }
    const RingTable& table_;
    const CheckCache& cache_;
    const RingFileReader& reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    size_t waiting_ = 0;
    bool ended_ = false;
    std::vector<bool> settled_;    // per key taken: whether the cache settled it
    std::vector<uint32_t> start_;  // per key taken: where its marks begin in marks_
    std::vector<char> marks_;
    std::thread thread_;  // last: started when everything else is there
};

}  // namespace

struct RingChecks::Impl {
    const Engine& engine;
    std::string ring;
    const ListedKeys* listed = nullptr;
    RingFileReader reader;
    RingTable table;
    std::future<bool> tableRead;
    bool readable = false;
    SignerMemo memo{0};
    CheckCache cache;
    CheckStats stats;
    bool tableDone = false;                                        // tableRead taken
    std::vector<std::pair<std::string, ListedState>> beforeTable;  // keys listed before the table was read
    std::optional<EarlyChecks> early;
    size_t earlyFrom = 0;  // the first listed key given to `early`
    size_t checkedSoFar = 0;

    Impl(const Engine& e, const std::string& r) : engine(e), ring(r), cache(SigCacheFor(r)) {}
    void TakeTable() {
        tableDone = true;
        readable = tableRead.get();
    }
    void CheckFully(std::vector<Key*>& keys, const std::vector<const RawKey*>& rawOf);
};

RingChecks::RingChecks(const Engine& engine, const std::string& ring)
    : impl_(std::make_unique<Impl>(engine, ring)) {
    Impl& m = *impl_;
    m.tableRead =
        std::async(std::launch::async, [&m] { return m.reader.Open(m.ring) && m.table.Read(m.reader); });
}

RingChecks::~RingChecks() {
    if (impl_->tableRead.valid()) impl_->tableRead.wait();
}

void RingChecks::Early(const Key& key, bool wanted) {
    Impl& m = *impl_;
    const ListedState state{key.revoked, key.expired, key.invalid, key.disabled, key.expires};
    if (!m.tableDone && m.tableRead.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        m.TakeTable();
        if (m.readable) {
            for (const auto& [fpr, st] : m.beforeTable) m.table.Finalize(fpr, st);
            m.earlyFrom = m.beforeTable.size();
            m.early.emplace(m.table, m.cache, m.reader);
        }
        std::vector<std::pair<std::string, ListedState>>().swap(m.beforeTable);
    }
    if (!m.tableDone) {
        m.beforeTable.emplace_back(key.fingerprint, state);
        return;
    }
    if (!m.early) return;
    m.table.Finalize(key.fingerprint, state);
    m.early->Take(key, wanted);
}

void RingChecks::Listed(const ListedKeys& listed) {
    Impl& m = *impl_;
    m.listed = &listed;
    if (m.early) m.early->Finish();
    if (!m.tableDone) m.TakeTable();
    if (m.readable) m.table.Complete(listed);
    m.memo = SignerMemo(m.table.entries.size());
}

size_t RingChecks::Check(std::vector<Key>& batch, const std::vector<bool>& wanted) {
    Impl& m = *impl_;
    std::vector<Key*> rest;  // wanted keys with signatures that the cache alone does not settle
    for (size_t i = 0; i < batch.size(); ++i)
        if (wanted[i]) {
            m.stats.signatures += batch[i].sigs.size();
            if (!batch[i].sigs.empty()) rest.push_back(&batch[i]);
        }
    if (!m.readable) {
        CheckDirect(m.engine, m.ring, rest, m.stats);
        return rest.size();
    }
    // What the cache settled while gpg listed; the batch's own packets for the others, then every key
    // the cache settles is done.
    std::vector<char> settled(batch.size(), 0);
    std::vector<size_t> fromCache(batch.size(), 0);
    const size_t first = m.checkedSoFar;
    m.checkedSoFar += batch.size();
    for (size_t i = 0; i < batch.size() && m.early; ++i)
        settled[i] = first + i >= m.earlyFrom &&
                     m.early->Marks(first + i - m.earlyFrom, batch[i], wanted[i], fromCache[i]);
    std::vector<std::pair<uint64_t, uint64_t>> places;
    std::vector<size_t> rawOf(batch.size(), SIZE_MAX);
    for (size_t i = 0; i < batch.size(); ++i)
        if (auto at = settled[i] ? std::nullopt : m.table.Find(batch[i].fingerprint)) {
            rawOf[i] = places.size();
            places.emplace_back(m.table.entries[*at].start, m.table.entries[*at].size);
        }
    std::vector<std::string> files;
    if (!m.reader.ReadEach(places, files)) {
        CheckDirect(m.engine, m.ring, rest, m.stats);
        return rest.size();
    }
    std::vector<RawRing> raws(files.size());
    InParallel(
        batch.size(),
        [&](size_t i) {
            if (rawOf[i] == SIZE_MAX) return;
            RawRing& raw = raws[rawOf[i]];
            raw.data = std::move(files[rawOf[i]]);
            if (!ParseRawRing(raw) || raw.keys.size() != 1) raw.keys.clear();
            if (!raw.keys.empty())
                settled[i] = FromCacheAlone(m.table, m.cache, batch[i], wanted[i], raw.keys[0], fromCache[i]);
            if (settled[i]) {  // its packets are not needed any more: given back here, on every CPU
                std::vector<RawKey>().swap(raw.keys);
                std::string().swap(raw.data);
            }
        },
        64);
    for (size_t i = 0; i < batch.size(); ++i) m.stats.fromCache += settled[i] ? fromCache[i] : 0;
    std::erase_if(rest, [&](Key* k) { return settled[static_cast<size_t>(k - batch.data())]; });
    std::vector<const RawKey*> restRaw;
    for (Key* k : rest) {
        const size_t at = rawOf[static_cast<size_t>(k - batch.data())];
        restRaw.push_back(at == SIZE_MAX || raws[at].keys.empty() ? nullptr : &raws[at].keys[0]);
    }
    m.CheckFully(rest, restRaw);
    return rest.size();
}

// The keys the cache does not settle, with every key that has the key ID of one of their signers (or
// that an issuer fingerprint names) read from the ring as one small ring, and checked as a whole ring is.
void RingChecks::Impl::CheckFully(std::vector<Key*>& keys, const std::vector<const RawKey*>& rawOf) {
    if (keys.empty()) return;
    std::vector<Key*> direct;
    std::vector<uint32_t> members;
    for (size_t n = 0; n < keys.size(); ++n) {
        if (!rawOf[n]) {
            direct.push_back(keys[n]);
            continue;
        }
        const RawKey& rk = *rawOf[n];
        if (auto at = table.Find(rk.fingerprint)) members.push_back(*at);
        for (const RawSig& rs : rk.sigs) {
            for (auto [s, to] = table.WithKeyId(rs.issuer); s != to; ++s) members.push_back(s->entry);
            for (const std::string& fpr : IssuerFingerprints(rs.packet))
                if (auto at = table.Find(fpr)) members.push_back(*at);
        }
    }
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    std::vector<std::pair<uint64_t, uint64_t>> places;
    for (uint32_t i : members) places.emplace_back(table.entries[i].start, table.entries[i].size);
    RawRing raw;
    std::vector<RawRing> parts;
    std::vector<Key*> want;
    for (Key* k : keys)
        if (std::find(direct.begin(), direct.end(), k) == direct.end()) want.push_back(k);
    if (!ReadSmallRing(reader, places, raw, parts) || raw.keys.size() != members.size()) {
        CheckDirect(engine, ring, keys, stats);
        return;
    }
    const RingIndex index(raw);
    std::vector<SigHash> states;
    for (uint32_t i : members) states.push_back(table.states[i]);
    CheckRun run{engine, raw, index, states, *listed, cache, stats, memo, &members};
    TakeFromCache(run, want);
    CheckHere(run);
    CheckWithGpg(run);
    direct.insert(direct.end(), run.direct.begin(), run.direct.end());
    CheckDirect(engine, ring, direct, stats);
}

size_t RingChecks::CachedResults() const {
    return impl_->cache.size();
}

CheckStats RingChecks::Finish() {
    Impl& m = *impl_;
    if (m.readable && m.cache.Changed()) m.stats.cacheWritten = m.cache.Write(SigCacheFor(m.ring));
    return m.stats;
}

}  // namespace vurd::pgp
