// The key tables built from PGP's key listings: the secret keys, the public keys and the
// signatures found under the public keys. They are rebuilt by each load of the listings and only
// read everywhere else. Their texts are KeyTexts: eight bytes each, long ones shared between
// copies, so that a ring of many keys costs little memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keys/key_text.h"

namespace vurd {

// One key of a listing, secret or public.
struct KeyRecord {
    int16_t bits = 0;     // key size as listed (at most 32767)
    KeyText keyid;        // six hexadecimal digits as listed
    KeyText date;         // creation date as listed, YYYY/MM/DD
    KeyText userid;       // first user ID; further ones follow, each after "\r\n\t"
    KeyText entry;        // the text shown for the key in the lists
    KeyText fingerprint;  // empty when the listing shows none
};

// One signature line of the public listing.
struct SigRecord {
    KeyText keyid;   // signer's key identifier
    KeyText userid;  // signer's user ID, untrimmed, extended by continuation lines
    KeyText owner;   // keyid of the public key under which the signature stood
};

struct KeyTables {
    std::vector<KeyRecord> seckeys, pubkeys;
    std::vector<SigRecord> sigs;
    size_t secdefault = 0;  // index in seckeys of the stored user key, 0 when none matches
};

}  // namespace vurd
