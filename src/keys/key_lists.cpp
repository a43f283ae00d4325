/*
 * Turns the loaded key tables into two lists of entry texts and works out from their current and
 * selected rows what the user may do, store and read in tool tips. Rows are tied to keys by the
 * identifier cut out of the entry text, since sorting breaks the link between a user row and its
 * index in the table. FillKeyLists comes first: it sizes the selection flags and empties the
 * weakness, reason and note vectors, so whatever goes into those has to be put there afterwards.
 */
#include "keys/key_lists.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "keys/listing.h"

namespace vurd {
namespace {

// The placeholder is ruled out before the cut: characters 5 to 10 (from 0) of "(No secret keys
// found)" would otherwise come back as the identifier "ecret ".
std::string IdOfCurrent(const std::vector<std::string>& entries, int current, const char* placeholder) {
    if (current < 0 || static_cast<size_t>(current) >= entries.size()) return {};
    const std::string& e = entries[static_cast<size_t>(current)];
    if (e == placeholder) return {};
    return KeyIdOfEntry(e);
}

void DisableKeyCommands(KeyCommandStates& s) {
    s.key_sig = s.key_edu = s.key_edt = s.key_rem = s.key_rev = s.key_view = s.key_remsig = s.key_chk = false;
}

}  // namespace

void FillKeyLists(const KeyTables& t, KeyLists& l) {
    l.comboEntries.clear();
    l.comboCurrent = 0;
    if (t.seckeys.empty()) {
        l.comboEntries.emplace_back(kNoSecretKeys);
    } else {
        l.comboEntries.reserve(t.seckeys.size());
        for (const KeyRecord& r : t.seckeys) l.comboEntries.emplace_back(r.entry.view());
        std::sort(l.comboEntries.begin(), l.comboEntries.end());
        // secdefault counts in table order, so it cannot serve as a row of the sorted list; an
        // index out of range falls back to the first record, which exists in this branch.
        const KeyRecord& def = t.seckeys[t.secdefault < t.seckeys.size() ? t.secdefault : 0];
        // The entry of the default key, by its key identifier. Its own text is looked for first,
        // so that of two keys sharing one identifier the default one is made current.
        const std::string_view defEntry = def.entry.view();
        auto it = std::lower_bound(l.comboEntries.begin(), l.comboEntries.end(), defEntry,
                                   [](const std::string& e, std::string_view v) { return e < v; });
        if (it == l.comboEntries.end() || *it != defEntry)
            it = std::find_if(l.comboEntries.begin(), l.comboEntries.end(),
                              [&](const std::string& e) { return KeyIdOfEntry(e) == def.keyid; });
        if (it != l.comboEntries.end()) l.comboCurrent = static_cast<int>(it - l.comboEntries.begin());
    }

    l.listEntries.clear();
    if (t.pubkeys.empty()) {
        l.listEntries.emplace_back(kNoPublicKeys);
    } else {
        l.listEntries.reserve(t.pubkeys.size());
        for (const KeyRecord& r : t.pubkeys) l.listEntries.emplace_back(r.entry.view());
    }
    l.listCurrent = -1;
    // The placeholder row gets a flag too, so rules that count flags must first test the tables
    // for emptiness.
    l.listSelected.assign(l.listEntries.size(), 0);
    // What was noted by row belongs to the old entries; kept, it would show up on other keys.
    l.listCannotReceive.clear();
    l.listWeak.clear();
    l.comboWeak.clear();
    l.listNotes.clear();
}

namespace {
const EntryNotes* NotesOf(const KeyLists& l, std::size_t row) {
    return row < l.listNotes.size() ? &l.listNotes[row] : nullptr;
}
const std::string& CannotReceiveOf(const KeyLists& l, std::size_t row) {
    static const std::string kNone;
    return row < l.listCannotReceive.size() ? l.listCannotReceive[row] : kNone;
}
// The recipient entry of the same key as the user entry `row`, if it is marked revoked.
std::optional<std::size_t> RevokedRecipientOf(const KeyLists& l, std::size_t row) {
    if (row >= l.comboEntries.size()) return std::nullopt;
    const std::string id = KeyIdOfEntry(l.comboEntries[row]);
    // A short entry has no identifier, and without this test it would match any other short entry
    // that is revoked.
    if (id.empty()) return std::nullopt;
    for (std::size_t i = 0; i < l.listNotes.size() && i < l.listEntries.size(); ++i)
        if (l.listNotes[i].revoked && KeyIdOfEntry(l.listEntries[i]) == id) return i;
    return std::nullopt;
}
}  // namespace

EntryLook LookOfEntry(const KeyLists& l, std::size_t row) {
    if (const EntryNotes* n = NotesOf(l, row); n && n->revoked) return EntryLook::kRevoked;
    return CannotReceiveOf(l, row).empty() ? EntryLook::kPlain : EntryLook::kCannotReceive;
}

// The tip grows line by line, and a newline goes in only when something stands before it, so a row
// that is merely weak starts with "Weak key: ".
std::string EntryTip(const KeyLists& l, std::size_t row) {
    std::string tip;
    if (LookOfEntry(l, row) == EntryLook::kRevoked)
        tip = "revoked: its owner has withdrawn this key; it cannot receive encrypted messages.";
    else if (!CannotReceiveOf(l, row).empty())
        tip = "Cannot receive encrypted messages: " + CannotReceiveOf(l, row) + ".";
    if (row < l.listWeak.size() && !l.listWeak[row].empty())
        tip += (tip.empty() ? "" : "\n") + WeakKeySentence(l.listWeak[row]);
    if (const EntryNotes* n = NotesOf(l, row))
        for (const std::string& note : n->notes) tip += (tip.empty() ? "" : "\n") + note;
    return tip;
}

EntryLook LookOfUserEntry(const KeyLists& l, std::size_t row) {
    return RevokedRecipientOf(l, row) ? EntryLook::kRevoked : EntryLook::kPlain;
}

std::string UserEntryTip(const KeyLists& l, std::size_t row) {
    // A revoked key's tip from its recipient entry (which names its weakness too); else its weakness.
    if (const std::optional<std::size_t> recipient = RevokedRecipientOf(l, row))
        return EntryTip(l, *recipient);
    return row < l.comboWeak.size() ? WeakKeySentence(l.comboWeak[row]) : std::string();
}

void DisableForEmptyRings(const KeyTables& t, KeyCommandStates& s) {
    if (t.seckeys.empty() || t.pubkeys.empty()) DisableKeyCommands(s);
}

// With keys in both rings the count of selected rows decides: none leaves only key_chk and
// key_remsig on, one turns on the commands for a single key, and two or more leave key_ext on
// beside those two. selkeyid changes only in the case of one.
void ApplyEnablingRule(const KeyTables& t, KeyLists& l, KeyCommandStates& s) {
    if (t.seckeys.empty() || t.pubkeys.empty()) {
        DisableKeyCommands(s);  // key_ext keeps its state
        return;
    }
    s.key_chk = s.key_remsig = true;
    size_t n = static_cast<size_t>(
        std::count_if(l.listSelected.begin(), l.listSelected.end(), [](char c) { return c != 0; }));
    if (n == 1) {
        s.key_sig = s.key_rem = s.key_rev = s.key_view = true;
        l.selkeyid = CurrentRecipientKeyId(l);
        std::string own = CurrentUserKeyId(l);
        // Two empty identifiers would compare equal, hence the first test. key_edu and key_edt are
        // opposites, so exactly one of them is on.
        bool isOwn = !l.selkeyid.empty() && l.selkeyid == own;
        s.key_edu = isOwn;
        s.key_edt = !isOwn;
    } else {
        s.key_sig = s.key_edu = s.key_edt = s.key_rem = s.key_rev = s.key_view = false;
    }
    s.key_ext = n > 0;
}

namespace {

bool AllDigits(std::string_view s) {
    return !s.empty() && s.size() <= 6 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the shape is checked: four, two and two digits. The length test comes first because the
// indexes go up to 9.
bool IsDate(std::string_view w) {
    if (w.size() != 10 || w[4] != '-' || w[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (w[i] < '0' || w[i] > '9') return false;
    return true;
}

// "rsa=1024" splits into "rsa" and "1024"; a word without "=" is all name, with an empty value.
// The number is quoted, not compared with 2048.
std::string WeaknessText(std::string_view word) {
    const std::size_t eq = word.find('=');
    const std::string_view name = word.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
    if ((name == "rsa" || name == "dsa") && AllDigits(value))
        return (name == "rsa" ? "RSA key of " : "DSA key of ") + std::string(value) +
               " bits: under 2048 bits is weak today";
    if (word == "v3") return "a PGP 2.x key (version 3): MD5 fingerprint and self-signature, IDEA";
    if (word == "selfsig=md5") return "its only self-signatures use MD5";
    if (word == "selfsig=sha1") return "its only self-signatures use SHA-1";
    if (word == "expired") return "it has expired";
    if (name == "expired" && IsDate(value)) return "expired on " + std::string(value);
    return std::string(word);
}

}  // namespace

std::vector<std::string> WeaknessTexts(const std::string& words) {
    std::vector<std::string> texts;
    std::string_view rest = words;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        // The last word needs its own case: npos + 1 wraps to 0, so substr would hand back the
        // same rest and the loop would not end.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!word.empty()) texts.push_back(WeaknessText(word));
    }
    return texts;
}

std::string WeakKeySentence(const std::string& words) {
    const std::vector<std::string> texts = WeaknessTexts(words);
    if (texts.empty()) return {};
    std::string out = "Weak key: ";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "; " : "") + texts[i];
    return out + ".";
}

std::string WeaknessOfKey(const KeyLists& l, const std::string& keyid) {
    if (keyid.empty()) return {};
    const std::size_t n = std::min(l.listEntries.size(), l.listWeak.size());
    // A row without weaknesses is passed over, so when two entries share an identifier the first
    // weak one answers.
    for (std::size_t i = 0; i < n; ++i)
        if (!l.listWeak[i].empty() && KeyIdOfEntry(l.listEntries[i]) == keyid) return l.listWeak[i];
    return {};
}

bool CurrentUserKeyIsWeak(const KeyLists& l) {
    if (CurrentUserKeyId(l).empty() || l.comboCurrent < 0) return false;
    const auto i = static_cast<std::size_t>(l.comboCurrent);
    return i < l.comboWeak.size() && !l.comboWeak[i].empty();
}

std::string UserChoice(const KeyTables& t, const KeyLists& l) {
    // Going through the table means that an identifier is stored only if a secret key has it.
    return LookupKeyId(t.seckeys, CurrentUserKeyId(l));
}

std::string DropRecipients(const KeyTables& t, const KeyLists& l) {
    std::string out;
    // With no public keys the first size is 0, so a selected placeholder adds nothing. Two
    // selected rows give, say, " 0x12AB34 0x56CD78", each with its leading space.
    size_t n = std::min({t.pubkeys.size(), l.listEntries.size(), l.listSelected.size()});
    for (size_t i = 0; i < n; ++i)
        if (l.listSelected[i]) out.append(" 0x").append(KeyIdOfEntry(l.listEntries[i]));
    return out;
}

std::string CurrentRecipientKeyId(const KeyLists& l) {
    return IdOfCurrent(l.listEntries, l.listCurrent, kNoPublicKeys);
}

std::string CurrentUserKeyId(const KeyLists& l) {
    return IdOfCurrent(l.comboEntries, l.comboCurrent, kNoSecretKeys);
}

std::string LookupKeyId(const std::vector<KeyRecord>& keys, const std::string& id) {
    if (id.empty()) return {};
    for (const KeyRecord& r : keys)
        if (r.keyid == id) return id;
    return {};
}

}  // namespace vurd
