// PGP 2.x material (version-3 RSA keys, IDEA, MD5) through GnuPG 1.4 (`gpg1` on PATH), which still
// reads it; gpg 2 passes over such keys. Everything else stays with gpg.
#pragma once
#include <string>
#include <vector>

#include "keyring.h"
#include "session.h"

namespace vurd::pgp {

// True when `gpg1` can be run from PATH.
bool HaveGpg1();
// "WHAT needs GnuPG 1.4 (gpg1), which is not installed: install the package gnupg1".
std::string NeedGpg1(const std::string& what);
// Version 2/3 keys are the PGP 2.x ones.
inline bool IsV3(const Key& k) {
    return k.version == 2 || k.version == 3;
}

// The trust database gpg1 keeps beside a ring ("pubring.pgp" -> "pubring.trust1").
std::string Trust1DbFor(const std::string& ring);
// The signature check cache for the ring's version-3 keys ("pubring.pgp" -> "pubring.sigcache3").
std::string SigCache3For(const std::string& ring);

// gpg1 with the home, the rings that are plain packet files (a secret-named one also as the secret
// ring), gpg1's trust database of the first ring, the status pipe, pass phrase handling, then `extra`.
RunResult Gpg1(const Session& s, const std::vector<std::string>& rings, const std::vector<std::string>& extra,
               RunRequest request = {});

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

// The keys of the ring in ring order: `modern` (gpg's listing) with the version-3 keys that gpg1
// lists put in their places. Without gpg1 the version-3 keys are left out with a warning.
std::vector<Key> WithV3Keys(const Session& s, const std::string& ring, bool secret, std::vector<Key> modern);

// Checks (and caches) the signatures on the version-3 keys among `wanted`; returns the other keys.
std::vector<const Key*> CheckV3Signatures(const Session& s, const std::string& ring, std::vector<Key>& keys,
                                          const std::vector<const Key*>& wanted);

// Adds the version-3 keys of FILE to the ring (public keys) and to its secret ring (secret keys, each
// after the "your own key?" question). The ring becomes a plain packet file first.
void AddV3Keys(const Session& s, const std::string& file, const std::string& ring,
               const std::string& secRing);

// gpg for a message job; when it fails and a ring holds version-3 keys, gpg1 does the same job (gpg1
// then asks a pass phrase itself, naming the key in its own words). `key`: the key gpg is to unlock.
RunResult GpgOrGpg1(const Session& s, const std::vector<std::string>& rings,
                    const std::vector<std::string>& extra, const Key* key = nullptr);

// True when the file begins with a signature packet followed by more packets: a signed message as
// PGP 2.x wrote it (signature, then the data), not a detached signature.
bool IsPgp2SignedMessage(const std::string& path);

// The key ID of the signer whose fingerprint a VALIDSIG line names: the fingerprint itself for newer keys
// (its end is the ID), the ID from the signature's GOODSIG/BADSIG/... line for a PGP 2.x key.
std::string SignerKeyId(const RunResult& r, const std::string& fingerprint);

// Decides whether an encryption/signature is for PGP 2.x: false when no version-3 key takes part,
// true when only version-3 keys do and gpg1's PGP 2 mode can write it; throws Failure otherwise.
bool UsePgp2Mode(const Args& a, int v3Recipients, int v4Recipients, int signerVersion);
// gpg1 in PGP 2 mode (IDEA, MD5, version-3 packets) with `extra`.
RunResult Gpg1Pgp2(const Session& s, const std::vector<std::string>& rings,
                   const std::vector<std::string>& extra);

// The key commands on a version-3 key: done with gpg1, or refused saying why. Returns the exit status.
int V3KeyCommand(const Session& s, const Key& k, const std::string& ring);

}  // namespace vurd::pgp
