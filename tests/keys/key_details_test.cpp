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

}  // namespace
}  // namespace vurd
