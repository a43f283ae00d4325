// Reads a ring file as gpg keeps it (keybox, or a plain sequence of OpenPGP keys) without gpg:
// the raw packets of each key, of its user IDs and of the certifications on them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vurd::pgp {

struct RawSig {
    std::string_view packet;  // the whole signature packet
    size_t uidIndex = 0;      // which user ID (counting "uid" packets only)
    int sigClass = -1;
    std::string created;  // seconds since 1970, decimal
    std::string issuer;   // 16 upper-case hex digits, "" when the packet names none
};

struct RawKey {
    size_t start = 0, size = 0;             // the keybox blob, or the key's packets in a plain file
    std::string_view keyPacket;             // the primary key packet, whole
    std::string fingerprint;                // 40 upper-case hex digits (version 4 keys), else ""
    std::string keyId;                      // last 16 digits of the fingerprint
    std::vector<std::string_view> uids;     // user ID packets, whole
    std::vector<RawSig> sigs;               // certifications (classes 0x10-0x13) on the user IDs, in order
    std::vector<std::string_view> keySigs;  // signatures on the primary key itself (revocations, direct)
};

struct RawRing {
    std::string data;
    bool keybox = false;
    size_t headerSize = 0;  // keybox: the first (header) blob
    std::vector<RawKey> keys;

    RawRing() = default;
    RawRing(const RawRing&) = delete;
    RawRing& operator=(const RawRing&) = delete;
};

// True when the file is a keybox (gpg 2's ring format) rather than a plain packet file.
bool IsKeyboxFile(const std::string& path);

// Fills `ring` from the file; false when it cannot be read or is not in a form we know.
bool ReadRawRing(const std::string& path, RawRing& ring);
// Parses ring.data (already filled); false when it is not a keybox or a packet sequence.
bool ParseRawRing(RawRing& ring);

// True when ReadRawRing would read the file, found by the same walk over its packets without keeping
// them: for a check of the whole ring before it is changed, at a fraction of ReadRawRing's time and memory.
bool RingReadsWhole(const std::string& path);

// The bytes of a ring file of the same kind holding just the given keys (indexes into ring.keys).
std::string SubRing(const RawRing& ring, const std::vector<size_t>& keys);

}  // namespace vurd::pgp
