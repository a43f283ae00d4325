// What the key details dialog shows for one public key, and where its controls go. No window
// code here; the dialog in gui/ only displays this.
#pragma once

#include <string>
#include <vector>

#include "keys/key_tables.h"

namespace vurd {

inline constexpr const char kNoSignatures[] = "(no sigmatures on this key)";

struct KeyDetailsContent {
    std::string fingerprint;           // Label2
    std::string userids;               // Label3: user IDs separated by "\r\n\t"
    std::vector<std::string> siglist;  // "keyid userid" per signature, sorted by text
};

// The key is the last public key whose keyid is selkeyid; record 0 when selkeyid names none;
// no key when selkeyid is empty or there are no public keys. The signatures are those whose
// owner is the found key's keyid; with none, siglist holds only kNoSignatures.
KeyDetailsContent BuildKeyDetails(const KeyTables& t, const std::string& selkeyid);

// Places of the resizable controls, in twips, for an outer dialog size in twips. The outer size
// is first raised to the minimum of 6315 by 4785.
struct KeyDetailsLayout {
    int width = 0, height = 0;  // outer size after the minimum
    int label3Left = 240, label3Top = 720, label3Width = 0, label3Height = 1455;
    int siglistLeft = 240, siglistTop = 2400, siglistWidth = 0, siglistHeight = 0;
    int lineRight = 0;
};
inline constexpr int kDetailsMinWidth = 6315;
inline constexpr int kDetailsMinHeight = 4785;
KeyDetailsLayout LayoutKeyDetails(int outerWidth, int outerHeight);

}  // namespace vurd
