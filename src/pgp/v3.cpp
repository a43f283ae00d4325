#include "v3.h"

#include <algorithm>
#include <cstring>

#include "digest.h"
#include "packets.h"

namespace vurd::pgp {

namespace {

constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5S[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

void Md5Block(uint32_t h[4], const uint8_t* p) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d), g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d, g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d), g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        uint32_t x = a + f + kMd5K[i] + m[g];
        int s = kMd5S[(i / 16) * 4 + i % 4];
        b = b + ((x << s) | (x >> (32 - s)));
        a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

unsigned At(std::string_view d, size_t i) {
    return static_cast<unsigned char>(d[i]);
}

// Bytes of the MPI at pos (without its bit count); false when it does not fit.
bool Mpi(std::string_view body, size_t& pos, std::string_view& value) {
    if (pos + 2 > body.size()) return false;
    size_t bytes = (((At(body, pos) << 8) | At(body, pos + 1)) + 7) / 8;
    if (pos + 2 + bytes > body.size()) return false;
    value = body.substr(pos + 2, bytes);
    pos += 2 + bytes;
    return true;
}

// The end of the public fields of a version-2/3 RSA key body (version, time, validity, algorithm, n, e).
bool V3PublicFields(std::string_view body, size_t& end, std::string_view& n, std::string_view& e) {
    if (body.size() < 8 || (At(body, 0) != 2 && At(body, 0) != 3)) return false;
    size_t pos = 8;
    if (!Mpi(body, pos, n) || !Mpi(body, pos, e) || n.size() < 8) return false;
    end = pos;
    return true;
}

}  // namespace

std::array<uint8_t, 16> Md5(std::string_view data) {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t full = data.size() / 64 * 64;
    for (size_t i = 0; i < full; i += 64) Md5Block(h, reinterpret_cast<const uint8_t*>(data.data() + i));
    uint8_t tail[128] = {};
    size_t rest = data.size() - full;
    std::memcpy(tail, data.data() + full, rest);
    tail[rest] = 0x80;
    size_t len = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    for (int i = 0; i < 8; ++i) tail[len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t i = 0; i < len; i += 64) Md5Block(h, tail + i);
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return out;
}

bool IsKeybox(std::string_view d) {
    return d.size() >= 12 && d[4] == 1 && std::memcmp(d.data() + 8, "KBXf", 4) == 0;
}

std::vector<RingEntry> ScanKeys(std::string_view d, bool* complete) {
    std::vector<RingEntry> out;
    size_t pos = 0;
    bool ok = true;
    bool wantUid = false;
    while (pos < d.size()) {
        Packet p;
        if (!NextPacket(d, pos, p)) {
            ok = false;
            break;
        }
        std::string_view body = d.substr(p.body, p.end - p.body);
        if ((p.tag == 6 || p.tag == 5) && !body.empty()) {
            RingEntry e;
            e.version = At(body, 0);
            e.secret = p.tag == 5;
            size_t end = 0;
            std::string_view n, x;
            if (V3PublicFields(body, end, n, x)) {
                std::string both(n);
                both.append(x);
                auto f = Md5(both);
                e.fingerprint = HexUpper(f.data(), f.size());
                e.keyId = HexUpper(reinterpret_cast<const uint8_t*>(n.data() + n.size() - 8), 8);
            } else if (e.version == 4 && body.size() < 65536) {
                // The public part of a version-4 secret key is not separated here; its ID comes from gpg.
                if (!e.secret) {
                    Sha1 h;
                    char pre[3] = {char(0x99), char(body.size() >> 8), char(body.size() & 0xff)};
                    h.Update(std::string_view(pre, 3));
                    h.Update(body);
                    auto f = h.Final();
                    e.fingerprint = HexUpper(f.data(), f.size());
                    e.keyId = e.fingerprint.substr(24);
                }
            }
            out.push_back(std::move(e));
            wantUid = true;
        } else if (p.tag == 13 && wantUid && !out.empty()) {
            out.back().userId.assign(body);
            wantUid = false;
        }
        pos = p.end;
    }
    if (complete) *complete = ok;
    return out;
}

std::vector<KeyBlock> KeyBlocks(std::string_view d, size_t* lead) {
    std::vector<RingEntry> entries = ScanKeys(d);
    std::vector<KeyBlock> out;
    size_t pos = 0;
    if (lead) *lead = d.size();
    while (pos < d.size() && out.size() <= entries.size()) {
        Packet p;
        if (!NextPacket(d, pos, p)) break;
        if (p.tag == 5 || p.tag == 6) {
            if (out.empty() && lead) *lead = p.start;
            if (!out.empty()) out.back().end = p.start;
            if (out.size() == entries.size()) break;
            out.push_back(KeyBlock{entries[out.size()], p.start, p.end});
        }
        pos = p.end;
        if (!out.empty()) out.back().end = pos;
    }
    return out;
}

std::string MergeAroundV3(std::string_view before, std::string_view changed) {
    size_t leadBefore = 0, leadChanged = 0;
    std::vector<KeyBlock> old = KeyBlocks(before, &leadBefore), now = KeyBlocks(changed, &leadChanged);
    auto isV3 = [](const KeyBlock& b) { return b.entry.version == 2 || b.entry.version == 3; };
    size_t v3Before = 0, v3Now = 0;
    for (const auto& b : old) v3Before += isV3(b);
    for (const auto& b : now) v3Now += isV3(b);
    if (v3Now >= v3Before) return std::string(changed);
    std::vector<bool> used(now.size(), false);
    auto find = [&](const KeyBlock& b) {
        for (size_t i = 0; i < now.size(); ++i)
            if (!used[i] && !isV3(now[i]) && !b.entry.fingerprint.empty() &&
                now[i].entry.fingerprint == b.entry.fingerprint && now[i].entry.secret == b.entry.secret)
                return i;
        return now.size();
    };
    std::string out(changed.substr(0, leadChanged));
    for (const auto& b : old) {
        if (isV3(b)) {
            out.append(before.substr(b.start, b.end - b.start));
            continue;
        }
        size_t i = find(b);
        if (i == now.size()) continue;  // removed by gpg
        used[i] = true;
        out.append(changed.substr(now[i].start, now[i].end - now[i].start));
    }
    for (size_t i = 0; i < now.size(); ++i)
        if (!used[i] && !isV3(now[i])) out.append(changed.substr(now[i].start, now[i].end - now[i].start));
    return out;
}

std::string PublicPartOf(std::string_view d) {
    std::string out;
    size_t pos = 0;
    bool inV3 = false;
    while (pos < d.size()) {
        Packet p;
        if (!NextPacket(d, pos, p)) break;
        std::string_view body = d.substr(p.body, p.end - p.body);
        size_t end = 0;
        std::string_view n, e;
        if (p.tag == 5 || p.tag == 6) {
            inV3 = p.tag == 5 && V3PublicFields(body, end, n, e);
            if (inV3) {
                out.push_back(static_cast<char>(0x99));
                out.push_back(static_cast<char>(end >> 8));
                out.push_back(static_cast<char>(end & 0xff));
                out.append(body.substr(0, end));
            }
        } else if (inV3 && (p.tag == 13 || p.tag == 2)) {
            out.append(d.substr(p.start, p.end - p.start));
        }
        pos = p.end;
    }
    return out;
}

std::string OnlyV3Keys(std::string_view d, bool secret, const std::vector<std::string>& ids) {
    std::string out;
    size_t pos = 0;
    bool keep = false;
    while (pos < d.size()) {
        Packet p;
        if (!NextPacket(d, pos, p)) break;
        if (p.tag == 5 || p.tag == 6) {
            std::vector<RingEntry> e = ScanKeys(d.substr(p.start, p.end - p.start));
            keep = !e.empty() && (e[0].version == 2 || e[0].version == 3) && e[0].secret == secret &&
                   (ids.empty() || std::find(ids.begin(), ids.end(), e[0].keyId) != ids.end());
        }
        if (keep && p.tag != 12) out.append(d.substr(p.start, p.end - p.start));
        pos = p.end;
    }
    return out;
}

std::string FormatV3Fingerprint(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2) {
        if (i) out += i == 16 ? "  " : " ";
        out += hex.substr(i, 2);
    }
    return out;
}

}  // namespace vurd::pgp
