// What the key details dialog shows for one public key, and where its controls go. No window
// code here; the dialog in gui/ only displays this.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "keys/key_lists.h"
#include "keys/key_tables.h"

namespace vurd {

inline constexpr const char kNoSignatures[] = "(no sigmatures on this key)";

struct KeyDetailsContent {
    std::string fingerprint;              // Label2
    std::string userids;                  // Label3: user IDs separated by "\r\n\t"
    std::vector<std::string> siglist;     // "keyid userid" per signature, sorted by text
    std::vector<std::string> weaknesses;  // why the key is weak today, each in words; empty: not weak
};

// The key is the last public key whose keyid is selkeyid; record 0 when selkeyid names none;
// no key when selkeyid is empty or there are no public keys. The signatures are those whose
// owner is the found key's keyid; with none, siglist holds only kNoSignatures. With the lists, the
// found key's weaknesses are those its List1 entry carries.
KeyDetailsContent BuildKeyDetails(const KeyTables& t, const std::string& selkeyid,
                                  const KeyLists* lists = nullptr);

// "Weak today:" and one line per weakness, each after a bullet; empty when there are none.
std::string WeaknessLines(const std::vector<std::string>& weaknesses);

// Places of the controls, in twips, for an outer dialog size in twips. The outer size is first
// raised to the minimum of 6315 by 4785, and further by however much the fingerprint pushes the
// key data down.
//
// The labels are laid out for the room their text needs (measured by the view, in twips): the
// "Key Fingerprint:" label grows to its text, the fingerprint starts after it and wraps; when
// the fingerprint needs more height than its two lines, it first widens up to the OK button and
// then grows downwards, and everything below it moves down by as much. A weak key's weaknesses
// stand under the fingerprint, across the dialog, and move the user IDs and the rest down.
struct KeyDetailsLayout {
    int width = 0, height = 0;  // outer size after the minimum
    int label1Left = 240, label1Top = 120, label1Width = 1260, label1Height = 195;
    int label2Left = 1560, label2Top = 120, label2Width = 2295, label2Height = 495;
    int weakLeft = 240, weakTop = 720, weakWidth = 0, weakHeight = 0;  // 0 high: no weaknesses
    int label3Left = 240, label3Top = 720, label3Width = 0, label3Height = 1455;
    int lineTop = 2280;
    int siglistLeft = 240, siglistTop = 2400, siglistWidth = 0, siglistHeight = 0;
    int lineRight = 0;
    int minWidth = 0, minHeight = 0;  // the smallest outer size for these texts
};
inline constexpr int kDetailsMinWidth = 6315;
inline constexpr int kDetailsMinHeight = 4785;

// What the labels' texts need, in twips. label2HeightFor gives the fingerprint's wrapped height
// for a width; without it the fingerprint is taken to fit its two lines.
struct KeyDetailsTextNeeds {
    int label1Width = 0, label1Height = 0;
    std::function<int(int width)> label2HeightFor;
    std::function<int(int width)> weakHeightFor;  // the weaknesses' height for a width; none: no weaknesses
};
KeyDetailsLayout LayoutKeyDetails(int outerWidth, int outerHeight, const KeyDetailsTextNeeds& needs = {});

}  // namespace vurd
