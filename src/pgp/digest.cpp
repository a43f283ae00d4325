/*
 * Computes SHA-1 and SHA-256 over data given in pieces, and writes bytes as upper-case hex. Both
 * classes pass Update on to the shared Feed, which cuts the input into 64-byte blocks for the
 * class's own Block, where a block is mixed into h_. Final sends the padding through the same
 * Update, so the last block is complete, and then reads the digest out of h_. Call Final once,
 * after the last Update: it does not put h_ back to its start values.
 */
#include "digest.h"

#include <algorithm>
#include <cstring>

namespace vurd::pgp {

namespace {
inline uint32_t Rol(uint32_t x, int n) {
    // n must lie between 1 and 31: with 0 the second shift would be by 32, which is undefined for
    // a 32-bit value. The same holds for Ror.
    return (x << n) | (x >> (32 - n));
}
inline uint32_t Ror(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Shared padding: 0x80, zeros, the bit length big-endian in the last 8 bytes of a block.
template <class H>
void Pad(H& h, uint64_t total) {
    uint8_t pad[72] = {0x80};
    // n counts the 0x80 and the zeros, and brings the length to 56 modulo 64. After 3 bytes n is
    // 53, and 3 + 53 + 8 makes 64. After 56 bytes the length no longer fits in the block, so n is
    // 64 and the padding reaches 72 bytes, the size of pad.
    size_t n = (total % 64 < 56) ? 56 - total % 64 : 120 - total % 64;
    uint64_t bits = total * 8;
    for (int i = 0; i < 8; ++i) pad[n + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    h.Update(std::string_view(reinterpret_cast<const char*>(pad), n + 8));
}

constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
}  // namespace

Sha1::Sha1() : h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Sha1::Block(const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = Be32(p + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // t is built from the old a to e, so it must come before the registers shift down.
        uint32_t t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

// Shared buffering: whole 64-byte blocks go to Block, the rest waits in buf_.
template <class H>
void Feed(H& h, std::string_view data) {
    // Feed stays out of the unnamed namespace because the friend declarations in the classes name
    // vurd::pgp::Feed.
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    h.total_ += n;
    while (n > 0) {
        // Full blocks are hashed straight from the input, but only while buf_ is empty; otherwise
        // they would overtake the bytes waiting there. With 60 bytes waiting and 100 new ones, 4
        // fill buf_, 64 go straight to Block and 32 stay behind.
        if (h.used_ == 0 && n >= 64) {
            h.Block(p);
            p += 64;
            n -= 64;
            continue;
        }
        size_t take = std::min(n, 64 - h.used_);
        std::memcpy(h.buf_ + h.used_, p, take);
        h.used_ += take;
        p += take;
        n -= take;
        if (h.used_ == 64) {
            h.Block(h.buf_);
            h.used_ = 0;
        }
    }
}

void Sha1::Update(std::string_view data) {
    Feed(*this, data);
}

std::array<uint8_t, 20> Sha1::Final() {
    uint64_t total = total_;
    Pad(*this, total);
    std::array<uint8_t, 20> out{};
    // The words go out high byte first on any machine: byte 5 is h_[1] shifted right by 16.
    for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = Be32(p + 4 * i);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Ror(w[i - 15], 7) ^ Ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Ror(w[i - 2], 17) ^ Ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + ((e & f) ^ (~e & g)) + kK256[i] + w[i];
        uint32_t t2 = (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order runs from h to a, so a register is read by its neighbour before it is
        // overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
}

void Sha256::Update(std::string_view data) {
    Feed(*this, data);
}

std::array<uint8_t, 32> Sha256::Final() {
    uint64_t total = total_;
    Pad(*this, total);
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string HexUpper(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        // High half first: 0x4F gives 4 and then F.
        s[2 * i] = d[p[i] >> 4];
        s[2 * i + 1] = d[p[i] & 15];
    }
    return s;
}

}  // namespace vurd::pgp
