// Key details: which key, which signatures, and the resize rule.
#include "keys/key_details.h"

#include <gtest/gtest.h>

#include "keys/listing.h"

namespace vurd {
namespace {

const char kListing[] =
    "Type bits/keyID   Date       User ID\n"
    "pub  1024/AAAAAA 1994/05/01  First Key\n"
    "sig!      CCCCCC             Carol\n"
    "pub   512/BBBBBB 1994/05/01  Bob One\n"
    "          Key fingerprint =  B1 B2 B3\n"
    "                             Bob Two\n"
    "                             Bob Three\n"
    "sig!      ZZZZZZ             Zed\n"
    "sig!      111111             One\n"
    "sig?      MMMMMM             Mid\n"
    "pub  2048/DDDDDD 1994/05/01  No Signatures\n"
    "pub  2048/AAAAAA 1994/05/01  Second AAAAAA\n"
    "          Key fingerprint =  A2\n"
    "sig!      EEEEEE             Eve\n";

TEST(KeyDetails, WhichKeyAndWhichSignatures) {
    KeyTables t;
    ParsePublicListingBytes(kListing, t);
    struct Case {
        std::string selkeyid, fingerprint, userids;
        std::vector<std::string> siglist;
    } cases[] = {
        {"BBBBBB",
         "B1 B2 B3",
         "Bob One\r\n\tBob Two\r\n\tBob Three",
         {"111111 One", "MMMMMM Mid", "ZZZZZZ Zed"}},
        {"DDDDDD", "", "No Signatures", {"(no sigmatures on this key)"}},
        // The later of two keys with one identifier; the signatures of both.
        {"AAAAAA", "A2", "Second AAAAAA", {"CCCCCC Carol", "EEEEEE Eve"}},
        // An identifier that names no key any more shows record 0.
        {"999999", "", "First Key", {"CCCCCC Carol", "EEEEEE Eve"}},
        {"", "", "", {"(no sigmatures on this key)"}},
    };
    for (const Case& c : cases) {
        KeyDetailsContent d = BuildKeyDetails(t, c.selkeyid);
        EXPECT_EQ(d.fingerprint, c.fingerprint) << c.selkeyid;
        EXPECT_EQ(d.userids, c.userids) << c.selkeyid;
        EXPECT_EQ(d.siglist, c.siglist) << c.selkeyid;
    }
    KeyTables none;
    KeyDetailsContent d = BuildKeyDetails(none, "AAAAAA");
    EXPECT_EQ(d.userids, "");
    EXPECT_EQ(d.siglist, std::vector<std::string>{"(no sigmatures on this key)"});
}

TEST(KeyDetails, ResizeRule) {
    KeyDetailsLayout small = LayoutKeyDetails(3000, 1000);
    EXPECT_EQ(small.width, 6315);
    EXPECT_EQ(small.height, 4785);
    EXPECT_EQ(small.label3Width, 5655);
    EXPECT_EQ(small.siglistHeight, 1785);
    KeyDetailsLayout big = LayoutKeyDetails(9000, 7000);
    EXPECT_EQ(big.label3Width, 8340);
    EXPECT_EQ(big.siglistWidth, 8340);
    EXPECT_EQ(big.siglistHeight, 4000);
    EXPECT_EQ(big.label3Height, 1455);
    EXPECT_EQ(big.lineRight, 9000);
    EXPECT_EQ(big.siglistTop, 2400);
}

// The labels take the room their texts need; whatever the fingerprint adds in height moves the
// key data, the line and the signatures down and raises the smallest size by as much.
TEST(KeyDetails, LabelsTakeTheRoomTheirTextsNeed) {
    struct Case {
        const char* what;
        int label1Width, label1Height;
        int lines;  // lines of 240 twips the fingerprint needs at the drawn width; one fewer when widened
        int label2Left, label2Width, label2Height, shift;
    } cases[] = {
        {"fits as drawn", 1000, 150, 2, 1560, 2295, 495, 0},
        {"a wider label pushes the fingerprint right", 1500, 195, 2, 1800, 2055, 495, 0},
        {"three lines fit in two when widened", 1000, 195, 3, 1560, 2940, 495, 0},
        {"four lines grow downwards", 1000, 195, 4, 1560, 2940, 720, 225},
    };
    for (const Case& c : cases) {
        KeyDetailsTextNeeds needs;
        needs.label1Width = c.label1Width;
        needs.label1Height = c.label1Height;
        needs.label2HeightFor = [&](int width) { return (width > 2295 ? c.lines - 1 : c.lines) * 240; };
        KeyDetailsLayout l = LayoutKeyDetails(3000, 1000, needs);
        EXPECT_EQ(l.label1Width, std::max(1260, c.label1Width)) << c.what;
        EXPECT_LE(l.label1Left + l.label1Width, l.label2Left) << c.what;
        EXPECT_EQ(l.label1Height, std::max(195, c.label1Height)) << c.what;
        EXPECT_EQ(l.label2Left, c.label2Left) << c.what;
        EXPECT_EQ(l.label2Width, c.label2Width) << c.what;
        EXPECT_EQ(l.label2Height, c.label2Height) << c.what;
        EXPECT_LE(l.label2Left + l.label2Width, 4560) << c.what;  // clear of the OK button
        EXPECT_EQ(l.label3Top, 720 + c.shift) << c.what;
        EXPECT_EQ(l.lineTop, 2280 + c.shift) << c.what;
        EXPECT_EQ(l.siglistTop, 2400 + c.shift) << c.what;
        EXPECT_EQ(l.minHeight, 4785 + c.shift) << c.what;
        EXPECT_EQ(l.height, 4785 + c.shift) << c.what;
        EXPECT_EQ(l.siglistHeight, 1785) << c.what;
    }
}

// The weaknesses are those of the key the dialog shows (the first key for an unknown identifier), taken
// from its List1 entry; without the lists, none.
TEST(KeyDetails, TheShownKeysWeaknesses) {
    KeyTables t;
    ParsePublicListingBytes(kListing, t);
    KeyLists l;
    FillKeyLists(t, l);
    l.listWeak = {"rsa=1024", "rsa=512,selfsig=md5", "", "expired"};
    EXPECT_EQ(BuildKeyDetails(t, "BBBBBB", &l).weaknesses,
              (std::vector<std::string>{"RSA key of 512 bits: under 2048 bits is weak today",
                                        "its only self-signatures use MD5"}));
    EXPECT_EQ(BuildKeyDetails(t, "CCCCCC", &l).weaknesses,
              (std::vector<std::string>{"RSA key of 1024 bits: under 2048 bits is weak today"}))
        << "an unknown key identifier shows the first key";
    EXPECT_TRUE(BuildKeyDetails(t, "DDDDDD", &l).weaknesses.empty());
    EXPECT_TRUE(BuildKeyDetails(t, "BBBBBB").weaknesses.empty());
    EXPECT_TRUE(BuildKeyDetails(t, "", &l).weaknesses.empty());
    EXPECT_EQ(WeaknessLines({"a", "b"}), "Weak today:\n\u2022 a\n\u2022 b");
    EXPECT_EQ(WeaknessLines({}), "");
}

// The weaknesses stand under the fingerprint across the dialog and push the user IDs, the line and
// the signatures down by their height and one gap; the minimum height grows by as much.
TEST(KeyDetails, WeaknessesTakeTheirRoomUnderTheFingerprint) {
    for (int lines : {1, 3}) {
        KeyDetailsTextNeeds needs;
        int askedWidth = 0;
        needs.weakHeightFor = [&](int width) {
            askedWidth = width;
            return lines * 240;
        };
        const KeyDetailsLayout l = LayoutKeyDetails(7000, 1000, needs);
        const int shift = lines * 240 + 105;
        EXPECT_EQ(askedWidth, 7000 - 660);
        EXPECT_EQ(l.weakTop, 720);
        EXPECT_EQ(l.weakWidth, 7000 - 660);
        EXPECT_EQ(l.weakHeight, lines * 240);
        EXPECT_EQ(l.label3Top, 720 + shift);
        EXPECT_EQ(l.lineTop, 2280 + shift);
        EXPECT_EQ(l.siglistTop, 2400 + shift);
        EXPECT_EQ(l.minHeight, 4785 + shift);
        EXPECT_EQ(l.siglistHeight, 1785);
    }
    EXPECT_EQ(LayoutKeyDetails(7000, 1000).weakHeight, 0);
}

}  // namespace
}  // namespace vurd
