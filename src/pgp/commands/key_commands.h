// The key commands' shared opening and the seam behind it: one implementation for the keys gpg
// handles, one for PGP 2.x (version-3) keys, which gpg1 handles (pgp2.h).
#pragma once
#include <string>
#include <vector>

#include "pgp/commands/session.h"
#include "pgp/engines/colons.h"

namespace vurd::pgp {

// What a key command works on: the ring, its keys, and the key its first operand names.
struct KeyTarget {
    std::string ring;
    std::vector<Key> keys;
    size_t index = 0;
    const Key& key() const { return keys[index]; }
};

// The shared opening: the operands counted (min to max; the last one, when given, names the ring,
// else PgpDir's public ring), the ring listed, the first operand resolved to one key (`choose`: an ID
// that several keys end in asks which one).
KeyTarget ResolveTarget(const Session& s, size_t min, size_t max, const std::string& usage,
                        bool choose = false);

// The key commands on one resolved key. Each returns the exit status and throws Failure.
class KeyCommandSet {
  public:
    virtual ~KeyCommandSet() = default;
    virtual int Extract(const Session& s, const KeyTarget& t) const = 0;     // -kx[a]
    virtual int Remove(const Session& s, const KeyTarget& t) const = 0;      // -kr
    virtual int RemoveSigs(const Session& s, const KeyTarget& t) const = 0;  // -krs
    virtual int Sign(const Session& s, const KeyTarget& t) const = 0;        // -ks
    virtual int Edit(const Session& s, const KeyTarget& t) const = 0;        // -ke
    virtual int Disable(const Session& s, const KeyTarget& t) const = 0;     // -kd
};

// Shared with the move to a new key (-km): the key's public part from a ring (armored when asked;
// with local certifications when `local`), keys added to a ring, whether the home holds the key's
// secret part, and the refusal of a ring that cannot be read whole.
std::string ExportKey(const Session& s, const std::string& ring, const std::string& fpr, bool armor,
                      bool local);
RunResult ImportKeys(const Session& s, const std::string& ring, const std::string& data);
bool HasSecretKey(const Session& s, const std::string& ring, const std::string& fpr);
void RefuseDamagedRing(const Session& s, const std::string& ring);

// gpg's implementation (key_commands.cpp) and gpg1's for PGP 2.x keys (pgp2.cpp).
const KeyCommandSet& GpgKeyCommands();
const KeyCommandSet& Pgp2KeyCommands();
// The implementation that handles the key.
const KeyCommandSet& KeyCommandsFor(const Key& k);

}  // namespace vurd::pgp
