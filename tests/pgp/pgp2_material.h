// PGP 2.x test material shared by the pgp tests and the end-to-end tests: the literal packet PGP
// 2.x wrapped a signed message's data in, and PGP 2.x's form of a fingerprint.
#pragma once

#include <string>

namespace vurd::pgp2 {

// The old-format literal packet PGP 2.x wrote ('b', the file name, time 0) around `data`.
inline std::string Literal(const std::string& name, const std::string& data) {
    const std::string body = "b" + std::string(1, char(name.size())) + name + std::string(4, '\0') + data;
    return std::string{char(0x80 | (11 << 2) | 2), char(body.size() >> 24), char(body.size() >> 16),
                       char(body.size() >> 8), char(body.size())} +
           body;
}

// "26 58 8F ... 07  BE ... 8B": PGP 2.x's form of a 32-digit fingerprint, a double blank after the
// eighth group, as gpg1 also prints it.
inline std::string Groups(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) out += (i == 0 ? "" : i == 16 ? "  " : " ") + hex.substr(i, 2);
    return out;
}

}  // namespace vurd::pgp2
