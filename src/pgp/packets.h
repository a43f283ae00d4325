// Just enough of the OpenPGP packet format to drop certifications from an exported key block.
#pragma once
#include <string>
#include <string_view>

namespace vurd::pgp {

// One packet of `d`: header at start, body from body to end.
struct Packet {
    int tag = 0;
    size_t start = 0, body = 0, end = 0;
};

// Reads the packet header at pos; false when the data there is not a whole packet.
bool NextPacket(std::string_view d, size_t pos, Packet& p);

// Issuer key ID (16 upper-case hex digits) of a signature packet; "" when none is found.
std::string SigIssuer(std::string_view d, const Packet& p);

// Removes from the exported key(s) `data` the user-ID signatures whose issuer key ID ends in
// `issuerHex` (upper-case hex, 16 digits) and that are not self-signatures. Sets `removed`.
// Returns false when the data is not a well-formed packet sequence.
bool DropCertifications(const std::string& data, const std::string& issuerHex, std::string& out,
                        int& removed);

}  // namespace vurd::pgp
