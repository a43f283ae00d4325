// The key commands (add, extract, remove, remove signatures, sign, edit, disable, generate), their
// shared opening, and gpg's implementation of the seam behind them (key_command_set.h).
#pragma once
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/key_commands/key_command_set.h"
#include "pgp/session/session.h"

namespace vurd::pgp {

// The key commands. Each returns the exit status and throws Failure for a one-line message.
int KeyAdd(Session& s);
int KeyExtract(Session& s);
int KeyRemove(Session& s);
int KeyRemoveSigs(Session& s);
int KeySign(Session& s);
int KeyEdit(Session& s);
int KeyDisable(Session& s);
int KeyGenerate(Session& s);

// Key sizes gpg accepts for RSA: below 2048 -> 2048, then rounded up to a multiple of 32, at most 4096.
int RsaSizeFor(int requested);

// The shared opening: the operands counted (min to max; the last one, when given, names the ring,
// else PgpDir's public ring), the ring listed, the first operand resolved to one key (`choose`: an ID
// that several keys end in asks which one).
KeyTarget ResolveTarget(const Session& s, size_t min, size_t max, const std::string& usage,
                        bool choose = false);

// Shared with the move to a new key (-km): the key's public part from a ring (armored when asked;
// with local certifications when `local`), keys added to a ring, whether the home holds the key's
// secret part, and the refusal of a ring that cannot be read whole.
std::string ExportKey(const Session& s, const std::string& ring, const std::string& fpr, bool armor,
                      bool local);
RunResult ImportKeys(const Session& s, const std::string& ring, const std::string& data);
bool HasSecretKey(const Session& s, const std::string& ring, const std::string& fpr);
void RefuseDamagedRing(const Session& s, const std::string& ring);

// gpg's implementation; gpg1's for PGP 2.x keys is Pgp2KeyCommands() (pgp2.h).
const KeyCommandSet& GpgKeyCommands();
// The implementation that handles the key.
const KeyCommandSet& KeyCommandsFor(const Key& k);

}  // namespace vurd::pgp
