/*
 * Reads OpenPGP packets out of a byte view without copying them. ReadPacketHeader decodes both
 * header formats and NextPacket narrows that to packets of known full length, so a caller walks a
 * sequence by passing one packet's end as the next start. The signature helpers work on the
 * offsets found that way, and DropCertifications joins both into a filter. ByteAt and the
 * big-endian readers check no bounds, so a size test has to come before them.
 */
#include "pgp/packets/packet.h"

#include <cstring>

#include "pgp/base/files.h"

namespace vurd::pgp {

namespace {

// The length of an old-format header with length type lt at i; false when it does not fit.
bool OldLength(std::string_view d, int lt, size_t& i, size_t& len, LengthKind& kind) {
    if (lt == 3) {
        kind = LengthKind::kIndeterminate;
        len = d.size() - i;
        return true;
    }
    // Length types 0, 1 and 2 mean 1, 2 and 4 bytes. The loop shifts into len, so it must come in
    // as 0: bytes 01 2C then give 300.
    int n = 1 << lt;
    if (i + n > d.size()) return false;
    for (int k = 0; k < n; ++k) len = (len << 8) | ByteAt(d, i + k);
    i += n;
    return true;
}

}  // namespace

bool ReadNewLength(std::string_view d, size_t& i, size_t& len, LengthKind& kind) {
    if (i >= d.size()) return false;
    unsigned o = ByteAt(d, i);
    kind = LengthKind::kFull;
    if (o < 192) {
        len = o;
        i += 1;
    } else if (o < 224) {
        if (i + 1 >= d.size()) return false;
        // The two-byte form goes on where one byte ends: 193 then 10 gives (1 << 8) + 10 + 192 =
        // 458.
        len = ((o - 192) << 8) + ByteAt(d, i + 1) + 192;
        i += 2;
    } else if (o == 255) {
        if (i + 4 >= d.size()) return false;
        len = ReadBe32(d, i + 1);
        i += 5;
    } else {
        // A partial chunk's size is a power of two: first byte 233 has 9 in its low five bits, so
        // 512 bytes.
        len = size_t{1} << (o & 0x1f);
        kind = LengthKind::kPartial;
        i += 1;
    }
    return true;
}

bool ReadPacketHeader(std::string_view d, size_t start, PacketHeader& h) {
    if (start >= d.size()) return false;
    unsigned char first = ByteAt(d, start);
    if (!(first & 0x80)) return false;
    h.tag = TagOfFirstByte(first);
    h.kind = LengthKind::kFull;
    size_t len = 0, i = start + 1;
    bool fits = (first & 0x40) ? ReadNewLength(d, i, len, h.kind) : OldLength(d, first & 3, i, len, h.kind);
    // Both length readers leave i at or before the end of d, so the subtraction cannot wrap.
    if (!fits || len > d.size() - i) return false;
    h.body = i;
    h.length = len;
    return true;
}

int TagOfFirstByte(unsigned char h) {
    if (!(h & 0x80)) return -1;
    // The old format has four tag bits above the two length bits: 0x99 and the new-format 0xC6
    // both give tag 6.
    return (h & 0x40) ? (h & 0x3f) : ((h >> 2) & 0x0f);
}

bool NextPacket(std::string_view d, size_t pos, Packet& p) {
    PacketHeader h;
    if (!ReadPacketHeader(d, pos, h) || h.kind != LengthKind::kFull) return false;
    p.start = pos;
    p.tag = h.tag;
    p.body = h.body;
    p.end = h.body + h.length;
    return true;
}

std::string_view PacketBody(std::string_view packet, int tag) {
    Packet p;
    if (!NextPacket(packet, 0, p) || (tag >= 0 && p.tag != tag) || p.end != packet.size()) return {};
    return packet.substr(p.body, p.end - p.body);
}

bool NextSubpacketArea(std::string_view b, size_t& pos, std::string_view& area) {
    if (pos + 2 > b.size()) return false;
    size_t n = ReadBe16(b, pos);
    if (pos + 2 + n > b.size()) return false;
    area = b.substr(pos + 2, n);
    pos += 2 + n;
    return true;
}

std::string HexUpper(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[ByteAt(bytes, i) >> 4];
        out[2 * i + 1] = kDigits[ByteAt(bytes, i) & 0xf];
    }
    return out;
}

std::string HexUpper(const uint8_t* p, size_t n) {
    return HexUpper(std::string_view(reinterpret_cast<const char*>(p), n));
}

std::string SigIssuer(std::string_view d, const Packet& p) {
    std::string_view b = d.substr(p.body, p.end - p.body);
    if (b.empty()) return "";
    int version = ByteAt(b, 0);
    // A version 3 body holds the key ID in bytes 7 to 14, hence the minimum of 15.
    if (version == 3) return b.size() >= 15 ? HexUpper(b.substr(7, 8)) : "";
    if (version != 4 || b.size() < 6) return "";
    std::string found;
    auto issuer = [&found](int type, bool, std::string_view v) {
        if (type == SubpacketType::kIssuer && v.size() == 8) found = HexUpper(v);
        // The value is a version byte and a 20-byte fingerprint, whose last 8 bytes are the key
        // ID.
        if (type == SubpacketType::kIssuerFingerprint && v.size() == 21)
            found = HexUpper(v.substr(1 + 12, 8));
        return found.empty();
    };
    size_t pos = 4;
    for (int area = 0; area < 2; ++area) {
        std::string_view a;
        if (!NextSubpacketArea(b, pos, a)) return "";
        // The walk stops with false both at the first issuer and at a malformed area; in the
        // second case found is still empty, so "" is returned.
        if (!WalkSubpackets(a, issuer)) return found;
    }
    return "";
}

bool IsKeybox(std::string_view d) {
    return d.size() >= 12 && d[4] == 1 && std::memcmp(d.data() + 8, "KBXf", 4) == 0;
}

bool DropCertifications(const std::string& data, const std::string& issuerHex, std::string& out,
                        int& removed) {
    out.clear();
    removed = 0;
    size_t pos = 0;
    bool afterUid = false;
    while (pos < data.size()) {
        Packet p;
        if (!NextPacket(data, pos, p)) return false;
        bool drop = false;
        // Signatures after these packets belong to them and not to a user ID, so they are kept.
        if (p.tag == PacketTag::kPublicKey || p.tag == PacketTag::kPublicSubkey ||
            p.tag == PacketTag::kUserAttribute)
            afterUid = false;
        if (p.tag == PacketTag::kUserId) afterUid = true;
        if (p.tag == PacketTag::kSignature && afterUid) {
            std::string issuer = SigIssuer(data, p);
            // Compares the tail of the issuer, so a shorter issuerHex matches too; a signature
            // that names no issuer is kept.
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

bool IsPgp2SignedMessage(const std::string& path) {
    std::string head = ReadFileHead(path, 8192);
    Packet p;
    if (!NextPacket(head, 0, p) || p.tag != PacketTag::kSignature) return false;
    Packet next;
    // The data packet may run past the 8192 bytes read, and NextPacket then refuses it; any byte
    // after the signature is enough.
    return NextPacket(head, p.end, next) || p.end < head.size();
}

}  // namespace vurd::pgp
