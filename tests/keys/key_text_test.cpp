#include "keys/key_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "keys/listing.h"

namespace vurd {
namespace {

// Texts on both sides of every change of form: empty, inline (up to seven bytes), a small heap
// block, and one too long for the short size field.
TEST(KeyText, HoldsEveryLengthAndComparesLikeAString) {
    const std::vector<std::string> texts = {"",
                                            "A",
                                            "1A2B3C",
                                            "1A2B3C4",
                                            "1A2B3C4D",
                                            std::string("nul\0inside", 10),
                                            std::string(65534, 'x'),
                                            std::string(65535, 'y'),
                                            std::string(70000, 'z') + "\r\n\tend"};
    for (const std::string& s : texts) {
        KeyText t(s);
        EXPECT_EQ(t.size(), s.size());
        EXPECT_EQ(t.empty(), s.empty());
        EXPECT_EQ(t.str(), s);
        EXPECT_TRUE(t == s);
        EXPECT_TRUE(s == t);
        EXPECT_FALSE(t == s + "!");
        KeyText copy = t, moved = std::move(copy);
        EXPECT_EQ(moved, t);
        EXPECT_TRUE(copy.empty());  // what a move leaves behind
        std::string converted = t;
        EXPECT_EQ(converted, s);
        EXPECT_EQ(" 0x" + t, " 0x" + s);
        EXPECT_EQ(t + "!", s + "!");
    }
    std::ostringstream out;
    out << KeyText("Alice <a@b>");
    EXPECT_EQ(out.str(), "Alice <a@b>");
}

TEST(KeyText, CopiesShareOneBlockAndChangeAlone) {
    KeyText a("Bench 0-1 <b0-1@example.org>");
    KeyText b = a;
    EXPECT_TRUE(b.sharesWith(a));
    b.append({"\r\n\t", "Second <s@x>"});
    EXPECT_FALSE(b.sharesWith(a));
    EXPECT_EQ(a, "Bench 0-1 <b0-1@example.org>");
    EXPECT_EQ(b, "Bench 0-1 <b0-1@example.org>\r\n\tSecond <s@x>");
    a = a;  // itself
    EXPECT_EQ(a, "Bench 0-1 <b0-1@example.org>");
    a = a.view().substr(6);  // a part of its own block
    EXPECT_EQ(a, "0-1 <b0-1@example.org>");
    KeyText small("ABC");
    small = small.view().substr(1);
    EXPECT_EQ(small, "BC");
    small.append({"D", "EFGHIJ", "K"});
    EXPECT_EQ(small, "BCDEFGHIJK");
    small.clear();
    EXPECT_TRUE(small.empty());
}

// More copies than the count of one block holds: the later ones get blocks of their own, and
// every copy keeps its text while the others go.
TEST(KeyText, CopiesBeyondTheCountOfOneBlock) {
    const std::string text = "Signer of many keys <ca@example.org>";
    std::vector<KeyText> copies;
    copies.reserve(70000);
    KeyText first(text);
    for (int i = 0; i < 70000; ++i) copies.push_back(first);
    EXPECT_TRUE(copies.front().sharesWith(first));
    EXPECT_FALSE(copies.back().sharesWith(first));
    copies.erase(copies.begin(), copies.begin() + 40000);
    first.clear();
    for (const KeyText& c : copies) ASSERT_EQ(c, text);
}

// The signer's user ID of a signature line is the text of the signing key's user ID: the parser
// keeps one block for both, and a continuation line gives the signature a block of its own.
TEST(KeyText, ListingSharesRecurringTexts) {
    KeyTables t;
    ParsePublicListingBytes(
        "Type bits/keyID   Date       User ID\n"
        "pub   255/4FDBD5 2026/12/25  Bench 0-0 <b0-0@example.org>\n"
        "sig!      4FDBD5             Bench 0-0 <b0-0@example.org>\n"
        "pub   255/7BD54E 2026/12/25  Bench 0-1 <b0-1@example.org>\n"
        "sig!      4FDBD5             Bench 0-0 <b0-0@example.org>\n"
        "sig!      7BD54E             Bench 0-1 <b0-1@example.org>\n"
        "                             Bench Second <b0-1b@example.org>\n",
        t);
    ASSERT_EQ(t.pubkeys.size(), 2u);
    ASSERT_EQ(t.sigs.size(), 3u);
    EXPECT_TRUE(t.sigs[0].userid.sharesWith(t.pubkeys[0].userid));
    EXPECT_TRUE(t.sigs[1].userid.sharesWith(t.pubkeys[0].userid));
    EXPECT_TRUE(t.pubkeys[1].date.sharesWith(t.pubkeys[0].date));
    EXPECT_FALSE(t.sigs[2].userid.sharesWith(t.pubkeys[1].userid));
    EXPECT_EQ(t.pubkeys[1].userid, "Bench 0-1 <b0-1@example.org>");
    EXPECT_EQ(t.sigs[2].userid, "Bench 0-1 <b0-1@example.org>\r\n\tBench Second <b0-1b@example.org>");
    EXPECT_EQ(t.pubkeys[1].entry, "0255 7BD54E 2026/12/25 Bench 0-1 <b0-1@example.org>");
}

}  // namespace
}  // namespace vurd
