// Feeds arbitrary bytes to both listing parsers and runs the list and details rules over the
// result. The secret side is parsed with a user key taken from the input's first bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keys/key_details.h"
#include "keys/key_lists.h"
#include "keys/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    vurd::KeyTables t;
    std::string user(bytes.substr(0, 6));
    vurd::ParseSecretListingBytes(bytes, user, t);
    vurd::ParsePublicListingBytes(bytes, t);
    if (t.secdefault >= t.seckeys.size() && !t.seckeys.empty()) __builtin_trap();
    for (const vurd::SigRecord& s : t.sigs)
        if (s.owner.size() > 6 || s.keyid.size() > 6) __builtin_trap();

    vurd::KeyLists l;
    vurd::FillKeyLists(t, l);
    if (l.comboCurrent < 0 || static_cast<size_t>(l.comboCurrent) >= l.comboEntries.size()) __builtin_trap();
    for (size_t i = 0; i < l.listSelected.size(); i += 2) l.listSelected[i] = 1;
    l.listCurrent = static_cast<int>(l.listEntries.size()) - 1;
    vurd::KeyCommandStates s;
    vurd::ApplyEnablingRule(t, l, s);
    (void)vurd::UserChoice(t, l);
    (void)vurd::DropRecipients(t, l);
    vurd::KeyDetailsContent d = vurd::BuildKeyDetails(t, l.selkeyid.empty() ? user : l.selkeyid);
    if (d.siglist.empty()) __builtin_trap();
    return 0;
}
