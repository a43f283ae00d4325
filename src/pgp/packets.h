// Just enough of the OpenPGP packet format to drop certifications from an exported key block.
#pragma once
#include <string>

namespace vurd::pgp {

// Removes from the exported key(s) `data` the user-ID signatures whose issuer key ID ends in
// `issuerHex` (upper-case hex, 16 digits) and that are not self-signatures. Sets `removed`.
// Returns false when the data is not a well-formed packet sequence.
bool DropCertifications(const std::string& data, const std::string& issuerHex, std::string& out,
                        int& removed);

}  // namespace vurd::pgp
