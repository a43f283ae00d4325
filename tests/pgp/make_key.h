// A key as gpg's listing gives it, for the tests of what is shown and chosen.
#pragma once
#include <string>
#include <vector>

#include "pgp/engines/colons.h"

namespace vurd::pgp {

inline Key MakeKey(const std::string& keyId, std::vector<std::string> uids, int bits = 1024) {
    Key k;
    k.bits = bits;
    k.keyId = keyId;
    k.fingerprint = "0123456789ABCDEF01234567" + std::string(16 - keyId.size(), '0') + keyId;
    k.created = 820368000;  // 1995/12/31
    k.userIds = std::move(uids);
    return k;
}

}  // namespace vurd::pgp
