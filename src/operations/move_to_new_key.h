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

// The job's line; every word already as written in a batch line.
std::string MoveToNewKeyLine(const std::string& pgpCommand, const std::string& oldKeyId,
                             const std::string& pubRing);

// The value for the setting `user` after the move: the secret key the new key report names, as the
// listing shows its identifier; without such a listed key, the report's last six hex digits in upper
// case. Empty when no new key was reported.
std::string NewUserKeyId(const JobReports& reports, const std::vector<KeyRecord>& seckeys);

// The command: runs the move for Combo1's key, then makes the new key the user key (setting `user`
// and Combo1's current entry).
void KeyMoveToNewKey(AppContext& ctx);

}  // namespace vurd
