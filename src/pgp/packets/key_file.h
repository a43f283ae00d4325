// The packets of a key file as gpg would read them: compressed packets (ZIP, ZLIB, BZip2) are
// unpacked, at any depth, so that every key packet inside is seen before anything reaches gpg. And
// the signatures of a signed message, read the same way.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurd::pgp {

// The packets of `data` with every compressed packet replaced by its contents; false with the
// reason when the data cannot be read that way (a damaged or unknown compressed packet).
bool FlattenPackets(std::string_view data, std::string& out, std::string& why);

// Splits flat packets into key blocks (a primary key packet and what follows it; what comes
// before the first key is a block of its own).
std::vector<std::string> SplitKeyBlocks(std::string_view flat);

// True when the block holds a secret key or secret subkey packet of version 4 or later (PGP 2.x
// secret keys, which gpg passes over, are added by gpg1 after their own question).
bool HoldsSecret(std::string_view block);

// The creation time of each signature of a signed message or detached signature (binary, or armored:
// of a clear-signed message its signature block), by the signer's key ID (16 upper-case hex digits);
// the first one counts when a signer signed twice. False when the message is not read here: it is
// encrypted, damaged, of another form, or unpacks to more than 64 MiB.
bool MessageSignatureTimes(std::string_view message, std::vector<std::pair<std::string, int64_t>>& times);

}  // namespace vurd::pgp
