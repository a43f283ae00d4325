// Signature checks for the listing's "c". Results are kept in a cache beside the ring
// ("pubring.sigcache"), keyed by a SHA-256 over the certified key's packet, the user ID packet,
// the signature packet and the signer's key packet, so a changed packet is never vouched for.
// Signatures not in the cache are checked here (certcheck.h) on every CPU this process may use;
// those it does not find good are checked by gpg, in parallel, each process over a small ring
// that holds only its share of the keys and their signers.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pgp/checks/check_cache.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/gpg.h"
#include "pgp/engines/listed_keys.h"
#include "pgp/engines/rings.h"
#include "pgp/packets/ring_file.h"

namespace vurd::pgp {

struct CheckStats {
    size_t signatures = 0, fromCache = 0, checked = 0, gpgRuns = 0;
    size_t checkedHere = 0;  // of `checked`, found good without gpg
    bool cacheWritten = false;
};

// Fills Signature::check of the keys in `wanted` (pointers into `keys`, listed from `ring`).
CheckStats CheckSignatures(const Engine& s, const std::string& ring, std::vector<Key>& keys,
                           const std::vector<const Key*>& wanted);

// The checks of a listing that goes key by key: the ring's keys are read once into a table (place in
// the file, fingerprint, state as a signer), then each batch of listed keys is checked against the
// cache, and what it does not hold here and by gpg, reading only the packets of those keys and of their
// signers.
class RingChecks {
  public:
    // Starts reading the ring's table, on a thread of its own (while gpg lists the ring).
    RingChecks(const Engine& engine, const std::string& ring);
    // While gpg lists the ring: each listed key in listing order, and whether it is wanted. The cache
    // is looked up meanwhile for the keys whose signers are all listed before them.
    void Early(const Key& key, bool wanted);
    // Every key of the listing (kept by the caller while this lives); before Check.
    void Listed(const ListedKeys& listed);
    ~RingChecks();
    RingChecks(const RingChecks&) = delete;
    RingChecks& operator=(const RingChecks&) = delete;
    // Fills Signature::check of the keys of `batch` (the listing's next keys, in order) whose `wanted` is
    // true; the cache keeps the results of every key of the batch. The number of keys that the cache
    // alone did not settle.
    size_t Check(std::vector<Key>& batch, const std::vector<bool>& wanted);
    // Writes the cache when it changed; what was done.
    CheckStats Finish();
    // The results the cache held at the start (0: every certification is to be checked).
    size_t CachedResults() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCpus();

using SigCache = std::unordered_map<SigHash, char, SigHashHash>;

// The cache key of one certification: SHA-256 over `label` and the packets its check result depends
// on (the certified key, the user ID, the signature, the key(s) with the signer's key ID, each followed
// by its state when `states` is given: a hash per ring key of what else its verdicts depend on).
SigHash CertificationKey(std::string_view label, const RawRing& ring, const RawKey& key, const RawSig& sig,
                         const std::vector<size_t>& signers, const std::vector<SigHash>* states = nullptr);

// Reads a cache file; an absent, short, foreign or damaged file gives an empty cache.
SigCache ReadSigCache(const std::string& path);
// Writes the cache (its records in the order of their keys) under a temporary name beside `path` (mode 0600)
// and renames it; false on failure.
bool WriteSigCache(const std::string& path, const SigCache& cache);

}  // namespace vurd::pgp
