// The files that go with a ring and what gpg says about them: its trust database and check cache,
// whether it can serve as a ring, which rings to pass, gpg's words for trouble with one.
#pragma once
#include <string>
#include <vector>

#include "pgp/engines/process.h"

namespace vurd::pgp {

// gpg's own words for trouble with a ring, its lock or its trust database ("cannot create lock for
// ...: ..."); "" when its messages show none. gpg says these only in words: the run they come from is
// one with English messages (RunRequest::englishMessages).
std::string RingTrouble(const RunResult& r);
// Says how many PGP-2 keys gpg skipped when adding keys (IMPORT_RES).
void PassOnSkipped(const RunResult& r, const std::string& ring);

// The trust database kept beside a ring ("pubring.pgp" -> "pubring.trust").
std::string TrustDbFor(const std::string& ring);
// The signature check cache kept beside a ring ("pubring.pgp" -> "pubring.sigcache").
std::string SigCacheFor(const std::string& ring);
// The key listing kept beside a ring ("pubring.pgp" -> "pubring.listing"; listing/kept_listing.h).
std::string KeptListingFor(const std::string& ring);
// Secret rings are those whose file name contains "sec" (secring.pgp): they list "sec" keys.
bool IsSecretRingName(const std::string& ring);
// "" when the file can serve as a ring (missing counts as empty when allowMissing); else why not.
std::string CheckRingFile(const std::string& ring, bool allowMissing);
// The rings to give gpg: the first one always (it receives new keys), the others only when they exist,
// since gpg fails on a named ring that is missing.
std::vector<std::string> ExistingRings(std::vector<std::string> rings);

}  // namespace vurd::pgp
