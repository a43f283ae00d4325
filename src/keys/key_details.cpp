/*
 * Gathers what the details dialog shows for one key and computes where its controls go, free of
 * window code. Text sizes come in through callbacks, so the layout can ask for a height again
 * after changing a width.
 */
#include "keys/key_details.h"

#include <algorithm>

namespace vurd {

KeyDetailsContent BuildKeyDetails(const KeyTables& t, const std::string& selkeyid, const KeyLists* lists) {
    KeyDetailsContent c;
    if (!selkeyid.empty() && !t.pubkeys.empty()) {
        const KeyRecord* key = &t.pubkeys[0];
        // Searching from the back makes the last of several records with the same key ID win;
        // without a match, key stays at record 0.
        for (auto it = t.pubkeys.rbegin(); it != t.pubkeys.rend(); ++it)
            if (it->keyid == selkeyid) {
                key = &*it;
                break;
            }
        c.fingerprint = key->fingerprint;
        c.userids = key->userid;
        if (lists) c.weaknesses = WeaknessTexts(WeaknessOfKey(*lists, key->keyid));
        // Compares with the found key's ID, not selkeyid, so after the fallback to record 0 the
        // signatures still belong to the key shown.
        for (const SigRecord& s : t.sigs)
            if (s.owner == key->keyid) {
                std::string e;
                e.reserve(s.keyid.size() + 1 + s.userid.size());
                e.append(s.keyid).append(1, ' ').append(s.userid);
                c.siglist.push_back(std::move(e));
            }
        std::sort(c.siglist.begin(), c.siglist.end());
    }
    // Also reached when no key was looked up, so siglist always has at least one line.
    if (c.siglist.empty()) c.siglist.emplace_back(kNoSignatures);
    return c;
}

std::string WeaknessLines(const std::vector<std::string>& weaknesses) {
    if (weaknesses.empty()) return {};
    std::string out = "Weak today:";
    for (const std::string& w : weaknesses) out += "\n\u2022 " + w;
    return out;
}

KeyDetailsLayout LayoutKeyDetails(int outerWidth, int outerHeight, const KeyDetailsTextNeeds& needs) {
    constexpr int kGap = 60;           // between the two labels, and before the OK button
    constexpr int kOkLeft = 4560;      // the OK button keeps its place
    constexpr int kBelowLabel2 = 105;  // Label2 ends this far above Label3 in the drawn layout
    KeyDetailsLayout l;
    // As drawn, the two label boxes overlapped; the label's box now ends before the fingerprint's.
    l.label1Width = std::max(l.label2Left - kGap - l.label1Left, needs.label1Width);
    l.label1Height = std::max(l.label1Height, needs.label1Height);
    l.label2Left = std::max(l.label2Left, l.label1Left + l.label1Width + kGap);
    // The right edge stays put while the left one moves: a label1Width of 1500 puts label2Left at
    // 1800 and cuts the width from 2295 to 2055.
    l.label2Width = std::max(l.label2Width - (l.label2Left - 1560), 0);
    if (needs.label2HeightFor) {
        int need = needs.label2HeightFor(l.label2Width);
        const int widest = std::max(kOkLeft - kGap - l.label2Left, l.label2Width);
        // Widening comes first because it may save lines; the height must then be measured again
        // for the new width.
        if (need > l.label2Height && widest > l.label2Width) {
            l.label2Width = widest;
            need = needs.label2HeightFor(l.label2Width);
        }
        l.label2Height = std::max(l.label2Height, need);
    }
    l.minWidth = kDetailsMinWidth;
    l.width = std::max(outerWidth, l.minWidth);
    // The default height gives 120 + 495 + 105 - 720 = 0, no shift; a height of 700 gives 205.
    int shift = std::max(0, l.label2Top + l.label2Height + kBelowLabel2 - l.label3Top);
    l.weakTop = l.label3Top + shift;
    l.weakWidth = l.width - 660;
    if (needs.weakHeightFor) {
        l.weakHeight = needs.weakHeightFor(l.weakWidth);
        // Added only after weakTop is set, so the weaknesses take the place where the user IDs
        // would have started.
        shift += l.weakHeight + kBelowLabel2;
    }
    l.label3Top += shift;
    l.lineTop += shift;
    l.siglistTop += shift;
    l.minHeight = kDetailsMinHeight + shift;
    l.height = std::max(outerHeight, l.minHeight);
    l.label3Width = l.width - 660;
    l.siglistWidth = l.width - 660;
    // The minimum height grew by the same shift, so the list keeps at least 4785 - 3000 = 1785
    // twips.
    l.siglistHeight = l.height - 3000 - shift;
    l.lineRight = l.width;
    return l;
}

}  // namespace vurd
