#include "keys/key_details.h"

#include <algorithm>

namespace vurd {

KeyDetailsContent BuildKeyDetails(const KeyTables& t, const std::string& selkeyid) {
    KeyDetailsContent c;
    if (!selkeyid.empty() && !t.pubkeys.empty()) {
        const KeyRecord* key = &t.pubkeys[0];
        for (auto it = t.pubkeys.rbegin(); it != t.pubkeys.rend(); ++it)
            if (it->keyid == selkeyid) {
                key = &*it;
                break;
            }
        c.fingerprint = key->fingerprint;
        c.userids = key->userid;
        for (const SigRecord& s : t.sigs)
            if (s.owner == key->keyid) {
                std::string e;
                e.reserve(s.keyid.size() + 1 + s.userid.size());
                e.append(s.keyid).append(1, ' ').append(s.userid);
                c.siglist.push_back(std::move(e));
            }
        std::sort(c.siglist.begin(), c.siglist.end());
    }
    if (c.siglist.empty()) c.siglist.emplace_back(kNoSignatures);
    return c;
}

KeyDetailsLayout LayoutKeyDetails(int outerWidth, int outerHeight) {
    KeyDetailsLayout l;
    l.width = std::max(outerWidth, kDetailsMinWidth);
    l.height = std::max(outerHeight, kDetailsMinHeight);
    l.label3Width = l.width - 660;
    l.siglistWidth = l.width - 660;
    l.siglistHeight = l.height - 3000;
    l.lineRight = l.width;
    return l;
}

}  // namespace vurd
