#include "pgp/packets/key_file.h"

#include <bzlib.h>
#include <zlib.h>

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

bool Inflate(std::string_view in, int windowBits, std::string& out) {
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
        if (out.size() > kMaxUnpacked || (rc == Z_BUF_ERROR && z.avail_in == 0)) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_in == 0 && out.size() <= kMaxUnpacked);
}

bool Bunzip(std::string_view in, std::string& out) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return false;
    b.next_in = const_cast<char*>(in.data());
    b.avail_in = static_cast<unsigned>(in.size());
    char buf[65536];
    int rc = BZ_OK;
    while (rc == BZ_OK && out.size() <= kMaxUnpacked) {
        b.next_out = buf;
        b.avail_out = sizeof buf;
        rc = BZ2_bzDecompress(&b);
        out.append(buf, sizeof buf - b.avail_out);
        if (rc == BZ_OK && b.avail_in == 0 && b.avail_out != 0) break;
    }
    BZ2_bzDecompressEnd(&b);
    return rc == BZ_STREAM_END;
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
            if (body.empty()) {
                why = "empty compressed packet";
                return false;
            }
            std::string plain;
            std::string_view data = std::string_view(body).substr(1);
            bool ok = false;
            switch (ByteAt(body, 0)) {
                case kUncompressed:
                    plain.assign(data), ok = true;
                    break;
                case kZip:
                    ok = Inflate(data, -15, plain);
                    break;
                case kZlib:
                    ok = Inflate(data, 15, plain);
                    break;
                case kBzip2:
                    ok = Bunzip(data, plain);
                    break;
                default:
                    why = "unknown compression";
                    return false;
            }
            if (!ok) {
                why = "damaged compressed packet";
                return false;
            }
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

}  // namespace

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
