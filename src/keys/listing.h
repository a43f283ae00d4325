// Reader of the key listings that PGP writes into the temporary directory (one for the secret
// ring, one for the public ring). Only fixed character positions are looked at:
//
//   Type bits/keyID   Date       User ID          <- header; parsing starts after it
//   pub   512/1A2B3C 1994/05/01  First User <a@b>  <- key line ("sec" on the secret side)
//                                Second User ID    <- continuation: text from column 30
//             Key fingerprint =  12 34 ...         <- "Key fi" in columns 11-16
//   sig!      4D5E6F             Signer <s@t>      <- signature line (public side only)
//
// Each file is read twice: a counting pass sizes the tables once, a fill pass fills them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keys/key_tables.h"

namespace vurd {

enum class ListingResult { kOk, kMissing };

// Separator placed between two user IDs of one key or signature: carriage return, line feed, tab.
inline constexpr std::string_view kUserIdSeparator = "\r\n\t";

// Replaces seckeys and secdefault from the secret listing at path. `user` is the stored user key
// identifier; the last secret key with that keyid becomes secdefault. A file that cannot be
// opened gives Missing and no secret keys.
ListingResult ParseSecretListing(const std::string& path, const std::string& user, KeyTables& t);
// Replaces pubkeys and sigs from the public listing at path.
ListingResult ParsePublicListing(const std::string& path, KeyTables& t);

// The same over a listing held in memory.
void ParseSecretListingBytes(std::string_view bytes, const std::string& user, KeyTables& t);
void ParsePublicListingBytes(std::string_view bytes, KeyTables& t);

// The text of a key's list entry: the size in four characters, a space, keyid, a space, date, a
// space and the first user ID. Sizes below 10000 are written with leading zeros ("0512"); larger
// ones as whole kilobits with a "k" ("016k" for 16384), so that keyid always stands at
// characters 6 to 11.
std::string FormatEntry(int16_t bits, std::string_view keyid, std::string_view date, std::string_view userid);

// Characters 6 to 11 of a list entry, the key identifier; empty when the entry is shorter.
std::string KeyIdOfEntry(const std::string& entry);

}  // namespace vurd
