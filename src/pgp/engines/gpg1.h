// PGP 2.x material (version-3 RSA keys, IDEA, MD5) through GnuPG 1.4 (`gpg1` on PATH), which still
// reads it; gpg 2 passes over such keys: whether gpg1 is there, its trust database, the rings guarded
// against gpg's rewrites, the version-3 keys of a ring. The engine runs gpg1 as it runs gpg (gpg.h).
#pragma once
#include <set>
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/engines/process.h"
#include "pgp/packets/key_blocks.h"

namespace vurd::pgp {

// True when `gpg1` can be run from PATH.
bool HaveGpg1();
// "WHAT needs GnuPG 1.4 (gpg1), which is not installed: install the package gnupg1".
std::string NeedGpg1(const std::string& what);
// Version 2/3 keys are the PGP 2.x ones.
inline bool IsV3(const Key& k) {
    return IsPgp2Version(k.version);
}

// The trust database gpg1 keeps beside a ring ("pubring.pgp" -> "pubring.trust1").
std::string Trust1DbFor(const std::string& ring);

// gpg rewrites a packet ring through its own parser, which drops the version-3 keys. So a ring that
// holds them is given to gpg as a copy beside it, and what gpg changed there is merged back around the
// version-3 keys, in ring order (MergeBack). Other rings are passed through.
class V3RingGuard {
  public:
    explicit V3RingGuard(const std::vector<std::string>& rings);
    ~V3RingGuard();
    V3RingGuard(const V3RingGuard&) = delete;
    V3RingGuard& operator=(const V3RingGuard&) = delete;
    const std::vector<std::string>& rings() const { return given_; }
    void MergeBack();

  private:
    struct Copy {
        std::string ring, copy, before;
    };
    std::vector<std::string> given_;
    std::vector<Copy> copies_;
};

// The number of version-3 keys (secret ones when `secret`) in a ring file; 0 for a keybox.
size_t CountV3Keys(const std::string& ring, bool secret);
// The version-3 key IDs (public and secret) in the rings.
std::set<std::string> V3Ids(const std::vector<std::string>& rings);

// The key ID of the signer whose fingerprint a VALIDSIG line names: the fingerprint itself for newer keys
// (its end is the ID), the ID from the signature's GOODSIG/BADSIG/... line for a PGP 2.x key.
std::string SignerKeyId(const RunResult& r, const std::string& fingerprint);

}  // namespace vurd::pgp
