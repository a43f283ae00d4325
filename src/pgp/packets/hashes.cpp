/*
 * Feeds data to libgcrypt digests and derives the fingerprints and key IDs of PGP keys from their
 * packet bodies. Creating a Digest or calling Md5 runs InitGcrypt first, so callers need no setup
 * of their own. V3Identity and V3PublicEnd share one parser for the old RSA layout, while
 * V4Identity hashes the whole body through HashKey. A body of another form yields empty strings.
 */
#include "pgp/packets/hashes.h"

#include <gcrypt.h>

#include <mutex>

#include "pgp/packets/packet.h"

namespace vurd::pgp {

// hashes.h writes these numbers out for Sha1 and Sha256 without including gcrypt.h; the build
// stops here if they ever differ.
static_assert(GCRY_MD_SHA1 == 2 && GCRY_MD_SHA256 == 8, "libgcrypt's digest numbers");

void InitGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // only public keys and digests are handled here
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

Digest::Digest(int algo) : algo_(algo) {
    InitGcrypt();
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, algo, 0) == 0) handle_ = h;
}

Digest::~Digest() {
    if (handle_) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

void Digest::Update(std::string_view data) {
    if (handle_) gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data.data(), data.size());
}

void Digest::Update(std::initializer_list<uint8_t> bytes) {
    if (!handle_) return;
    for (uint8_t b : bytes) gcry_md_putc(static_cast<gcry_md_hd_t>(handle_), b);
}

void Digest::UpdateCounted(std::string_view v) {
    // The length prefix keeps field borders distinct: "ab", "c" and "a", "bc" give different
    // digests.
    Update({uint8_t(v.size() >> 24), uint8_t(v.size() >> 16), uint8_t(v.size() >> 8), uint8_t(v.size())});
    Update(v);
}

std::string_view Digest::Read() {
    if (!handle_) return {};
    const unsigned char* d = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), algo_);
    if (!d) return {};
    return {reinterpret_cast<const char*>(d), gcry_md_get_algo_dlen(algo_)};
}

void Digest::Reset() {
    if (handle_) gcry_md_reset(static_cast<gcry_md_hd_t>(handle_));
}

void HashKey(Digest& d, std::string_view keyBody) {
    // Only two length bytes are hashed, so the body must be under 65536 bytes, which V4Identity
    // checks beforehand. A 269-byte body starts with 99 01 0D.
    d.Update({0x99, uint8_t(keyBody.size() >> 8), uint8_t(keyBody.size())});
    d.Update(keyBody);
}

std::array<uint8_t, 16> Md5(std::string_view data) {
    InitGcrypt();
    std::array<uint8_t, 16> out{};
    gcry_md_hash_buffer(GCRY_MD_MD5, out.data(), data.data(), data.size());
    return out;
}

namespace {

// Bytes of the MPI at pos (without its bit count); false when it does not fit.
bool Mpi(std::string_view body, size_t& pos, std::string_view& value) {
    if (pos + 2 > body.size()) return false;
    // The count is in bits and is rounded up to whole bytes: 17 bits take 3 bytes.
    size_t bytes = (ReadBe16(body, pos) + 7) / 8;
    if (pos + 2 + bytes > body.size()) return false;
    value = body.substr(pos + 2, bytes);
    pos += 2 + bytes;
    return true;
}

bool V3PublicFields(std::string_view body, size_t& end, std::string_view& n, std::string_view& e) {
    // Eight fixed bytes precede n: version (1), time (4), validity (2) and algorithm (1).
    if (body.size() < 8 || (ByteAt(body, 0) != 2 && ByteAt(body, 0) != 3)) return false;
    size_t pos = 8;
    // V3Identity cuts the key ID from the last eight bytes of n, so a shorter modulus is refused.
    if (!Mpi(body, pos, n) || !Mpi(body, pos, e) || n.size() < 8) return false;
    end = pos;
    return true;
}

}  // namespace

bool V3PublicEnd(std::string_view body, size_t& end) {
    std::string_view n, e;
    return V3PublicFields(body, end, n, e);
}

KeyIdentity V4Identity(std::string_view body) {
    KeyIdentity id;
    if (body.empty() || body[0] != 4 || body.size() >= 65536) return id;
    Sha1 h;
    HashKey(h, body);
    std::array<uint8_t, 20> f = h.Final();
    // Final gives zeros when the digest could not be opened; they must not pass for a fingerprint.
    if (!h.ok()) return id;
    id.fingerprint = HexUpper(f.data(), f.size());
    // The last 16 of the 40 digits.
    id.keyId = id.fingerprint.substr(24);
    return id;
}

KeyIdentity V3Identity(std::string_view body) {
    KeyIdentity id;
    size_t end = 0;
    std::string_view n, e;
    if (!V3PublicFields(body, end, n, e)) return id;
    std::string both(n);
    both.append(e);
    auto f = Md5(both);
    id.fingerprint = HexUpper(f.data(), f.size());
    id.keyId = HexUpper(n.substr(n.size() - 8));
    return id;
}

}  // namespace vurd::pgp
