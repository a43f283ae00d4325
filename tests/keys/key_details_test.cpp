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

}  // namespace
}  // namespace vurd
