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
    return SigCacheFor(ring) + "3";
}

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
    bool rawOk = ReadRawRing(ring, raw);
    std::unordered_map<std::string, std::vector<size_t>> byId;
    std::vector<std::string> rawIds(raw.keys.size());
    for (size_t i = 0; rawOk && i < raw.keys.size(); ++i) {
        std::string id = raw.keys[i].keyId;
        if (id.empty()) {
            id = V3Identity(PacketBody(raw.keys[i].keyPacket)).keyId;
        }
        rawIds[i] = id;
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
        if (rk.sigs.size() != k.sigs.size()) return out;
        std::vector<bool> used(rk.sigs.size(), false);
        for (const Signature& sig : k.sigs) {
            size_t j = 0;
            for (; j < rk.sigs.size(); ++j) {
                const RawSig& rs = rk.sigs[j];
                if (!used[j] && rs.issuer == sig.signerKeyId && rs.created == sig.created &&
                    sig.uidIndex < k.userIds.size() &&
                    PacketBody(rk.uids[rs.uidIndex]) == k.userIds[sig.uidIndex])
                    break;
            }
            if (j == rk.sigs.size()) return decltype(out)();
            used[j] = true;
            const RawSig& rs = rk.sigs[j];
            auto signers = byId.find(rs.issuer);
            if (signers == byId.end()) {
                out.emplace_back();
                continue;
            }
            Sha256 h;
            h.UpdateCounted("pgp signature check v3 1");
            h.UpdateCounted(rk.keyPacket);
            h.UpdateCounted(rk.uids[rs.uidIndex]);
            h.UpdateCounted(rs.packet);
            for (size_t i : signers->second) h.UpdateCounted(raw.keys[i].keyPacket);
            out.push_back(h.Final());
        }
        return out;
    };

    const std::string cachePath = SigCache3For(ring);
    SigCache cache = ReadSigCache(cachePath);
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
        if (missing) todo.emplace_back(k, std::move(hashes));
    }
    if (!todo.empty()) {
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
    }
    // Listing only some of the keys keeps the results of the others.
    size_t withSigs = 0;
    for (const Key& k : keys) withSigs += IsV3(k) && !k.sigs.empty();
    if (mine.size() < withSigs) keep.insert(cache.begin(), cache.end());
    if (changed || keep.size() != cache.size()) WriteSigCache(cachePath, keep);
    return others;
}

}  // namespace vurd::pgp
