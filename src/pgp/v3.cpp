/*
 * Reads OpenPGP packets directly to handle version-2/3 RSA keys and to rebuild rings around them.
 * The walks over packets carry state from a key packet to the packets after it, until the next key
 * packet. ScanKeys turns key packets into entries, KeyBlocks adds their byte ranges by pairing
 * both in order, and MergeAroundV3 uses the ranges to put old blocks back into a changed ring. A
 * packet that cannot be read ends a walk, and what was gathered up to there is still returned.
 */
#include "v3.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

#include "certcheck.h"
#include "digest.h"
#include "packets.h"

namespace vurd::pgp {

namespace {

unsigned At(std::string_view d, size_t i) {
    return static_cast<unsigned char>(d[i]);
}

// Bytes of the MPI at pos (without its bit count); false when it does not fit.
bool Mpi(std::string_view body, size_t& pos, std::string_view& value) {
    if (pos + 2 > body.size()) return false;
    // The bit count is big-endian and rounded up to bytes: 03 FF is 1023 bits, (1023 + 7) / 8 =
    // 128 bytes.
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
    // n needs at least 8 bytes, since ScanKeys takes the key ID from its last 8.
    if (!Mpi(body, pos, n) || !Mpi(body, pos, e) || n.size() < 8) return false;
    end = pos;
    return true;
}

}  // namespace

std::array<uint8_t, 16> Md5(std::string_view data) {
    InitGcrypt();
    std::array<uint8_t, 16> out{};
    gcry_md_hash_buffer(GCRY_MD_MD5, out.data(), data.data(), data.size());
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
                // The fingerprint is the MD5 of n and e without their bit counts; the key ID is
                // the low 8 bytes of n.
                std::string both(n);
                both.append(x);
                auto f = Md5(both);
                e.fingerprint = HexUpper(f.data(), f.size());
                e.keyId = HexUpper(reinterpret_cast<const uint8_t*>(n.data() + n.size() - 8), 8);
            } else if (e.version == 4 && body.size() < 65536) {
                // The public part of a version-4 secret key is not separated here; its ID comes from gpg.
                if (!e.secret) {
                    Sha1 h;
                    // Version 4 hashes 0x99, a two-byte length and the body, hence the limit of
                    // 65535 bytes. The ID is the last 16 of the 40 hex digits.
                    char pre[3] = {char(0x99), char(body.size() >> 8), char(body.size() & 0xff)};
                    h.Update(std::string_view(pre, 3));
                    h.Update(body);
                    auto f = h.Final();
                    e.fingerprint = HexUpper(f.data(), f.size());
                    e.keyId = e.fingerprint.substr(24);
                }
            }
            // Keys of other versions are added too, with empty fingerprint and ID, so that
            // KeyBlocks can pair entries with key packets by position.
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
        // The block grows packet by packet, so unreadable data after it leaves its end at the last
        // packet read.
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
    // With no fewer version-2/3 keys than before, there is nothing to put back.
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
    // Follows the old order: if before holds A, V3, B and changed holds B', A', C, the result is
    // A', V3, B', C.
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
    // Blocks not matched above go to the end: new keys, and those without a fingerprint, such as
    // version-4 secret keys.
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
            // Only a secret version-2/3 key opens a block; another key closes it, so that key's
            // user IDs and signatures are dropped.
            inV3 = p.tag == 5 && V3PublicFields(body, end, n, e);
            if (inV3) {
                // 0x99 is the old-format header of a public key packet with a two-byte length. The
                // body is cut at end, before the secret fields, and end fits: two MPIs of at most
                // 8192 bytes make at most 8 + 2 * 8194 = 16396.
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
            // The choice holds until the next key packet, so a chosen key brings its user IDs and
            // signatures along. With no ids, the version and the secret flag alone decide.
            keep = !e.empty() && (e[0].version == 2 || e[0].version == 3) && e[0].secret == secret &&
                   (ids.empty() || std::find(ids.begin(), ids.end(), e[0].keyId) != ids.end());
        }
        // Tag 12 is a trust packet, local to one keyring, so it is not copied.
        if (keep && p.tag != 12) out.append(d.substr(p.start, p.end - p.start));
        pos = p.end;
    }
    return out;
}

std::string FormatV3Fingerprint(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2) {
        // i counts hex digits, so the wider gap falls after the eighth pair, the middle of a
        // 16-byte fingerprint.
        if (i) out += i == 16 ? "  " : " ";
        out += hex.substr(i, 2);
    }
    return out;
}

}  // namespace vurd::pgp
