// Some keys of a ring, listed by gpg by their fingerprints: the keys a command has just added or
// changed, looked up in time that does not grow with the ring.
#pragma once
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/engines/gpg.h"

namespace vurd::pgp {

// The keys of the ring with these primary-key fingerprints, as Engine::ListRing lists them (in the
// ring's order); the others are left out, and so is a fingerprint the ring does not hold. gpg reads
// only these keys (named by fingerprint), so the time does not grow with the ring; where that listing
// could differ from the ring's own (a PGP 2.x fingerprint, rings added by the system's gpg.conf), and
// for more than a thousand keys, the whole ring is listed instead. Fails as ListRing does when gpg cannot
// list the ring.
std::vector<Key> ListRingKeys(const Engine& e, const std::string& ring, const std::vector<std::string>& fprs);

}  // namespace vurd::pgp
