// The PGP 2.x style key listing that the window reads by column.
#pragma once
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pgp/engines/colons.h"

namespace vurd::pgp {

inline constexpr const char* kListingHeader = "Type bits/keyID   Date       User ID";
inline constexpr const char* kUnknownSigner = "(Unknown signer, can't be checked)";

// True when pattern selects the key: empty or blank patterns select every key; "0x" + hex digits
// matches the end of the key ID or fingerprint; anything else is a case-insensitive substring of a user ID.
bool KeyMatches(const Key& key, const std::string& pattern);

struct ListingOptions {
    bool signatures = true;  // sig lines (the public ring's -kvv)
    bool checked = false;    // column 4 of sig lines holds the check result
};

// Writes a listing key by key as the keys come: the header at once, then each key.
class ListingWriter {
  public:
    // Whether a listed key has the key ID; `firstUid` then the first user ID of the first such key as
    // shown (Printable; nullopt when it has none).
    using SignerFinder =
        std::function<bool(const std::string& keyId, std::optional<std::string_view>& firstUid)>;
    ListingWriter(std::ostream& os, const ListingOptions& options, SignerFinder signer);
    void Write(const Key& key);

  private:
    std::ostream& os_;
    ListingOptions options_;
    SignerFinder signer_;
    std::string out_;
};

// Writes the listing of the keys; the signer user IDs are looked up among allKeys (one hash map).
std::string FormatListing(const std::vector<const Key*>& keys, const std::vector<Key>& allKeys,
                          const ListingOptions& options);
// The same, written to `os` key by key.
void WriteListing(std::ostream& os, const std::vector<const Key*>& keys, const std::vector<Key>& allKeys,
                  const ListingOptions& options);

// One key line: "pub  1024/ABCDEF 1996/01/31  user" (columns 1-3, 6-9, 10, 11-16, 18-27, 30-); a size
// of 10000 bits or more fills columns 6-10 and the rest of the line follows one column later.
std::string KeyLine(const Key& key);
std::string FormatDate(int64_t seconds);
std::string FormatFingerprint(const std::string& fpr);
// User IDs shown in the listing: control characters (C0, DEL, C1) and bytes that are not UTF-8 become
// '?', so one ID stays on one line and cannot move the cursor.
std::string Printable(const std::string& s);

// Listing text of the keys in `keys` that match `pattern` (with check results when they are filled in).
std::string ListingFor(const std::vector<Key>& keys, const std::string& pattern, bool sigs, bool checked,
                       size_t* count);

}  // namespace vurd::pgp
