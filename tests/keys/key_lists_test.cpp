// Key lists: filling, the enabling rule, the stored user choice and the drop recipients.
#include "keys/key_lists.h"

#include <gtest/gtest.h>

#include "keys/listing.h"

namespace vurd {
namespace {

// The entry is made by FormatEntry, which pads the bits to four digits: Rec("111111", "Ann", 512)
// gets "0512 111111 1994/05/01 Ann". The padding makes sorting by text agree with sorting by size.
KeyRecord Rec(const std::string& id, const std::string& uid, int16_t bits = 1024) {
    KeyRecord r;
    r.bits = bits;
    r.keyid = id;
    r.date = "1994/05/01";
    r.userid = uid;
    r.entry = FormatEntry(bits, id, r.date, uid);
    return r;
}

// Secret keys in an order that differs from their sorted order; the user owns 222222.
KeyTables Tables() {
    KeyTables t;
    t.seckeys = {Rec("222222", "Zed", 2048), Rec("111111", "Ann", 512)};
    // 222222 is in both rings, so row 1 of the public list is the user's own key as long as
    // secdefault is 0.
    t.pubkeys = {Rec("333333", "Carol"), Rec("222222", "Zed", 2048), Rec("444444", "Dan"),
                 Rec("555555", "Eve")};
    return t;
}

// secdefault counts in the order of seckeys, not in that of the sorted combo box. With 0 the
// default is 222222, which stands at combo position 1; with 1 it is 111111 at position 0.
// FillKeyLists has to translate the one into the other.
TEST(FillKeyLists, ComboSortedWithDefaultCurrentListUnselected) {
    KeyTables t = Tables();
    KeyLists l;
    l.selkeyid = "444444";
    for (size_t def : {0u, 1u}) {
        t.secdefault = def;
        FillKeyLists(t, l);
        ASSERT_EQ(l.comboEntries.size(), 2u);
        EXPECT_EQ(l.comboEntries[0], t.seckeys[1].entry);  // "0512 ..." sorts before "2048 ..."
        EXPECT_EQ(CurrentUserKeyId(l), t.seckeys[def].keyid);
    }
    EXPECT_EQ(l.listEntries.size(), 4u);
    // The public list keeps the ring's order. Sorted by text, the 2048-bit entry would come last
    // instead of second.
    EXPECT_EQ(l.listEntries[1], t.pubkeys[1].entry);
    EXPECT_EQ(l.listCurrent, -1);
    EXPECT_EQ(l.listSelected, std::vector<char>(4, 0));
    EXPECT_EQ(l.selkeyid, "444444");  // kept over a refill
}

// A placeholder is a row like any other and can be current and selected, but it names no key.
// Every function that turns a row into a key ID must answer with an empty string for it.
TEST(FillKeyLists, PlaceholdersForEmptyRings) {
    KeyTables t;
    KeyLists l;
    FillKeyLists(t, l);
    EXPECT_EQ(l.comboEntries, std::vector<std::string>{"(No secret keys found)"});
    EXPECT_EQ(l.comboCurrent, 0);
    EXPECT_EQ(l.listEntries, std::vector<std::string>{"(No public keys found)"});
    EXPECT_EQ(CurrentUserKeyId(l), "");
    // Sets by hand what a click on the placeholder row would leave behind.
    l.listCurrent = 0;
    l.listSelected[0] = 1;
    EXPECT_EQ(CurrentRecipientKeyId(l), "");
    EXPECT_EQ(UserChoice(t, l), "");
    EXPECT_EQ(DropRecipients(t, l), "");
}

// Choosing an entry and storing it brings the same entry back as current after a new parse.
TEST(UserChoice, RoundTripsThroughTheListing) {
    const std::string listing =
        "Type bits/keyID   Date       User ID\n"
        "sec  2048/222222 1994/05/01  Zed\n"
        "sec   512/111111 1994/05/01  Ann\n";
    // The listing has 222222 first and the combo box has 111111 first, so a stored position would
    // bring back the wrong key. What goes round is the key ID: pick 0 stores "111111", and the
    // second parse makes that key the default again.
    for (int pick : {0, 1}) {
        KeyTables t;
        KeyLists l;
        ParseSecretListingBytes(listing, "", t);
        FillKeyLists(t, l);
        l.comboCurrent = pick;
        std::string user = UserChoice(t, l);
        EXPECT_EQ(user, KeyIdOfEntry(l.comboEntries[static_cast<size_t>(pick)]));
        ParseSecretListingBytes(listing, user, t);
        FillKeyLists(t, l);
        EXPECT_EQ(l.comboCurrent, pick);
    }
}

// One flag for each group of commands that the rule switches together.
struct Enabled {
    bool signEtc, edu, edt, ext, chkRemsig;
};
// Checks that the members of each group agree, then lets one of them stand for the group.
Enabled Summary(const KeyCommandStates& s) {
    EXPECT_EQ(s.key_sig, s.key_rem);
    EXPECT_EQ(s.key_sig, s.key_rev);
    EXPECT_EQ(s.key_sig, s.key_view);
    EXPECT_EQ(s.key_chk, s.key_remsig);
    return {s.key_sig, s.key_edu, s.key_edt, s.key_ext, s.key_chk};
}

// Signing and its group need exactly one selected entry, and only then does selkeyid change. Of
// the two edit commands, key_edu goes with the user's own key and key_edt with another's.
// Extracting needs at least one selected entry, and checking needs none.
TEST(EnablingRule, SummaryTable) {
    struct Case {
        const char* name;
        std::vector<char> selected;
        int current;
        Enabled want;
        std::string selkeyid;
    } cases[] = {
        {"none", {0, 0, 0, 0}, 2, {false, false, false, false, true}, "start"},
        {"one, the user's own key", {0, 1, 0, 0}, 1, {true, true, false, true, true}, "222222"},
        {"one, another key", {0, 0, 1, 0}, 2, {true, false, true, true, true}, "444444"},
        {"two", {1, 0, 1, 0}, 2, {false, false, false, true, true}, "start"},
        {"all", {1, 1, 1, 1}, 0, {false, false, false, true, true}, "start"},
        // The current entry names the key even when another entry holds the one selection.
        {"current entry not the selected one", {1, 0, 0, 0}, 1, {true, true, false, true, true}, "222222"},
    };
    for (const Case& c : cases) {
        KeyTables t = Tables();
        KeyLists l;
        FillKeyLists(t, l);  // user entry: secdefault 0, key 222222
        // "start" is no key ID, so it shows whether the rule left selkeyid alone.
        l.selkeyid = "start";
        l.listSelected = c.selected;
        l.listCurrent = c.current;
        KeyCommandStates s;
        // Starts from the opposite of the wanted signEtc, so a rule that failed to write key_sig
        // would be caught.
        s.key_sig = s.key_edu = s.key_edt = s.key_ext = s.key_chk = s.key_remsig = !c.want.signEtc;
        ApplyEnablingRule(t, l, s);
        Enabled got = Summary(s);
        EXPECT_EQ(got.signEtc, c.want.signEtc) << c.name;
        EXPECT_EQ(got.edu, c.want.edu) << c.name;
        EXPECT_EQ(got.edt, c.want.edt) << c.name;
        EXPECT_EQ(got.ext, c.want.ext) << c.name;
        EXPECT_EQ(got.chkRemsig, c.want.chkRemsig) << c.name;
        EXPECT_EQ(l.selkeyid, c.selkeyid) << c.name;
    }
}

// One empty ring, secret or public, is enough to disable the commands.
TEST(EnablingRule, EmptyRingDisablesAllButExtractUntilKeysReturn) {
    for (bool emptySecret : {true, false}) {
        KeyTables t = Tables();
        (emptySecret ? t.seckeys : t.pubkeys).clear();
        KeyLists l;
        FillKeyLists(t, l);
        // Both values are tried because the rule must leave key_ext as it found it.
        for (bool ext : {true, false}) {
            KeyCommandStates s;
            s.key_ext = ext;
            ApplyEnablingRule(t, l, s);
            EXPECT_FALSE(s.key_sig || s.key_edu || s.key_edt || s.key_rem || s.key_rev || s.key_view ||
                         s.key_remsig || s.key_chk);
            EXPECT_EQ(s.key_ext, ext);
            KeyCommandStates start;
            DisableForEmptyRings(t, start);
            EXPECT_FALSE(start.key_chk || start.key_view || start.key_remsig);
            EXPECT_TRUE(start.key_ext);

            // The ring holds keys again: the next mouse release enables checking again.
            KeyTables full = Tables();
            // The same states go on from the disabled round, so key_chk and key_remsig are false
            // here and the rule has to turn them on itself.
            FillKeyLists(full, l);
            ApplyEnablingRule(full, l, s);
            EXPECT_TRUE(s.key_chk && s.key_remsig);
            // Puts the lists back to the empty ring for the next value of ext.
            FillKeyLists(t, l);
        }
    }
    KeyCommandStates s;
    DisableForEmptyRings(Tables(), s);
    EXPECT_TRUE(s.key_sig && s.key_chk && s.key_view && s.key_edu && s.key_edt);
}

// Only the selection flags count: listCurrent is still -1 here. Rows 0, 2 and 3 are named, each
// with a space in front, the first one included.
TEST(DropRecipients, SelectedEntriesInListOrder) {
    KeyTables t = Tables();
    KeyLists l;
    FillKeyLists(t, l);
    EXPECT_EQ(DropRecipients(t, l), "");
    l.listSelected = {1, 0, 1, 1};
    EXPECT_EQ(DropRecipients(t, l), " 0x333333 0x444444 0x555555");
}

TEST(KeyIds, CurrentEntriesAndLookup) {
    KeyTables t = Tables();
    KeyLists l;
    FillKeyLists(t, l);
    EXPECT_EQ(CurrentRecipientKeyId(l), "");
    l.listCurrent = 3;
    EXPECT_EQ(CurrentRecipientKeyId(l), "555555");
    // Four entries end at row 3, so 4 is one past the end and must give an empty string, as -1
    // does.
    l.listCurrent = 4;
    EXPECT_EQ(CurrentRecipientKeyId(l), "");
    l.comboCurrent = -1;
    EXPECT_EQ(CurrentUserKeyId(l), "");
    EXPECT_EQ(LookupKeyId(t.pubkeys, "444444"), "444444");
    // 444444 is only in the public ring, so looking it up among the secret keys finds nothing.
    EXPECT_EQ(LookupKeyId(t.seckeys, "444444"), "");
    EXPECT_EQ(LookupKeyId(t.seckeys, ""), "");
}

// Each of pgp's weakness words in words; several in their order; a word not known here, or a known
// one with a malformed value, as it stands.
TEST(Weakness, EachKindInWords) {
    const struct {
        std::string words;
        std::vector<std::string> texts;
    } cases[] = {
        {"rsa=1024", {"RSA key of 1024 bits: under 2048 bits is weak today"}},
        {"dsa=768", {"DSA key of 768 bits: under 2048 bits is weak today"}},
        {"v3", {"a PGP 2.x key (version 3): MD5 fingerprint and self-signature, IDEA"}},
        {"selfsig=md5", {"its only self-signatures use MD5"}},
        {"selfsig=sha1", {"its only self-signatures use SHA-1"}},
        {"expired", {"it has expired"}},
        {"expired=2020-01-31", {"expired on 2020-01-31"}},
        {"v3,rsa=512,expired",
         {"a PGP 2.x key (version 3): MD5 fingerprint and self-signature, IDEA",
          "RSA key of 512 bits: under 2048 bits is weak today", "it has expired"}},
        {"rsa=big,selfsig=crc,,ecc=200", {"rsa=big", "selfsig=crc", "ecc=200"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(WeaknessTexts(c.words), c.texts) << c.words;
    EXPECT_EQ(WeakKeySentence("rsa=1024,selfsig=sha1"),
              "Weak key: RSA key of 1024 bits: under 2048 bits is weak today; its only self-signatures use "
              "SHA-1.");
    EXPECT_EQ(WeakKeySentence(""), "");
}

// Move to a New Key is enabled only when Combo1's current entry is a key marked weak; the placeholder
// and an entry beyond the marks are not weak. A key's weakness is found by its List1 entry.
TEST(Weakness, EnablingRuleAndLookupByKey) {
    KeyTables t = Tables();
    KeyLists l;
    FillKeyLists(t, l);  // Combo1: 111111 (Ann), 222222 (Zed)
    const struct {
        const char* what;
        std::vector<std::string> comboWeak;
        int current;
        bool enabled;
    } cases[] = {
        {"no marks", {}, 0, false},
        {"the other key is weak", {"", "rsa=1024"}, 0, false},
        {"the current key is weak", {"", "rsa=1024"}, 1, true},
        {"nothing current", {"v3", "v3"}, -1, false},
        {"marks shorter than the list", {"v3"}, 1, false},
    };
    for (const auto& c : cases) {
        l.comboWeak = c.comboWeak;
        l.comboCurrent = c.current;
        EXPECT_EQ(CurrentUserKeyIsWeak(l), c.enabled) << c.what;
    }
    FillKeyLists(KeyTables{}, l);
    l.comboWeak = {"v3"};
    EXPECT_FALSE(CurrentUserKeyIsWeak(l)) << "the placeholder";

    FillKeyLists(t, l);
    EXPECT_TRUE(l.listWeak.empty() && l.comboWeak.empty());
    l.listWeak = {"", "v3", "rsa=512"};
    EXPECT_EQ(WeaknessOfKey(l, "222222"), "v3");
    EXPECT_EQ(WeaknessOfKey(l, "444444"), "rsa=512");
    EXPECT_EQ(WeaknessOfKey(l, "333333"), "");
    EXPECT_EQ(WeaknessOfKey(l, "555555"), "") << "beyond the marks";
    EXPECT_EQ(WeaknessOfKey(l, ""), "");
}

// A revoked key has its own look and says so first; a key that only cannot receive is greyed with
// its reason; notes follow on lines of their own; entries beyond the marks have none; a refill
// clears every mark.
TEST(EntryMarks, LookAndTipOfEachEntry) {
    KeyLists l;
    l.listEntries = {"1024 AAAAAA a", "1024 BBBBBB b", "1024 CCCCCC c", "1024 DDDDDD d", "1024 EEEEEE e"};
    l.listCannotReceive = {"", "it has expired", "it is revoked", ""};
    l.listNotes.resize(4);
    l.listNotes[2].revoked = true;
    l.listNotes[2].notes = {"weak: a 1024-bit key"};
    l.listNotes[3].notes = {"weak: made with SHA-1", "weak: a 1024-bit key"};
    struct Case {
        std::size_t row;
        EntryLook look;
        std::string tip;
    };
    const std::vector<Case> cases = {
        {0, EntryLook::kPlain, ""},
        {1, EntryLook::kCannotReceive, "Cannot receive encrypted messages: it has expired."},
        {2, EntryLook::kRevoked,
         "revoked: its owner has withdrawn this key; it cannot receive encrypted messages.\n"
         "weak: a 1024-bit key"},
        {3, EntryLook::kPlain, "weak: made with SHA-1\nweak: a 1024-bit key"},
        {4, EntryLook::kPlain, ""},
        {9, EntryLook::kPlain, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookOfEntry(l, c.row), c.look) << c.row;
        EXPECT_EQ(EntryTip(l, c.row), c.tip) << c.row;
    }
    FillKeyLists(KeyTables{}, l);
    EXPECT_TRUE(l.listNotes.empty());
    EXPECT_EQ(LookOfEntry(l, 2), EntryLook::kPlain);
}

// One's own revoked key is marked in the user list as well, found by its key ID; the user list's
// order is its own.
TEST(EntryMarks, AnOwnRevokedKeyIsMarkedInTheUserList) {
    KeyLists l;
    l.comboEntries = {"1024 BBBBBB b", "1024 CCCCCC c", "(No secret keys found)"};
    l.listEntries = {"1024 AAAAAA a", "1024 CCCCCC c", "1024 BBBBBB b"};
    l.listCannotReceive = {"", "it is revoked", "it has expired"};
    l.listNotes.resize(3);
    l.listNotes[1].revoked = true;
    EXPECT_EQ(LookOfUserEntry(l, 0), EntryLook::kPlain) << "expired: the user list says nothing";
    EXPECT_EQ(UserEntryTip(l, 0), "");
    EXPECT_EQ(LookOfUserEntry(l, 1), EntryLook::kRevoked);
    EXPECT_EQ(UserEntryTip(l, 1), EntryTip(l, 1));
    EXPECT_EQ(LookOfUserEntry(l, 2), EntryLook::kPlain);
    EXPECT_EQ(LookOfUserEntry(l, 7), EntryLook::kPlain);
}

}  // namespace
}  // namespace vurd
