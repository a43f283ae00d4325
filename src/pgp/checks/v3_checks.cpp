#include "pgp/checks/v3_checks.h"

#include <ctime>
#include <optional>
#include <unordered_map>

#include "pgp/checks/signature_checks.h"
#include "pgp/engines/gpg1.h"
#include "pgp/engines/rings.h"
#include "pgp/packets/hashes.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"

namespace vurd::pgp {

std::string SigCache3For(const std::string& ring) {
    std::string name = SigCacheFor(ring) + "3";
    return name == ring ? ring + ".sigcache3" : name;  // never the ring itself
}

namespace {

constexpr std::string_view kV3CacheLabel = "pgp signature check v3 1";

using RingIds = std::unordered_map<std::string, std::vector<size_t>>;
using Hashes = std::vector<std::optional<SigHash>>;  // per listed signature; nullopt: signer not in the ring

struct V3Todo {
    Key* key;
    Hashes hashes;
};

// The ring's keys by key ID (version-3 keys, whose IDs gpg's packet reading leaves empty, included).
RingIds KeyIdsOf(const RawRing& raw) {
    RingIds byId;
    for (size_t i = 0; i < raw.keys.size(); ++i) {
        std::string id = raw.keys[i].keyId;
        if (id.empty()) id = V3Identity(PacketBody(raw.keys[i].keyPacket)).keyId;
        byId[id].push_back(i);
    }
    return byId;
}

// The packet of the ring key's certification that a listed signature is: same signer, time and user
// ID text, not taken yet (gpg1 may list the user IDs in another order); rk.sigs.size() when none is.
size_t PacketOf(const RawKey& rk, const Key& k, const Signature& sig, const std::vector<bool>& used) {
    for (size_t j = 0; j < rk.sigs.size(); ++j) {
        const RawSig& rs = rk.sigs[j];
        if (!used[j] && rs.issuer == sig.signerKeyId && rs.created == sig.created &&
            sig.uidIndex < k.userIds.size() && PacketBody(rk.uids[rs.uidIndex]) == k.userIds[sig.uidIndex])
            return j;
    }
    return rk.sigs.size();
}

// Cache keys of the signatures of one listed key, in listing order; empty when they do not pair up
// with the ring's packets.
Hashes HashesOf(const RawRing& raw, const RingIds& byId, const Key& k) {
    auto it = byId.find(k.keyId);
    if (it == byId.end()) return {};
    const RawKey& rk = raw.keys[it->second.front()];
    if (rk.sigs.size() != k.sigs.size()) return {};
    Hashes out;
    std::vector<bool> used(rk.sigs.size(), false);
    for (const Signature& sig : k.sigs) {
        size_t j = PacketOf(rk, k, sig, used);
        if (j == rk.sigs.size()) return {};
        used[j] = true;
        const RawSig& rs = rk.sigs[j];
        auto signers = byId.find(rs.issuer);
        if (signers == byId.end())
            out.emplace_back();
        else
            out.push_back(CertificationKey(kV3CacheLabel, raw, rk, rs, signers->second));
    }
    return out;
}

// The results the cache holds (kept in `keep`), '?' where the signer is not in the ring; the keys
// with signatures left to check.
std::vector<V3Todo> FromV3Cache(const std::vector<Key*>& mine, const RawRing& raw, const RingIds& byId,
                                const SigCache& cache, SigCache& keep) {
    std::vector<V3Todo> todo;
    for (Key* k : mine) {
        Hashes hashes = HashesOf(raw, byId, *k);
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
        if (missing) todo.push_back({k, std::move(hashes)});
    }
    return todo;
}

// gpg1's check of the keys left; its verdicts go into the keys and, when good or bad, into `keep`.
// True when `keep` got something new.
bool CheckWithGpg1(const Engine& s, const std::string& ring, std::vector<V3Todo>& todo, SigCache& keep) {
    if (todo.empty()) return false;
    std::vector<std::string> extra = {"--with-colons", "--fixed-list-mode", "--no-sig-cache", "--check-sigs",
                                      "--"};
    for (auto& t : todo) extra.push_back(t.key->fingerprint);
    RunRequest req;
    req.captureStdout = true;
    RunResult r = s.Gpg1({ring}, extra, req);
    std::unordered_map<std::string, Key> checked;
    for (Key& k : ParseColons(r.out, static_cast<int64_t>(std::time(nullptr))))
        checked.emplace(k.keyId, std::move(k));
    bool changed = false;
    for (auto& [k, hashes] : todo) {
        auto it = checked.find(k->keyId);
        if (it == checked.end() || it->second.sigs.size() != k->sigs.size()) continue;
        for (size_t i = 0; i < k->sigs.size(); ++i) {
            const Signature& got = it->second.sigs[i];
            if (got.signerKeyId != k->sigs[i].signerKeyId || got.created != k->sigs[i].created) continue;
            if (k->sigs[i].check != ' ' && k->sigs[i].check != '?') continue;  // from the cache
            k->sigs[i].check = got.check;
            if (i < hashes.size() && hashes[i] && (got.check == '!' || got.check == '-')) {
                keep[*hashes[i]] = got.check;
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace

std::vector<const Key*> CheckV3Signatures(const Engine& s, const std::string& ring, std::vector<Key>& keys,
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
    const RingIds byId = ReadRawRing(ring, raw) ? KeyIdsOf(raw) : RingIds{};
    const std::string cachePath = SigCache3For(ring);
    const SigCache cache = ReadSigCache(cachePath);
    SigCache keep;
    std::vector<V3Todo> todo = FromV3Cache(mine, raw, byId, cache, keep);
    bool changed = CheckWithGpg1(s, ring, todo, keep);
    // Listing only some of the keys keeps the results of the others.
    size_t withSigs = 0;
    for (const Key& k : keys) withSigs += IsV3(k) && !k.sigs.empty();
    if (mine.size() < withSigs) keep.insert(cache.begin(), cache.end());
    if (changed || keep.size() != cache.size()) WriteSigCache(cachePath, keep);
    return others;
}

}  // namespace vurd::pgp
