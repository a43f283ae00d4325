// Digests through libgcrypt, GnuPG's own library: SHA-1 (version-4 fingerprints), MD5 (PGP 2.x
// fingerprints), SHA-256 (keys and trailer of the signature check cache); and the fingerprints and
// key IDs of version-3 and version-4 keys.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pgp/packets/packet.h"  // HexUpper

namespace vurd::pgp {

// Sets libgcrypt up once for the process (public keys and digests only; no secure memory).
void InitGcrypt();

// A digest fed in pieces, the one wrapper of libgcrypt's digests; `algo` is libgcrypt's number for
// it (GCRY_MD_*).
class Digest {
  public:
    explicit Digest(int algo);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    // False when libgcrypt could not open the algorithm; Update then does nothing.
    bool ok() const { return handle_ != nullptr; }
    void Update(std::string_view data);
    void Update(std::initializer_list<uint8_t> bytes);
    // The length as four bytes big-endian, then the bytes: one field of a digest over several.
    void UpdateCounted(std::string_view data);
    // The digest, as long as the algorithm's; empty when it could not be opened. Valid while this
    // Digest lives; nothing may be added after it.
    std::string_view Read();
    // Starts over, as if new (a digest used for many values in turn).
    void Reset();

  private:
    void* handle_ = nullptr;
    int algo_ = 0;
};

// A digest of a fixed algorithm whose value is N bytes (zeros when libgcrypt could not open it).
template <int Algo, size_t N>
class FixedDigest : public Digest {
  public:
    FixedDigest() : Digest(Algo) {}
    std::array<uint8_t, N> Final() {
        std::array<uint8_t, N> out{};
        std::string_view d = Read();
        if (d.size() == N) std::copy(d.begin(), d.end(), out.begin());
        return out;
    }
};

using Sha1 = FixedDigest<2, 20>;    // GCRY_MD_SHA1
using Sha256 = FixedDigest<8, 32>;  // GCRY_MD_SHA256
std::array<uint8_t, 16> Md5(std::string_view data);

// The fingerprint (upper-case hex) and key ID (16 upper-case hex digits) of a primary key packet's body.
struct KeyIdentity {
    std::string fingerprint;  // 40 digits (SHA-1) for version 4, 32 (MD5) for version 2/3
    std::string keyId;
};
// Hashes a version-4 key packet's body as fingerprints (RFC 4880, 12.2) and key signatures (5.2.4)
// take it: 0x99, the body's length in two bytes, the body.
void HashKey(Digest& d, std::string_view keyBody);
// A version-4 public key: SHA-1 of HashKey; empty for other forms.
KeyIdentity V4Identity(std::string_view body);
// A version-2/3 RSA key (public or secret): MD5 over the modulus and exponent, the key ID the low
// 64 bits of the modulus; empty for other forms.
KeyIdentity V3Identity(std::string_view body);
// The end of the public fields of a version-2/3 RSA key body (version, time, validity, algorithm,
// n, e); false when it is none.
bool V3PublicEnd(std::string_view body, size_t& end);

}  // namespace vurd::pgp
