#include "pgp/packets/key_file.h"

#include <bzlib.h>
#include <zlib.h>

#include "pgp/packets/armor.h"
#include "pgp/packets/key_blocks.h"
#include "pgp/packets/packet.h"

namespace vurd::pgp {

namespace {

constexpr size_t kMaxUnpacked = size_t{256} << 20;  // a key file is never this large
constexpr int kMaxDepth = 8;

// Compression algorithms (RFC 4880, 9.3).
enum CompressionAlgorithm : int { kUncompressed = 0, kZip = 1, kZlib = 2, kBzip2 = 3 };

// A packet (RFC 4880, 4.2) whose length may be partial (new format) or indeterminate (old format, to the
// end): its tag, its body joined, and where the next packet begins.
bool ReadPacket(std::string_view d, size_t pos, int& tag, std::string& body, size_t& next) {
    PacketHeader h;
    if (!ReadPacketHeader(d, pos, h)) return false;
    tag = h.tag;
    body.assign(d.substr(h.body, h.length));
    size_t p = h.body + h.length;
    while (h.kind == LengthKind::kPartial) {
        size_t len = 0;
        if (!ReadNewLength(d, p, len, h.kind) || len > d.size() - p) return false;
        body.append(d.substr(p, len));
        p += len;
    }
    next = p;
    return true;
}

bool Inflate(std::string_view in, int windowBits, size_t limit, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > limit || (rc == Z_BUF_ERROR && z.avail_in == 0)) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_in == 0 && out.size() <= limit);
}

bool Bunzip(std::string_view in, size_t limit, std::string& out) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return false;
    b.next_in = const_cast<char*>(in.data());
    b.avail_in = static_cast<unsigned>(in.size());
    char buf[65536];
    int rc = BZ_OK;
    while (rc == BZ_OK && out.size() <= limit) {
        b.next_out = buf;
        b.avail_out = sizeof buf;
        rc = BZ2_bzDecompress(&b);
        out.append(buf, sizeof buf - b.avail_out);
        if (rc == BZ_OK && b.avail_in == 0 && b.avail_out != 0) break;
    }
    BZ2_bzDecompressEnd(&b);
    return rc == BZ_STREAM_END;
}

// The contents of a compressed packet's body (RFC 4880, 5.6), at most `limit` bytes; false with the
// reason when it cannot be unpacked.
bool Unpack(std::string_view body, size_t limit, std::string& plain, std::string& why) {
    if (body.empty()) {
        why = "empty compressed packet";
        return false;
    }
    std::string_view data = body.substr(1);
    bool ok = false;
    switch (ByteAt(body, 0)) {
        case kUncompressed:
            plain.assign(data), ok = true;  // already in memory: no limit
            break;
        case kZip:
            ok = Inflate(data, -15, limit, plain);
            break;
        case kZlib:
            ok = Inflate(data, 15, limit, plain);
            break;
        case kBzip2:
            ok = Bunzip(data, limit, plain);
            break;
        default:
            why = "unknown compression";
            return false;
    }
    if (!ok) why = "damaged compressed packet";
    return ok;
}

// Unpacks the compressed packets (RFC 4880, 5.6) of d into out, at most kMaxDepth deep.
bool Flatten(std::string_view d, std::string& out, std::string& why, int depth) {
    for (size_t pos = 0; pos < d.size();) {
        int tag = 0;
        std::string body;
        size_t next = 0;
        if (!ReadPacket(d, pos, tag, body, next)) {
            why = "damaged packet";
            return false;
        }
        if (tag == PacketTag::kCompressed) {
            if (depth >= kMaxDepth) {
                why = "compressed packets nested too deeply";
                return false;
            }
            std::string plain;
            if (!Unpack(body, kMaxUnpacked, plain, why)) return false;
            if (!Flatten(plain, out, why, depth + 1)) return false;
        } else {
            Packet p;
            if (!NextPacket(d, pos, p) || p.end != next) {
                why = "packet with partial length";
                return false;
            }
            out.append(d.substr(pos, next - pos));
        }
        pos = next;
    }
    return true;
}

constexpr size_t kMaxMessageUnpacked = size_t{64} << 20;  // beyond this gpg lists the message

// The signer's key ID and creation time of a signature packet's body (RFC 4880, 5.2.2 and 5.2.3):
// gpg's "keyid" (all zeros when the signature names no issuer) and "created" (0 when it gives none).
std::pair<std::string, int64_t> SignerAndTime(std::string_view b) {
    if (b.size() >= 15 && IsPgp2Version(ByteAt(b, 0))) return {HexUpper(b.substr(7, 8)), ReadBe32(b, 3)};
    int64_t created = 0;
    size_t pos = 4;
    std::string_view hashed;
    if (b.size() >= 6 && ByteAt(b, 0) == 4 && NextSubpacketArea(b, pos, hashed))
        WalkSubpackets(hashed, [&created](int type, bool, std::string_view v) {
            if (type == SubpacketType::kCreationTime && v.size() == 4) created = ReadBe32(v, 0);
            return true;
        });
    std::string issuer = SigIssuer(b, Packet{PacketTag::kSignature, 0, 0, b.size()});
    return {issuer.empty() ? std::string(16, '0') : issuer, created};
}

// Adds the signatures of the message packets `d` to `out`, inside compressed packets too; false when a
// packet is damaged, encrypted or of a form that is not read here.
bool AddSignatureTimes(std::string_view d, int depth, std::vector<std::pair<std::string, int64_t>>& out) {
    for (size_t pos = 0; pos < d.size();) {
        int tag = 0;
        std::string body, why;
        size_t next = 0;
        if (!ReadPacket(d, pos, tag, body, next)) return false;
        if (tag == PacketTag::kCompressed) {
            std::string plain;
            if (depth >= kMaxDepth || !Unpack(body, kMaxMessageUnpacked, plain, why) ||
                !AddSignatureTimes(plain, depth + 1, out))
                return false;
        } else if (tag == PacketTag::kSignature) {
            if (body.empty() || (ByteAt(body, 0) != 4 && !IsPgp2Version(ByteAt(body, 0)))) return false;
            auto signer = SignerAndTime(body);
            bool seen = false;
            for (const auto& e : out) seen = seen || e.first == signer.first;
            if (!seen) out.push_back(std::move(signer));
        } else if (tag != PacketTag::kOnePassSignature && tag != PacketTag::kLiteralData &&
                   tag != PacketTag::kMarker && tag != PacketTag::kTrust) {
            return false;  // encrypted, or nothing that a signed message holds
        }
        pos = next;
    }
    return true;
}

}  // namespace

bool MessageSignatureTimes(std::string_view message, std::vector<std::pair<std::string, int64_t>>& times) {
    times.clear();
    std::string decoded;
    if (!message.empty() && !(ByteAt(message, 0) & 0x80)) {
        if (!DecodeArmor(message, decoded)) return false;
        message = decoded;
    }
    return !message.empty() && AddSignatureTimes(message, 0, times);
}

bool FlattenPackets(std::string_view data, std::string& out, std::string& why) {
    out.clear();
    return Flatten(data, out, why, 0);
}

std::vector<std::string> SplitKeyBlocks(std::string_view flat) {
    size_t lead = 0;
    std::vector<KeyBlockSpan> spans = KeyBlockSpans(flat, lead);
    std::vector<std::string> blocks;
    if (lead > 0) blocks.emplace_back(flat.substr(0, lead));
    for (const KeyBlockSpan& s : spans) blocks.emplace_back(flat.substr(s.start, s.end - s.start));
    return blocks;
}

bool HoldsSecret(std::string_view block) {
    Packet p;
    for (size_t pos = 0; pos < block.size() && NextPacket(block, pos, p); pos = p.end)
        if ((p.tag == PacketTag::kSecretKey || p.tag == PacketTag::kSecretSubkey) && p.body < p.end &&
            ByteAt(block, p.body) >= 4)
            return true;
    return false;
}

}  // namespace vurd::pgp
