// The two key lists of the main window as plain state, and the rules that work on them: filling
// them from the key tables, the enabling rule of the key commands, the stored user choice and the
// drop recipients.
//
// `Combo1` (user list) holds the secret keys sorted by text with exactly one current entry;
// `List1` (recipient list) holds the public keys in listing order with a multiple selection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "keys/key_tables.h"

namespace vurd {

inline constexpr const char kNoSecretKeys[] = "(No secret keys found)";
inline constexpr const char kNoPublicKeys[] = "(No public keys found)";

// What the recipient list says about an entry beside its text.
struct EntryNotes {
    bool revoked = false;  // its owner withdrew the key
    // Further words for its tool tip and accessible description, one line each, in order (what
    // makes it weak, say).
    std::vector<std::string> notes;
};

struct KeyLists {
    std::vector<std::string> comboEntries;  // sorted by text
    int comboCurrent = -1;
    std::vector<std::string> listEntries;  // listing order
    int listCurrent = -1;                  // the entry with the focus; need not be selected
    std::vector<char> listSelected;        // one flag per listEntries element
    // Why an entry's key cannot receive an encrypted message ("it has expired"), empty when it can;
    // one per listEntries element, or fewer (the missing ones can receive).
    std::vector<std::string> listCannotReceive;
    // The weaknesses the listing reported for an entry's key, as pgp's comma-separated words
    // ("rsa=1024,selfsig=sha1"), empty for a key that is not weak; one per entry of listEntries and
    // of comboEntries, or fewer (the missing ones are not weak).
    std::vector<std::string> listWeak, comboWeak;
    // One per listEntries element, or fewer (the missing ones have none).
    std::vector<EntryNotes> listNotes;
    std::string selkeyid;  // key of the single selected recipient, for the details
};

// Enabled states of the key commands that the enabling rule sets (Generate and Add are always on).
struct KeyCommandStates {
    bool key_sig = true, key_remsig = true, key_chk = true, key_view = true, key_ext = true, key_edu = true,
         key_edt = true, key_rem = true, key_rev = true;
};

// Refills both lists from the tables. Combo1: the secret key entries sorted by text (or the
// placeholder), current the entry of seckeys[secdefault], found by its key identifier. List1: the
// public key entries in listing order (or the placeholder), nothing selected, nothing current.
// selkeyid keeps its value.
void FillKeyLists(const KeyTables& t, KeyLists& l);

// The rule run on each mouse release over List1; may set l.selkeyid.
void ApplyEnablingRule(const KeyTables& t, KeyLists& l, KeyCommandStates& s);

// Start-up: with either ring empty, the eight commands that need keys on both sides are disabled.
void DisableForEmptyRings(const KeyTables& t, KeyCommandStates& s);

// The value to store as the setting `user`: the keyid of the current user entry's secret key,
// empty when the placeholder (or nothing) is current.
std::string UserChoice(const KeyTables& t, const KeyLists& l);

// The value to store as `DefaultTo`: " 0x" + key identifier for each selected public key entry,
// in list order; empty when none is selected.
std::string DropRecipients(const KeyTables& t, const KeyLists& l);

// Key identifier (characters 6 to 11) of the current recipient entry / current user entry;
// empty when no entry is current or the placeholder is.
std::string CurrentRecipientKeyId(const KeyLists& l);
std::string CurrentUserKeyId(const KeyLists& l);

// Each weakness of pgp's comma-separated words in words for the user: "RSA key of 1024 bits: under
// 2048 bits is weak today", "a PGP 2.x key (version 3): MD5 fingerprint and self-signature, IDEA",
// "its only self-signatures use SHA-1", "expired on 2020-01-31" (or "it has expired" without a
// date); a word not known here as it stands. Empty words are skipped.
std::vector<std::string> WeaknessTexts(const std::string& words);

// "Weak key: " and the texts joined by "; ", ended by "."; empty when there are none.
std::string WeakKeySentence(const std::string& words);

// The reported weaknesses of the key with this identifier, from the entries of List1 (empty when
// it is not weak or not listed).
std::string WeaknessOfKey(const KeyLists& l, const std::string& keyid);

// Move to a New Key is for an own key that is weak: Combo1's current entry, with its weaknesses.
bool CurrentUserKeyIsWeak(const KeyLists& l);
// How a recipient entry is drawn beside its text, which stays as the listing made it: plain, as a key
// that cannot receive (greyed), or as a revoked key (greyed and struck out).
enum class EntryLook { kPlain, kCannotReceive, kRevoked };
EntryLook LookOfEntry(const KeyLists& l, std::size_t row);

// The entry's tool tip, also its accessible description: "revoked: ..." for a revoked key, else
// "Cannot receive encrypted messages: REASON." when it cannot receive, then each of its notes, one
// line each. Empty when there is nothing to say.
std::string EntryTip(const KeyLists& l, std::size_t row);

// The same for the user list's entry `row`: revoked (with the recipient entry's tip) when the
// recipient list marks the same key revoked, else plain, with its weakness as the tip when it is weak.
EntryLook LookOfUserEntry(const KeyLists& l, std::size_t row);
std::string UserEntryTip(const KeyLists& l, std::size_t row);

// `id` when a record of `keys` has that keyid, else empty.
std::string LookupKeyId(const std::vector<KeyRecord>& keys, const std::string& id);

}  // namespace vurd
