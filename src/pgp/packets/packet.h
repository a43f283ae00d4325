// The OpenPGP packet format, read in one place: packet headers, the subpacket areas of a signature,
// big-endian numbers, and the first bytes that tell a keybox from a packet file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vurd::pgp {

// Packet tags (RFC 4880, 4.3), with the section that describes each packet. Plain enumerators in a
// struct, so that they compare with the tag numbers that headers carry.
struct PacketTag {
    enum : int {
        kSignature = 2,         // 5.2
        kOnePassSignature = 4,  // 5.4
        kSecretKey = 5,         // 5.5.1.3
        kPublicKey = 6,         // 5.5.1.1
        kSecretSubkey = 7,      // 5.5.1.4
        kCompressed = 8,        // 5.6
        kMarker = 10,           // 5.8
        kLiteralData = 11,      // 5.9
        kTrust = 12,            // 5.10
        kUserId = 13,           // 5.11
        kPublicSubkey = 14,     // 5.5.1.2
        kUserAttribute = 17,    // 5.12
        kGpgComment = 61,       // GnuPG's own comment packet (a private tag, 4.3)
    };
};

// Signature subpacket types (RFC 4880, 5.2.3.1), with the section of each.
struct SubpacketType {
    enum : int {
        kCreationTime = 2,           // 5.2.3.4
        kExpirationTime = 3,         // 5.2.3.10
        kExportable = 4,             // 5.2.3.11
        kKeyExpirationTime = 9,      // 5.2.3.6
        kPreferredSymmetric = 11,    // 5.2.3.7
        kIssuer = 16,                // 5.2.3.5
        kPreferredHash = 21,         // 5.2.3.8
        kPreferredCompression = 22,  // 5.2.3.9
        kKeyServerPreferences = 23,  // 5.2.3.17
        kPrimaryUserId = 25,         // 5.2.3.19
        kKeyFlags = 27,              // 5.2.3.21
        kFeatures = 30,              // 5.2.3.24
        kIssuerFingerprint = 33,     // RFC 9580, 5.2.3.35 (version, then the fingerprint)
    };
};

// One packet of `d`: header at start, body from body to end.
struct Packet {
    int tag = 0;
    size_t start = 0, body = 0, end = 0;
};

// How a packet header gives its body's length (RFC 4880, 4.2): in full; as the first of partial
// chunks (new format), each chunk followed by another length; or not at all (old format, length type
// 3: the body runs to the end of the data).
enum class LengthKind { kFull, kPartial, kIndeterminate };

// The header of the packet at `start`: its tag, where its body begins and the length of the body (of
// its first chunk when partial; of the rest of the data when indeterminate).
struct PacketHeader {
    int tag = 0;
    size_t body = 0, length = 0;
    LengthKind kind = LengthKind::kFull;
};
// The one reader of packet headers (RFC 4880, 4.2), old and new format; false when the header, or the
// body (the first chunk) it announces, does not fit in the data.
bool ReadPacketHeader(std::string_view d, size_t start, PacketHeader& h);
// A new-format body length at i (of a header, or of the next chunk of a partial body), i moved past it;
// false when it does not fit.
bool ReadNewLength(std::string_view d, size_t& i, size_t& len, LengthKind& kind);

// Reads the packet header at pos (old and new format; partial and indeterminate lengths, which keys
// never use, are refused); false when the data there is not a whole packet.
bool NextPacket(std::string_view d, size_t pos, Packet& p);
// The tag that a packet's first byte names; -1 when the byte begins no packet.
int TagOfFirstByte(unsigned char first);
// The body of `packet` when it is one whole packet (with the tag, when tag >= 0); empty otherwise.
std::string_view PacketBody(std::string_view packet, int tag = -1);

inline uint8_t ByteAt(std::string_view d, size_t i) {
    return static_cast<uint8_t>(d[i]);
}
inline uint32_t ReadBe16(std::string_view d, size_t i) {
    return (uint32_t(ByteAt(d, i)) << 8) | ByteAt(d, i + 1);
}
inline uint32_t ReadBe32(std::string_view d, size_t i) {
    return (uint32_t(ByteAt(d, i)) << 24) | (uint32_t(ByteAt(d, i + 1)) << 16) |
           (uint32_t(ByteAt(d, i + 2)) << 8) | ByteAt(d, i + 3);
}

// Walks one subpacket area of a signature (RFC 4880, 5.2.3.1): fn(type, critical, value) for each subpacket,
// `value` without its type byte; fn returns false to stop there. False when the area is malformed (an empty
// subpacket, a length past the area's end) or fn stopped.
template <class Fn>
bool WalkSubpackets(std::string_view area, Fn fn) {
    size_t pos = 0;
    while (pos < area.size()) {
        size_t len = ByteAt(area, pos);
        if (len < 192) {
            pos += 1;
        } else if (len < 255) {
            if (pos + 1 >= area.size()) return false;
            len = ((len - 192) << 8) + ByteAt(area, pos + 1) + 192;
            pos += 2;
        } else {
            if (pos + 4 >= area.size()) return false;
            len = ReadBe32(area, pos + 1);
            pos += 5;
        }
        if (len == 0 || len > area.size() - pos) return false;
        uint8_t head = ByteAt(area, pos);
        if (!fn(head & 0x7f, (head & 0x80) != 0, area.substr(pos + 1, len - 1))) return false;
        pos += len;
    }
    return true;
}

// The subpacket area (RFC 4880, 5.2.3) of a version-4 signature body that begins at `pos` (its two-byte
// length, then the area); pos is moved past it. False when the area does not fit in the body.
bool NextSubpacketArea(std::string_view sigBody, size_t& pos, std::string_view& area);

// Issuer key ID (16 upper-case hex digits) of a signature packet (RFC 4880, 5.2.2, 5.2.3.5); "" when none is
// found.
std::string SigIssuer(std::string_view d, const Packet& p);

// True when the data begins as a keybox (gpg 2's ring format) rather than a plain packet file.
bool IsKeybox(std::string_view head);

// True when the file begins with a signature packet followed by more packets: a signed message as
// PGP 2.x wrote it (signature, then the data), not a detached signature.
bool IsPgp2SignedMessage(const std::string& path);

// Upper-case hex digits of the bytes.
std::string HexUpper(std::string_view bytes);
std::string HexUpper(const uint8_t* p, size_t n);

// Removes from the exported key(s) `data` the user-ID signatures whose issuer key ID ends in
// `issuerHex` (upper-case hex, 16 digits) and that are not self-signatures. Sets `removed`.
// Returns false when the data is not a well-formed packet sequence.
bool DropCertifications(const std::string& data, const std::string& issuerHex, std::string& out,
                        int& removed);

}  // namespace vurd::pgp
