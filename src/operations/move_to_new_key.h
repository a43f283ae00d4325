// Move to a New Key, of the Keys menu: from an own key that is weak today to a new one. pgp does the
// work in the console like every job (it makes the new key, certifies each key with the other, writes
// a transition statement signed by both, exports the new key and offers to send it to the key server
// and to make a "superseded" revocation of the old key); afterwards the new key is the user key.
#pragma once

#include <string>

#include "keys/key_tables.h"
#include "operations/job_result.h"

namespace vurd {

struct AppContext;

// The job's line; pgp moves within the rings of the PGP directory, which it names itself.
std::string MoveToNewKeyLine(const std::string& pgpCommand, const std::string& oldKeyId);

// Why the move cannot be run with these rings, empty when it can: pgp moves from a key in the PGP
// directory's pubring.pgp and secring.pgp only, so other chosen rings are named with what to do.
std::string MoveRingsProblem(const std::string& pgpDir, const std::string& pubRing,
                             const std::string& secRing);

// The value for the setting `user` after the move: the secret key the new key report names, as the
// listing shows its identifier; without such a listed key, the report's last six hex digits in upper
// case. Empty when no new key was reported.
std::string NewUserKeyId(const JobReports& reports, const std::vector<KeyRecord>& seckeys);

// The command: runs the move for Combo1's key (with the PGP directory's rings chosen), then makes the new key
// the user key (setting `user` and Combo1's current entry).
void KeyMoveToNewKey(AppContext& ctx);

}  // namespace vurd
