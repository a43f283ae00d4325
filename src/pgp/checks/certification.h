// Checks one certification (a signature on a key's user ID) in this process: the hash over the key,
// the user ID and the signature's hashed part with libgcrypt, then the signer's public key (RSA, DSA,
// ECDSA on the NIST and Brainpool curves with libgcrypt; EdDSA on Ed25519 with libsodium, about twenty
// times as fast, which sets the time of a first listing, or with OpenSSL's libcrypto where libsodium
// would take more than gpg). Safe on several threads at once.
//
// Only a signature that verifies, and that gpg would call good as well, is reported good.
// Everything else (a bad signature, another version or algorithm, a critical subpacket we do
// not know, SHA-1 or RIPEMD-160, an expiring signature, a signer key newer than the signature, an issuer
// fingerprint naming another key, a hash too short for the key) is left to gpg, whose verdict is the one
// shown.
//
// libcrypto's Ed25519 check takes signer points that libgcrypt, and so gpg, refuses: points written
// with y >= p or with the sign bit set on x = 0, points of small order, points with a part of small
// order; libsodium's takes the last. Such signer keys are found once per key (ClassifySigner) and
// left to gpg.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vurd::pgp {

// keyPacket, uidPacket, sigPacket and signerPacket are whole packets (header and body): the
// certified primary key, the user ID, the signature, the signer's primary key. `now` is the time
// (seconds since 1970) against which a signer key from the future is refused.
// The creation time of a key packet; -1 when it is not one.
int64_t KeyCreated(std::string_view keyPacket);
// The version-4 issuer fingerprints (40 upper-case hex digits) of a signature packet, hashed area first.
std::vector<std::string> IssuerFingerprints(std::string_view sigPacket);

// How a signer key stands for the checks here. kSound: its certifications may be checked here (every key
// that is not Ed25519; an Ed25519 key whose point is written canonically, is not the identity and lies in
// the subgroup of prime order, [L]P = identity). kWeak: an Ed25519 key whose point is not; its
// certifications are never good here. kUnknown: not known yet.
enum class SignerPoint : uint8_t { kUnknown, kSound, kWeak };
SignerPoint ClassifySigner(std::string_view signerPacket);

// `point` is ClassifySigner(signerPacket) when the caller keeps it per key; kUnknown: found here.
bool VerifyCertification(std::string_view keyPacket, std::string_view uidPacket, std::string_view sigPacket,
                         std::string_view signerPacket, int64_t now,
                         SignerPoint point = SignerPoint::kUnknown);

}  // namespace vurd::pgp
