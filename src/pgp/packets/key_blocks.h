// The keys of a plain packet file (a ring or an exported key) without gpg: which keys it holds and in
// what order, where each key's packets lie, and the PGP 2.x (version-3) keys among them: their
// merging around gpg's rewrites and the public key block of a PGP 2.x secret key.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vurd::pgp {

// Versions 2 and 3 are the PGP 2.x keys.
inline bool IsPgp2Version(int version) {
    return version == 2 || version == 3;
}

struct RingEntry {
    int version = 0;          // 2 or 3: PGP 2.x key; 4 and up: OpenPGP key
    bool secret = false;      // a secret key packet
    std::string keyId;        // 16 upper-case hex digits
    std::string fingerprint;  // 32 hex digits (MD5) for version 2/3, 40 (SHA-1) for version 4
    std::string userId;       // the first user ID packet after the key
};

// The primary keys of a plain packet file (a ring or an exported key), in file order. Stops at the
// first damaged packet: `complete` says whether the whole data was read.
std::vector<RingEntry> ScanKeys(std::string_view data, bool* complete = nullptr);
// Where the key blocks of a packet sequence lie: each runs from a primary key packet (public or
// secret) up to the next one, or to the end of the packets read (the first damaged packet ends the
// reading); `lead` is the end of what comes before the first key (of all packets read, when there
// is no key). The one splitter into key blocks.
struct KeyBlockSpan {
    size_t start = 0, end = 0;
};
std::vector<KeyBlockSpan> KeyBlockSpans(std::string_view data, size_t& lead);
// The keys of a plain packet file with where each key's packets (up to the next key) lie; `lead` is
// the end of anything before the first key.
struct KeyBlock {
    RingEntry entry;
    size_t start = 0, end = 0;
};
std::vector<KeyBlock> KeyBlocks(std::string_view data, size_t* lead);

// Merges a ring that gpg rewrote (`changed`; gpg drops the version-3 keys it cannot parse) with the
// ring before (`before`): the version-3 keys stay where they were, each newer key takes its new
// packets or is gone, and keys new in `changed` come at the end. `changed` itself when it still
// holds every version-3 key.
std::string MergeAroundV3(std::string_view before, std::string_view changed);

// The public key block of PGP 2.x secret keys: each version-2/3 secret key packet becomes its public
// key packet; user IDs and signatures are kept, trust packets and everything else dropped.
std::string PublicPartOf(std::string_view secretKeys);

// The packets of the version-2/3 keys in `d` (public key packets, or secret ones when `secret`)
// whose key IDs are in `ids` (all when empty), each with the packets that follow it up to the next key.
std::string OnlyV3Keys(std::string_view d, bool secret, const std::vector<std::string>& ids = {});

// "11 22 33 44 55 66 77 88  99 AA BB CC DD EE FF 00", PGP 2.x's form of an MD5 fingerprint.
std::string FormatV3Fingerprint(const std::string& hex32);

}  // namespace vurd::pgp
