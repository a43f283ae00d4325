#include "pgp/checks/certification.h"

#include <gcrypt.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "pgp/packets/hashes.h"
#include "pgp/packets/packet.h"

using namespace std::string_view_literals;

namespace vurd::pgp {

namespace {

// Reads an OpenPGP multiprecision integer at pos (advanced past it): its magnitude bytes.
bool Mpi(std::string_view d, size_t& pos, std::string_view& out) {
    if (pos + 2 > d.size()) return false;
    size_t bits = (size_t(ByteAt(d, pos)) << 8) | ByteAt(d, pos + 1);
    size_t n = (bits + 7) / 8;
    if (n == 0 || pos + 2 + n > d.size() || ByteAt(d, pos + 2) == 0) return false;
    out = d.substr(pos + 2, n);
    pos += 2 + n;
    return true;
}

// An OID field (length byte, then the OID's encoded bytes).
bool Oid(std::string_view d, size_t& pos, std::string_view& out) {
    if (pos >= d.size()) return false;
    size_t n = ByteAt(d, pos);
    if (n == 0 || n == 0xff || pos + 1 + n > d.size()) return false;
    out = d.substr(pos + 1, n);
    pos += 1 + n;
    return true;
}

struct Curve {
    std::string_view oid;
    const char* name;
    unsigned bits;
};
// The curves gpg signs with; OIDs in their DER contents form.
constexpr std::array<Curve, 6> kEcdsaCurves = {{
    {"\x2A\x86\x48\xCE\x3D\x03\x01\x07"sv, "NIST P-256", 256},
    {"\x2B\x81\x04\x00\x22"sv, "NIST P-384", 384},
    {"\x2B\x81\x04\x00\x23"sv, "NIST P-521", 521},
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x07"sv, "brainpoolP256r1", 256},
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x0B"sv, "brainpoolP384r1", 384},
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x0D"sv, "brainpoolP512r1", 512},
}};
constexpr std::string_view kEd25519 = "\x2B\x06\x01\x04\x01\xDA\x47\x0F\x01"sv;

const Curve* FindCurve(std::string_view oid) {
    for (const Curve& c : kEcdsaCurves)
        if (c.oid == oid) return &c;
    return nullptr;
}

// The hash algorithms gpg accepts for certifications: OpenPGP number, libgcrypt's number and name.
// SHA-1 and RIPEMD-160 are left to gpg, which refuses them in certifications by other keys.
struct Hash {
    int openpgp, gcry;
    const char* name;
};
constexpr std::array<Hash, 4> kHashes = {{{8, GCRY_MD_SHA256, "sha256"},
                                          {9, GCRY_MD_SHA384, "sha384"},
                                          {10, GCRY_MD_SHA512, "sha512"},
                                          {11, GCRY_MD_SHA224, "sha224"}}};
const Hash* FindHash(int openpgp) {
    for (const Hash& h : kHashes)
        if (h.openpgp == openpgp) return &h;
    return nullptr;
}

// The subpackets of a hashed area that a certification may carry for us to decide on it.
struct Hashed {
    bool created = false;
    uint32_t time = 0;
    bool fingerprint = false;  // an issuer fingerprint subpacket
    std::string_view issuerFpr;
};

// Walks a subpacket area; false when it is malformed or holds something we leave to gpg.
bool Subpackets(std::string_view a, bool hashed, Hashed& out) {
    return WalkSubpackets(a, [&](int type, bool critical, std::string_view v) {
        switch (type) {
            case SubpacketType::kCreationTime:  // creation time
                if (!hashed || v.size() != 4) return false;
                out.created = true;
                out.time = ReadBe32(v, 0);
                return true;
            case SubpacketType::kExpirationTime:  // signature expiration: gpg judges the expiry
                return false;
            case SubpacketType::kIssuerFingerprint:  // issuer fingerprint: gpg takes the key it names; two of
                                                     // them are left to gpg
                if (out.fingerprint) return false;
                out.fingerprint = true;
                out.issuerFpr = v;
                return true;
            case SubpacketType::kExportable:
            case SubpacketType::kKeyExpirationTime:
            case SubpacketType::kPreferredSymmetric:
            case SubpacketType::kIssuer:
            case SubpacketType::kPreferredHash:
            case SubpacketType::kPreferredCompression:
            case SubpacketType::kKeyServerPreferences:
            case SubpacketType::kPrimaryUserId:
            case SubpacketType::kKeyFlags:
            case SubpacketType::kFeatures:
                return true;  // known to gpg, no bearing on whether the signature is good
            default:
                return !critical;  // gpg refuses unknown critical subpackets
        }
    });
}

class Sexp {
  public:
    ~Sexp() {
        if (s_) gcry_sexp_release(s_);
    }
    gcry_sexp_t* out() { return &s_; }
    gcry_sexp_t get() const { return s_; }

  private:
    gcry_sexp_t s_ = nullptr;
};

class Mpis {
  public:
    ~Mpis() {
        for (gcry_mpi_t m : m_) gcry_mpi_release(m);
    }
    // The unsigned big-endian number in bytes; nullptr on failure.
    gcry_mpi_t Add(std::string_view bytes) {
        gcry_mpi_t m = nullptr;
        if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr)) return nullptr;
        m_[n_++] = m;
        return m;
    }

  private:
    std::array<gcry_mpi_t, 8> m_{};
    size_t n_ = 0;
};

// libgcrypt sets some of its curve data up on first use without a guard: verifications that start
// at once in several threads then lose an allocation now and then (LeakSanitizer finds it in a first
// listing). Until one call of a kind (`kind`: RSA 0, DSA 1, ECDSA 2 + the curve's place in
// kEcdsaCurves) has run, those of that kind run one at a time.
constexpr size_t kKinds = 2 + kEcdsaCurves.size();
template <class Fn>
bool FirstAlone(size_t kind, Fn fn) {
    static std::array<std::atomic<bool>, kKinds> warmed{};
    static std::mutex first;
    if (warmed[kind].load(std::memory_order_acquire)) return fn();
    std::lock_guard<std::mutex> alone(first);
    bool ok = fn();
    warmed[kind].store(true, std::memory_order_release);
    return ok;
}

bool Verify(gcry_sexp_t sig, gcry_sexp_t data, gcry_sexp_t key, size_t kind) {
    if (!sig || !data || !key) return false;
    return FirstAlone(kind, [&] { return gcry_pk_verify(sig, data, key) == 0; });
}

bool CheckRsa(std::string_view key, std::string_view sigMpis, const Hash& hash, std::string_view md) {
    size_t kp = 0, sp = 0;
    Mpis m;
    std::string_view n, e, s;
    if (!Mpi(key, kp, n) || !Mpi(key, kp, e) || !Mpi(sigMpis, sp, s)) return false;
    gcry_mpi_t mn = m.Add(n), me = m.Add(e), ms = m.Add(s);
    if (!mn || !me || !ms) return false;
    Sexp k, d, g;
    gcry_sexp_build(k.out(), nullptr, "(public-key(rsa(n%m)(e%m)))", mn, me);
    gcry_sexp_build(d.out(), nullptr, "(data(flags pkcs1)(hash %s %b))", hash.name, int(md.size()),
                    md.data());
    gcry_sexp_build(g.out(), nullptr, "(sig-val(rsa(s%m)))", ms);
    return Verify(g.get(), d.get(), k.get(), 0);
}

// DSA: the hash is cut to the size of q, and may not be shorter.
bool CheckDsa(std::string_view key, std::string_view sigMpis, std::string_view md) {
    size_t kp = 0, sp = 0;
    Mpis m;
    std::string_view p, q, gg, y, r, s;
    if (!Mpi(key, kp, p) || !Mpi(key, kp, q) || !Mpi(key, kp, gg) || !Mpi(key, kp, y) ||
        !Mpi(sigMpis, sp, r) || !Mpi(sigMpis, sp, s))
        return false;
    size_t qbits = q.size() * 8 - static_cast<size_t>(__builtin_clz(ByteAt(q, 0)) - 24);
    if (qbits < 160 || md.size() * 8 < qbits) return false;
    gcry_mpi_t mp = m.Add(p), mq = m.Add(q), mg = m.Add(gg), my = m.Add(y), mr = m.Add(r), ms = m.Add(s),
               mh = m.Add(md.substr(0, (qbits + 7) / 8));
    if (!mp || !mq || !mg || !my || !mr || !ms || !mh) return false;
    Sexp k, d, g;
    gcry_sexp_build(k.out(), nullptr, "(public-key(dsa(p%m)(q%m)(g%m)(y%m)))", mp, mq, mg, my);
    gcry_sexp_build(d.out(), nullptr, "(data(flags raw)(value%m))", mh);
    gcry_sexp_build(g.out(), nullptr, "(sig-val(dsa(r%m)(s%m)))", mr, ms);
    return Verify(g.get(), d.get(), k.get(), 1);
}

// ECDSA: like DSA, the hash cut to the curve's size (P-521: 512 bits).
bool CheckEcdsa(std::string_view oid, std::string_view point, std::string_view r, std::string_view s,
                std::string_view md) {
    const Curve* c = FindCurve(oid);
    if (!c || ByteAt(point, 0) != 0x04) return false;
    size_t qbits = c->bits > 512 ? 512 : c->bits;
    if (md.size() * 8 < qbits) return false;
    Mpis m;
    gcry_mpi_t mr = m.Add(r), ms = m.Add(s), mh = m.Add(md.substr(0, (qbits + 7) / 8));
    if (!mr || !ms || !mh) return false;
    Sexp k, d, g;
    gcry_sexp_build(k.out(), nullptr, "(public-key(ecc(curve %s)(q%b)))", c->name, int(point.size()),
                    point.data());
    gcry_sexp_build(d.out(), nullptr, "(data(flags raw)(value%m))", mh);
    gcry_sexp_build(g.out(), nullptr, "(sig-val(ecdsa(r%m)(s%m)))", mr, ms);
    return Verify(g.get(), d.get(), k.get(), 2 + static_cast<size_t>(c - kEcdsaCurves.data()));
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A point of order 8 as written.
constexpr std::array<unsigned char, 32> kOrder8 = {
    0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
    0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a};

// Whether libsodium's Ed25519 check takes what libgcrypt takes and nothing more, for a signer point in
// the subgroup of order L: [s]B - [h]A written exactly as R. libsodium 1.0.18 compares so; later
// versions may take an R that differs from [s]B - [h]A by a point of small order, which gpg refuses.
// Asked once: a signature of its own must verify, and the same with R moved by a point of order 8 (and
// s made for that R) must not.
bool SodiumChecksAsGpg() {
    using Bytes32 = std::array<unsigned char, 32>;
    const Bytes32 seed = {1}, message = {2}, r = {7};
    Bytes32 pk, R, s, h, a;
    std::array<unsigned char, 64> sk, sig, wide{};
    if (crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0 ||
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data()) != 0 ||
        crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data()) != 0)
        return false;
    crypto_hash_sha512(wide.data(), seed.data(), seed.size());  // the secret scalar a, clamped
    wide[0] &= 248;
    wide[31] = static_cast<unsigned char>((wide[31] & 127) | 64);
    std::fill(wide.begin() + 32, wide.end(), 0);
    crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
    if (crypto_scalarmult_ed25519_base_noclamp(R.data(), r.data()) != 0 ||
        crypto_core_ed25519_add(R.data(), R.data(), kOrder8.data()) != 0)
        return false;
    crypto_hash_sha512_state st;  // h = SHA-512(R, A, message) mod L; s = r + h a
    crypto_hash_sha512_init(&st);
    for (const Bytes32* part : std::initializer_list<const Bytes32*>{&R, &pk, &message})
        crypto_hash_sha512_update(&st, part->data(), part->size());
    crypto_hash_sha512_final(&st, wide.data());
    crypto_core_ed25519_scalar_reduce(h.data(), wide.data());
    crypto_core_ed25519_scalar_mul(s.data(), h.data(), a.data());
    crypto_core_ed25519_scalar_add(s.data(), s.data(), r.data());
    std::copy(R.begin(), R.end(), sig.begin());
    std::copy(s.begin(), s.end(), sig.begin() + 32);
    return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data()) != 0;
}

// libcrypto's check, where libsodium's is not the one gpg makes: a key made for each check.
bool OpenSslEd25519(const unsigned char* point, const std::array<unsigned char, 64>& rs,
                    std::string_view md) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, point, 32));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), rs.data(), rs.size(),
                               reinterpret_cast<const unsigned char*>(md.data()), md.size()) == 1;
    if (!ok) ERR_clear_error();  // a refusal may leave a reason in this thread's error queue
    return ok;
}

// EdDSA on Ed25519 with libsodium (0.033 ms a check here, libcrypto's 0.058 ms, libgcrypt's 0.7 ms;
// these checks set the time of a first listing): the point is 0x40 and 32 bytes, r and s are 32 bytes
// each with their leading zeros restored, and the signed message is the digest itself. libsodium
// refuses more than libcrypto (an R or a signer point of small order), never less; both refuse an s
// not below L, which gpg takes. A signer point outside the subgroup of order L is refused before
// (ClassifySigner). Neither library needs a set-up per thread.
bool CheckEd25519(std::string_view oid, std::string_view point, std::string_view r, std::string_view s,
                  std::string_view md) {
    if (oid != kEd25519 || point.size() != 33 || ByteAt(point, 0) != 0x40 || r.size() > 32 || s.size() > 32)
        return false;
    std::array<unsigned char, 64> rs{};
    std::memcpy(rs.data() + 32 - r.size(), r.data(), r.size());
    std::memcpy(rs.data() + 64 - s.size(), s.data(), s.size());
    const auto* a = reinterpret_cast<const unsigned char*>(point.data()) + 1;
    static const bool sodium = SodiumReady() && SodiumChecksAsGpg();
    if (!sodium) return OpenSslEd25519(a, rs, md);
    return crypto_sign_verify_detached(rs.data(), reinterpret_cast<const unsigned char*>(md.data()),
                                       md.size(), a) == 0;
}

// An Ed25519 point as written (32 bytes, y little-endian, bit 255 the sign of x) is canonical when
// y < p = 2^255 - 19 and x = 0 (y = 1 or y = p - 1) does not carry the sign bit.
bool Ed25519Canonical(std::string_view a) {
    const auto byte = [&a](size_t i) { return ByteAt(a, i); };
    bool sign = byte(31) & 0x80, middleOnes = (byte(31) & 0x7f) == 0x7f, middleZeros = (byte(31) & 0x7f) == 0;
    for (size_t i = 1; i < 31; ++i) {
        middleOnes = middleOnes && byte(i) == 0xff;
        middleZeros = middleZeros && byte(i) == 0;
    }
    if (middleOnes && byte(0) >= 0xed) return false;  // y >= p
    bool xIsZero = (middleZeros && byte(0) == 1) || (middleOnes && byte(0) == 0xec);
    return !(xIsZero && sign);
}

bool Ed25519Identity(std::string_view a) {
    return a == std::string_view("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32);
}

// [L]P == identity for the canonical point `a` (32 bytes), with libsodium's check of a point (canonical,
// not of small order, in the subgroup of order L), about a quarter of what libgcrypt's point arithmetic
// takes for [L]P, which is paid once for every signer key of a first listing. (libgcrypt's own
// verification stops the process with some small-order points, which is why it is never asked about
// weak ones.)
bool Ed25519InPrimeSubgroup(std::string_view a) {
    return SodiumReady() && a.size() == crypto_core_ed25519_BYTES &&
           crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(a.data())) == 1;
}

// Verifies the digest `md` (of hash algorithm `hash`) with the signer's key material.
bool PublicKeyCheck(int algo, std::string_view key, std::string_view sigMpis, const Hash& hash,
                    std::string_view md) {
    if (algo == 1) return CheckRsa(key, sigMpis, hash, md);
    if (algo == 17) return CheckDsa(key, sigMpis, md);
    size_t kp = 0, sp = 0;
    std::string_view oid, point, r, s;
    if (!Oid(key, kp, oid) || !Mpi(key, kp, point) || !Mpi(sigMpis, sp, r) || !Mpi(sigMpis, sp, s))
        return false;
    if (algo == 19) return CheckEcdsa(oid, point, r, s, md);
    if (algo == 22) return CheckEd25519(oid, point, r, s, md);
    return false;
}

}  // namespace

int64_t KeyCreated(std::string_view keyPacket) {
    Packet p;
    if (!NextPacket(keyPacket, 0, p) || p.body + 5 > p.end) return -1;
    return ReadBe32(keyPacket, p.body + 1);
}

std::vector<std::string> IssuerFingerprints(std::string_view sigPacket) {
    std::vector<std::string> out;
    std::string_view sig = PacketBody(sigPacket, PacketTag::kSignature);
    if (sig.size() < 6 || ByteAt(sig, 0) != 4) return out;
    size_t pos = 4;
    std::string_view hashed, unhashed;
    if (!NextSubpacketArea(sig, pos, hashed) || !NextSubpacketArea(sig, pos, unhashed)) return out;
    auto fingerprint = [&out](int type, bool, std::string_view v) {
        if (type == SubpacketType::kIssuerFingerprint && v.size() == 21 && ByteAt(v, 0) == 4)
            out.push_back(HexUpper(v.substr(1, 20)));
        return true;
    };
    for (std::string_view area : {hashed, unhashed})
        if (!WalkSubpackets(area, fingerprint)) return out;
    return out;
}

SignerPoint ClassifySigner(std::string_view signerPacket) {
    std::string_view signer = PacketBody(signerPacket, PacketTag::kPublicKey), oid, point;
    size_t pos = 6;
    if (signer.size() < 6 || ByteAt(signer, 0) != 4 || ByteAt(signer, 5) != 22 || !Oid(signer, pos, oid) ||
        oid != kEd25519 || !Mpi(signer, pos, point) || point.size() != 33 || ByteAt(point, 0) != 0x40)
        return SignerPoint::kSound;  // not an Ed25519 point that libcrypto would take
    std::string_view a = point.substr(1);
    InitGcrypt();
    if (!Ed25519Canonical(a) || Ed25519Identity(a) || !Ed25519InPrimeSubgroup(a)) return SignerPoint::kWeak;
    return SignerPoint::kSound;
}

bool VerifyCertification(std::string_view keyPacket, std::string_view uidPacket, std::string_view sigPacket,
                         std::string_view signerPacket, int64_t now, SignerPoint point) {
    std::string_view key = PacketBody(keyPacket, PacketTag::kPublicKey),
                     uid = PacketBody(uidPacket, PacketTag::kUserId),
                     sig = PacketBody(sigPacket, PacketTag::kSignature),
                     signer = PacketBody(signerPacket, PacketTag::kPublicKey);
    // Version 4 keys and signatures only; older forms are left to gpg.
    if (key.size() < 6 || ByteAt(key, 0) != 4 || key.size() > 0xffff || signer.size() < 6 ||
        ByteAt(signer, 0) != 4 || sig.size() < 10 || ByteAt(sig, 0) != 4)
        return false;
    int sigClass = ByteAt(sig, 1), algo = ByteAt(sig, 2);
    const Hash* hash = FindHash(ByteAt(sig, 3));
    if (sigClass < 0x10 || sigClass > 0x13 || !hash || algo != ByteAt(signer, 5)) return false;
    size_t hashedLen = (size_t(ByteAt(sig, 4)) << 8) | ByteAt(sig, 5);
    if (6 + hashedLen + 2 > sig.size()) return false;
    size_t unhashedLen = (size_t(ByteAt(sig, 6 + hashedLen)) << 8) | ByteAt(sig, 7 + hashedLen);
    size_t tail = 8 + hashedLen + unhashedLen;
    if (tail + 2 > sig.size()) return false;
    Hashed h;
    if (!Subpackets(sig.substr(6, hashedLen), true, h) ||
        !Subpackets(sig.substr(8 + hashedLen, unhashedLen), false, h) || !h.created)
        return false;
    // gpg refuses a signature older than its signer key or than the key it certifies, and a signer key
    // from the future.
    uint32_t signerCreated = ReadBe32(signer, 1);
    if (signerCreated > h.time || ReadBe32(key, 1) > h.time || int64_t(signerCreated) > now) return false;
    if (h.fingerprint) {
        // Version 4 issuer fingerprint: must be the signer's own.
        if (h.issuerFpr.size() != 21 || ByteAt(h.issuerFpr, 0) != 4) return false;
        if (V4Identity(signer).fingerprint != HexUpper(h.issuerFpr.substr(1))) return false;
    }

    Digest md(hash->gcry);
    if (!md.ok()) return false;
    HashKey(md, key);
    md.Update({0xB4, uint8_t(uid.size() >> 24), uint8_t(uid.size() >> 16), uint8_t(uid.size() >> 8),
               uint8_t(uid.size())});
    md.Update(uid);
    md.Update(sig.substr(0, 6 + hashedLen));
    md.Update({0x04, 0xFF});
    size_t n = 6 + hashedLen;
    md.Update({uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    std::string_view digest = md.Read();
    if (digest.size() < 2 || digest.substr(0, 2) != sig.substr(tail, 2)) return false;
    if (algo == 22 &&
        (point == SignerPoint::kUnknown ? ClassifySigner(signerPacket) : point) == SignerPoint::kWeak)
        return false;
    return PublicKeyCheck(algo, signer.substr(6), sig.substr(tail + 2), *hash, digest);
}

}  // namespace vurd::pgp
