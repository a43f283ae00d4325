/*
 * Loads a key ring file and indexes its keys, user IDs and certifications, for both keyboxes and
 * plain packet files. Reading fills ring.data first, then parsing walks either the file's packets
 * or the packet range inside each key blob. Fingerprints and signature times are worked out here
 * from the packet bodies, with NextPacket giving the boundaries. The recorded start and size of a
 * key let SubRing copy its bytes unaltered, so ring.data must not change between the two.
 */
#include "ringfile.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "digest.h"
#include "packets.h"

namespace vurd::pgp {

namespace {

uint32_t Be32(std::string_view d, size_t i) {
    // The step through unsigned char keeps bytes of 0x80 and up from being sign-extended. The
    // caller checks that four bytes exist.
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(d[i + k])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Creation time and class of a signature packet; false when the body is too short to say.
bool SigFields(std::string_view d, const Packet& p, RawSig& s) {
    std::string_view b = d.substr(p.body, p.end - p.body);
    if (b.empty()) return false;
    auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (at(0) == 3 || at(0) == 2) {
        // Version, length byte, class and the four-byte time take up 7 bytes.
        if (b.size() < 7) return false;
        s.sigClass = at(2);
        s.created = std::to_string(Be32(b, 3));
        return true;
    }
    if (at(0) != 4 || b.size() < 6) return false;
    s.sigClass = at(1);
    // The hashed area follows its two-byte length: with 00 0C there, n is 12 and the area spans
    // bytes 6 to 18, the end excluded.
    size_t n = (at(4) << 8) | at(5), pos = 6, end = 6 + n;
    if (end > b.size()) return false;
    while (pos < end) {
        size_t len = at(pos);
        if (len < 192) {
            pos += 1;
        } else if (len < 255) {
            if (pos + 1 >= end) return false;
            // Lead byte 192 followed by 8 gives 0 + 8 + 192 = 200.
            len = ((len - 192) << 8) + at(pos + 1) + 192;
            pos += 2;
        } else {
            if (pos + 4 >= end) return false;
            len = Be32(b, pos + 1);
            pos += 5;
        }
        // The length counts the type byte, so 0 would leave no type to read. The check must
        // precede the read at pos below.
        if (len == 0 || pos + len > end) return false;
        // The mask removes the critical flag. Length 5 is the type byte plus a four-byte time; if
        // several occur, the last one counts.
        if ((at(pos) & 0x7f) == 2 && len == 5) s.created = std::to_string(Be32(b, pos + 1));
        pos += len;
    }
    return true;
}

// Parses the packets of [from, to) of ring.data into keys; with `oneKey` the range is one key.
bool ParseKeys(RawRing& ring, size_t from, size_t to, bool oneKey, size_t blobStart, size_t blobSize) {
    // Ending the view at `to` keeps packets inside the range, while starting at the front keeps
    // all offsets relative to ring.data.
    std::string_view d(ring.data.data(), to);
    enum { None, InUid, Other } where = None;
    RawKey* key = nullptr;
    size_t pos = from;
    while (pos < to) {
        Packet p;
        if (!NextPacket(d, pos, p)) return false;
        if (p.tag == 6) {
            // A blob holds one primary key; a second would have no range of its own.
            if (key && oneKey) return false;
            ring.keys.emplace_back();
            key = &ring.keys.back();
            key->start = oneKey ? blobStart : p.start;
            key->keyPacket = d.substr(p.start, p.end - p.start);
            std::string_view body = d.substr(p.body, p.end - p.body);
            // The length goes into two bytes of the hashed prefix, which limits the body to 65535.
            // Other keys are still listed, but get no fingerprint or key ID here.
            if (!body.empty() && body[0] == 4 && body.size() < 65536) {
                Sha1 h;
                // A body of 269 bytes gives the prefix 99 01 0D.
                char pre[3] = {char(0x99), char(body.size() >> 8), char(body.size() & 0xff)};
                h.Update(std::string_view(pre, 3));
                h.Update(body);
                auto f = h.Final();
                key->fingerprint = HexUpper(f.data(), f.size());
                key->keyId = key->fingerprint.substr(24);
            }
            where = None;
        } else if (!key) {
            if (p.tag != 12 && p.tag != 61) return false;  // only trust packets may come first
        } else if (p.tag == 13) {
            key->uids.push_back(d.substr(p.start, p.end - p.start));
            where = InUid;
        } else if (p.tag == 17 || p.tag == 14) {
            where = Other;
        } else if (p.tag == 2 && where == None) {
            key->keySigs.push_back(d.substr(p.start, p.end - p.start));
        } else if (p.tag == 2 && where == InUid) {
            RawSig s;
            s.packet = d.substr(p.start, p.end - p.start);
            // Zero-based: a signature after the second user ID gets 1.
            s.uidIndex = key->uids.size() - 1;
            // The -1 marks a signature that could not be read, which makes the parse fail below
            // instead of being mistaken for a class to pass over.
            if (!SigFields(d, p, s)) s.sigClass = -1;
            if (s.sigClass >= 0x10 && s.sigClass <= 0x13) {
                s.issuer = SigIssuer(d, p);
                key->sigs.push_back(std::move(s));
            } else if (s.sigClass < 0) {
                return false;
            }
        }
        pos = p.end;
        // Extends the key over every packet read so far, including those not stored separately, so
        // nothing is lost when its range is copied.
        if (!oneKey && key) key->size = pos - key->start;
    }
    if (oneKey) {
        // A key blob without a public key packet is refused.
        if (!key) return false;
        key->size = blobSize;
    }
    return true;
}

}  // namespace

bool ParseRawRing(RawRing& ring) {
    ring.keys.clear();
    const std::string& d = ring.data;
    // The size test comes first because the later ones index into the data. Data too short for a
    // keybox header is read as plain packets, and an empty file gives a ring without keys.
    ring.keybox = d.size() >= 32 && d[4] == 1 && std::memcmp(d.data() + 8, "KBXf", 4) == 0;
    if (!ring.keybox) {
        ring.headerSize = 0;
        return ParseKeys(ring, 0, d.size(), false, 0, 0);
    }
    ring.headerSize = Be32(d, 0);
    if (ring.headerSize < 32 || ring.headerSize > d.size()) return false;
    size_t pos = ring.headerSize;
    while (pos < d.size()) {
        if (d.size() - pos < 16) return false;
        size_t len = Be32(d, pos);
        // A length of at least 16 also guarantees that the loop moves forward.
        if (len < 16 || len > d.size() - pos) return false;
        int type = static_cast<unsigned char>(d[pos + 4]);
        if (type == 2) {
            size_t off = Be32(d, pos + 8), n = Be32(d, pos + 12);
            // Checked in two steps so that off + n is never formed: with len 500 and off 100, n
            // may be at most 400.
            if (off > len || n > len - off) return false;
            if (!ParseKeys(ring, pos + off, pos + off + n, true, pos, len)) return false;
        } else if (type != 0 && type != 3) {
            return false;
        }
        pos += len;
    }
    return true;
}

bool ReadRawRing(const std::string& path, RawRing& ring) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Must be in place before ParseRawRing, which records offsets into it.
    ring.data = std::move(ss).str();
    return ParseRawRing(ring);
}

std::string SubRing(const RawRing& ring, const std::vector<size_t>& keys) {
    // Keeps the keybox header in front of the chosen blobs; for a plain file this part is empty.
    std::string out = ring.data.substr(0, ring.headerSize);
    for (size_t i : keys) out.append(ring.data, ring.keys[i].start, ring.keys[i].size);
    return out;
}

}  // namespace vurd::pgp
