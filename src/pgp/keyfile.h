// The packets of a key file as gpg would read them: compressed packets (ZIP, ZLIB, BZip2) are
// unpacked, at any depth, so that every key packet inside is seen before anything reaches gpg.
#pragma once
#include <string>
#include <string_view>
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

}  // namespace vurd::pgp
