// The check ("c") of certifications on PGP 2.x (version-3) keys: by gpg1, with results kept in a
// cache of their own beside the ring, keyed as the other checks' cache is.
#pragma once
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/engines/gpg.h"

namespace vurd::pgp {

// The signature check cache for the ring's version-3 keys ("pubring.pgp" -> "pubring.sigcache3").
std::string SigCache3For(const std::string& ring);

// Checks (and caches) the signatures on the version-3 keys among `wanted`; returns the other keys.
std::vector<const Key*> CheckV3Signatures(const Engine& s, const std::string& ring, std::vector<Key>& keys,
                                          const std::vector<const Key*>& wanted);

}  // namespace vurd::pgp
