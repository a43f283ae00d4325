// The commands on PGP 2.x material (version-3 RSA keys, IDEA, MD5), done with GnuPG 1.4 (gpg1):
// adding such keys, messages gpg cannot read, PGP 2 mode for messages, the key commands on a
// version-3 key.
#pragma once
#include <string>
#include <vector>

#include "pgp/checks/v3_checks.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/gpg1.h"
#include "pgp/key_commands/key_command_set.h"
#include "pgp/packets/packet.h"
#include "pgp/session/session.h"

namespace vurd::pgp {

// Adds the version-3 keys of FILE to the ring (public keys) and to its secret ring (secret keys, each
// after the "your own key?" question). The ring becomes a plain packet file first.
void AddV3Keys(const Session& s, const std::string& file, const std::string& ring,
               const std::string& secRing);

// gpg for a message job; when it fails and a ring holds version-3 keys, gpg1 does the same job (gpg1
// then asks a pass phrase itself, naming the key in its own words). `key`: the key gpg is to unlock.
RunResult GpgOrGpg1(const Session& s, const std::vector<std::string>& rings,
                    const std::vector<std::string>& extra, const Key* key = nullptr);

// Decides whether an encryption/signature is for PGP 2.x: false when no version-3 key takes part,
// true when only version-3 keys do and gpg1's PGP 2 mode can write it; throws Failure otherwise.
bool UsePgp2Mode(const Args& a, int v3Recipients, int v4Recipients, int signerVersion);
// The key commands on a version-3 key.
const KeyCommandSet& Pgp2KeyCommands();

}  // namespace vurd::pgp
