/*
 * Walks OpenPGP packets in memory and copies key data without the certifications of a chosen
 * issuer. DropCertifications steps through the buffer with NextPacket and asks SigIssuer who made
 * each signature that follows a user ID. A Packet holds offsets into the caller's buffer, so the
 * bytes must stay in place while it is used.
 */
#include "packets.h"

#include <cstdint>
#include <cstdio>

namespace vurd::pgp {

bool NextPacket(std::string_view d, size_t pos, Packet& p) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
    if (pos >= d.size()) return false;
    unsigned char h = at(pos);
    if (!(h & 0x80)) return false;
    p.start = pos;
    size_t len = 0, i = pos + 1;
    if (h & 0x40) {
        p.tag = h & 0x3f;
        if (i >= d.size()) return false;
        unsigned o = at(i);
        if (o < 192) {
            len = o;
            i += 1;
        } else if (o < 224) {
            if (i + 1 >= d.size()) return false;
            // Two-octet lengths continue where one octet stops: 193 and 10 give 256 + 10 + 192 =
            // 458.
            len = ((o - 192) << 8) + at(i + 1) + 192;
            i += 2;
        } else if (o == 255) {
            if (i + 4 >= d.size()) return false;
            len = (size_t(at(i + 1)) << 24) | (at(i + 2) << 16) | (at(i + 3) << 8) | at(i + 4);
            i += 5;
        } else
            return false;  // partial lengths do not occur in keys
    } else {
        p.tag = (h >> 2) & 0x0f;
        // Length types 0, 1 and 2 mean 1, 2 and 4 length bytes; 3 states no length, so the
        // packet's end would be unknown.
        int lt = h & 3;
        if (lt == 3) return false;
        int n = 1 << lt;
        if (i + n > d.size()) return false;
        for (int k = 0; k < n; ++k) len = (len << 8) | at(i + k);
        i += n;
    }
    if (i + len > d.size()) return false;
    p.body = i;
    p.end = i + len;
    return true;
}

namespace {

std::string Hex(std::string_view d, size_t from, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(d[from + i]));
        out += b;
    }
    return out;
}

}  // namespace

std::string SigIssuer(std::string_view d, const Packet& p) {
    size_t b = p.body, e = p.end;
    if (b >= e) return "";
    int version = static_cast<unsigned char>(d[b]);
    // Version, hashed length, type and four time bytes come before the key ID, hence offset 7.
    if (version == 3) return e - b >= 15 ? Hex(d, b + 7, 8) : "";
    if (version != 4 || e - b < 6) return "";
    size_t pos = b + 4;
    // The hashed area comes first, so an issuer found there wins over one in the unhashed area.
    for (int area = 0; area < 2; ++area) {
        if (pos + 2 > e) return "";
        size_t n = (static_cast<unsigned char>(d[pos]) << 8) | static_cast<unsigned char>(d[pos + 1]);
        pos += 2;
        size_t areaEnd = pos + n;
        if (areaEnd > e) return "";
        while (pos < areaEnd) {
            unsigned o = static_cast<unsigned char>(d[pos]);
            size_t len;
            if (o < 192) {
                len = o;
                pos += 1;
            } else if (o < 255) {
                if (pos + 1 >= areaEnd) return "";
                len = ((o - 192) << 8) + static_cast<unsigned char>(d[pos + 1]) + 192;
                pos += 2;
            } else {
                if (pos + 4 >= areaEnd) return "";
                len = (size_t(static_cast<unsigned char>(d[pos + 1])) << 24) |
                      (static_cast<unsigned char>(d[pos + 2]) << 16) |
                      (static_cast<unsigned char>(d[pos + 3]) << 8) | static_cast<unsigned char>(d[pos + 4]);
                pos += 5;
            }
            if (len == 0 || pos + len > areaEnd) return "";
            int type = static_cast<unsigned char>(d[pos]) & 0x7f;
            if (type == 16 && len == 9) return Hex(d, pos + 1, 8);
            // Type, key version and a 20-byte fingerprint make 22 bytes; the fingerprint's last 8
            // are the key ID.
            if (type == 33 && len == 22) return Hex(d, pos + 2 + 12, 8);
            pos += len;
        }
    }
    return "";
}

bool DropCertifications(const std::string& data, const std::string& issuerHex, std::string& out,
                        int& removed) {
    out.clear();
    removed = 0;
    size_t pos = 0;
    bool afterUid = false;
    while (pos < data.size()) {
        Packet p;
        // On failure, out and removed cover only the packets before the bad one.
        if (!NextPacket(data, pos, p)) return false;
        bool drop = false;
        // Signatures after a key, subkey or user attribute are kept, whoever issued them.
        if (p.tag == 6 || p.tag == 14 || p.tag == 17) afterUid = false;
        if (p.tag == 13) afterUid = true;
        if (p.tag == 2 && afterUid) {
            std::string issuer = SigIssuer(data, p);
            // Matching the tail accepts short IDs, but issuerHex must be upper case as Hex writes
            // it. A signature with no readable issuer is kept.
            drop = !issuer.empty() && issuer.size() >= issuerHex.size() &&
                   issuer.compare(issuer.size() - issuerHex.size(), issuerHex.size(), issuerHex) == 0;
        }
        if (drop)
            ++removed;
        else
            out.append(data, p.start, p.end - p.start);
        pos = p.end;
    }
    return true;
}

}  // namespace vurd::pgp
