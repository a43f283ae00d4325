// Signature checks for the listing's "c": only signatures not already in the cache beside the ring
// are checked by gpg, in parallel; the cache is keyed by the signature's packet bytes.
#pragma once
#include <string>
#include <vector>

#include "keyring.h"
#include "session.h"

namespace vurd::pgp {

struct CheckStats {
    size_t signatures = 0, fromCache = 0, checked = 0, gpgRuns = 0;
};

// Fills Signature::check of every key of `keys` (those listed from `ring`).
CheckStats CheckSignatures(const Session& s, const std::string& ring, std::vector<Key>& keys,
                           const std::vector<const Key*>& wanted);

}  // namespace vurd::pgp
