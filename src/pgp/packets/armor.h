// ASCII armor (RFC 4880, 6): PGP 2.x multi-part armor split into parts of N lines and joined again,
// and the packets of one armored block decoded.
#pragma once
#include <string>
#include <string_view>

namespace vurd::pgp {

// Copies the armored file `in` to `out`, splitting its body into parts of at most `lines` lines each
// ("-----BEGIN PGP MESSAGE, PART 01/03-----" ... "-----END PGP MESSAGE, PART 01/03-----").
// A body of at most `lines` lines, or lines == 0, is copied unchanged. Streams in constant memory.
// Returns "" or an error text.
std::string SplitArmor(const std::string& in, const std::string& out, long lines);

// True when the first armor line of the file is a "PART 01/NN" one; text before it (a mail's
// header and words) is passed over, as JoinArmor passes it over.
bool IsMultiPart(const std::string& path);

// Writes the single armor block made of all parts of `in` (all in that file, or continued in the
// sibling files .as2, .as3, ... when `in` ends in ".as1") to `out`. Returns "" or an error text.
std::string JoinArmor(const std::string& in, const std::string& out);

// The packets of the first armored block of `text` (a clear-signed message's text passed over, so that
// its signature block is the one read): the header lines skipped, the radix-64 lines decoded and their
// checksum, when present, compared. False when there is no whole block or it is damaged.
bool DecodeArmor(std::string_view text, std::string& packets);

}  // namespace vurd::pgp
