// The seam behind the key commands: what a key command works on, and the commands on one resolved
// key, with one implementation for the keys gpg handles (key_commands.h) and one for PGP 2.x
// (version-3) keys, which gpg1 handles (pgp2.h).
#pragma once
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/session/session.h"

namespace vurd::pgp {

// What a key command works on: the ring, its keys, and the key its first operand names.
struct KeyTarget {
    std::string ring;
    std::vector<Key> keys;
    size_t index = 0;
    const Key& key() const { return keys[index]; }
};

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

}  // namespace vurd::pgp
