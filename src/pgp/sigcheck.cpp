/*
 * Has gpg check the signatures of the wanted keys and copies the results into the caller's key
 * list. The keys are dealt out to chunks, with one thread and one gpg run per chunk, and the
 * threads are joined before their output is parsed. A map from a signature's identifying fields to
 * its check character then ties gpg's answers to the listed signatures.
 */
#include "sigcheck.h"

#include <ctime>
#include <map>
#include <thread>
#include <tuple>

namespace vurd::pgp {

namespace {
using SigKey = std::tuple<std::string, size_t, std::string, std::string, std::string>;
SigKey KeyOf(const Key& k, const Signature& s) {
    return {k.fingerprint, s.uidIndex, s.signerKeyId, s.created, s.sigClass};
}
}  // namespace

CheckStats CheckSignatures(const Session& s, const std::string& ring, std::vector<Key>& keys,
                           const std::vector<const Key*>& wanted) {
    CheckStats stats;
    for (const Key* k : wanted) stats.signatures += k->sigs.size();
    if (stats.signatures == 0) return stats;
    // Chunks of keys checked by separate gpg processes at the same time.
    std::vector<std::vector<std::string>> chunks;
    bool all = wanted.size() == keys.size();
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (all && wanted.size() < 64) {
        // An empty chunk names no key, so this one run covers the whole ring.
        chunks.push_back({});
    } else {
        // One run per 32 keys, rounded up, capped by the cores: 100 keys give (100 + 31) / 32 = 4
        // runs of 25.
        size_t n = std::min<size_t>(cores, (wanted.size() + 31) / 32);
        if (n == 0) n = 1;
        chunks.resize(n);
        size_t i = 0;
        for (const Key* k : wanted) chunks[i++ % n].push_back(k->fingerprint);
    }
    // Sized before the threads start, so each writes its own element without a lock.
    std::vector<RunResult> results(chunks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < chunks.size(); ++i) {
        threads.emplace_back([&, i] {
            RunRequest req;
            req.captureStdout = true;
            std::vector<std::string> extra = {"--with-colons", "--check-sigs", "--"};
            extra.insert(extra.end(), chunks[i].begin(), chunks[i].end());
            results[i] = s.Gpg({ring}, extra, req);
        });
    }
    for (auto& t : threads) t.join();
    stats.gpgRuns = chunks.size();
    std::map<SigKey, char> found;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const auto& r : results)
        for (const Key& k : ParseColons(r.out, now))
            for (const Signature& sig : k.sigs) found[KeyOf(k, sig)] = sig.check;
    for (Key& k : keys)
        for (Signature& sig : k.sigs) {
            auto it = found.find(KeyOf(k, sig));
            // A signature gpg did not report keeps its old check and is not counted.
            if (it != found.end()) {
                sig.check = it->second;
                ++stats.checked;
            }
        }
    return stats;
}

}  // namespace vurd::pgp
