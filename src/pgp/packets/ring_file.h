// Reads a ring file as gpg keeps it (keybox, or a plain sequence of OpenPGP keys) without gpg:
// the raw packets of each key, of its user IDs and of the certifications on them.
#pragma once
#include <cstdint>
#include <functional>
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
// A ring file read in pieces: its keys one by one in ring order, later some of them again by their
// place, so that the file is never held whole (a keybox; a plain packet file is read whole, once).
class RingFileReader {
  public:
    RingFileReader() = default;
    ~RingFileReader();
    RingFileReader(const RingFileReader&) = delete;
    RingFileReader& operator=(const RingFileReader&) = delete;
    // False when the file cannot be read.
    bool Open(const std::string& path);
    bool keybox() const { return keybox_; }
    // Calls fn for every key in ring order; RawKey::start and size are its place in the file, and its
    // views are valid during the call. False when the file is not in a form we know.
    bool ForEachKey(const std::function<void(const RawKey&)>& fn) const;
    // The file's header and the keys at the given places (start, size), in the order given, as one ring.
    bool ReadKeys(const std::vector<std::pair<uint64_t, uint64_t>>& places, RawRing& ring) const;
    // The same keys each as the bytes of a ring file of its own (for ParseRawRing).
    bool ReadEach(const std::vector<std::pair<uint64_t, uint64_t>>& places,
                  std::vector<std::string>& files) const;

  private:
    bool ReadAt(uint64_t offset, size_t n, std::string& out) const;
    bool ForEachKeyboxKey(const std::function<void(const RawKey&)>& fn) const;
    int fd_ = -1;
    bool keybox_ = false;
    uint64_t size_ = 0, headerSize_ = 0;
};

// The bytes of a ring file of the same kind holding just the given keys (indexes into ring.keys).
std::string SubRing(const RawRing& ring, const std::vector<size_t>& keys);

}  // namespace vurd::pgp
