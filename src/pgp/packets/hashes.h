// Digests through libgcrypt, GnuPG's own library: SHA-1 (version-4 fingerprints), MD5 (PGP 2.x
// fingerprints), SHA-256 (keys and trailer of the signature check cache); and the fingerprints and
// key IDs of version-3 and version-4 keys.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pgp/packets/packet.h"  // HexUpper

namespace vurd::pgp {

// Sets libgcrypt up once for the process (public keys and digests only; no secure memory).
void InitGcrypt();

// A digest fed in pieces. N is the digest's length in bytes; Algo libgcrypt's number for it.
template <int Algo, size_t N>
class Digest {
  public:
    Digest();
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void Update(std::string_view data);
    // The length as four bytes big-endian, then the bytes: one field of a digest over several.
    void UpdateCounted(std::string_view data);
    std::array<uint8_t, N> Final();

  private:
    void* handle_ = nullptr;
};

using Sha1 = Digest<2, 20>;    // GCRY_MD_SHA1
using Sha256 = Digest<8, 32>;  // GCRY_MD_SHA256
std::array<uint8_t, 16> Md5(std::string_view data);

// The fingerprint (upper-case hex) and key ID (16 upper-case hex digits) of a primary key packet's body.
struct KeyIdentity {
    std::string fingerprint;  // 40 digits (SHA-1) for version 4, 32 (MD5) for version 2/3
    std::string keyId;
};
// A version-4 public key: SHA-1 over 0x99, the two-byte length and the body; empty for other forms.
KeyIdentity V4Identity(std::string_view body);
// A version-2/3 RSA key (public or secret): MD5 over the modulus and exponent, the key ID the low
// 64 bits of the modulus; empty for other forms.
KeyIdentity V3Identity(std::string_view body);
// The end of the public fields of a version-2/3 RSA key body (version, time, validity, algorithm,
// n, e); false when it is none.
bool V3PublicEnd(std::string_view body, size_t& end);

}  // namespace vurd::pgp
