/*
 * Pins down the text of a key listing and the matching of search patterns against a key. Keys come
 * from MakeKey, so size, date and fingerprint are fixed and the expected text can be written out
 * literally. One test compares a whole listing and then single columns of a key line. The others
 * cover patterns, and the column shift caused by long key sizes.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "make_key.h"
#include "pgp/listing/listing.h"

using namespace vurd::pgp;

TEST(PgpListing, ColumnsByteForByte) {
    std::vector<Key> keys;
    keys.push_back(MakeKey("00000000ABCDEF12", {"Alice <a@x>", "Alice Work <w@x>"}));
    // The escape byte in this user ID must come out as "?", both in the key's own line and where
    // the key is named as a signer.
    keys.push_back(MakeKey("1111111122334455", {"Bob\x1b[31m <b@x>"}, 255));
    keys[1].revoked = true;
    keys[1].sigs.push_back({"00000000ABCDEF12", "1", "10x", '!', 0});
    // No key here has this ID, so the good mark "!" is listed as "?" with the unknown-signer text.
    keys[1].sigs.push_back({"99999999DEAD00", "1", "10x", '!', 0});
    keys[1].sigs.push_back({"1111111122334455", "1", "13x", '-', 0});
    // Pointers are taken only after the last push_back, since growing the vector would move the
    // keys.
    std::vector<const Key*> all = {&keys[0], &keys[1]};
    std::string text = FormatListing(all, keys, ListingOptions{true, true});
    std::string expected =
        "Type bits/keyID   Date       User ID\n"
        "pub  1024/CDEF12 1995/12/31  Alice <a@x>\n"
        "                             Alice Work <w@x>\n"
        "          Key fingerprint =  0123 4567 89AB CDEF 0123  4567 0000 0000 ABCD EF12\n"
        "pub   255/334455 1995/12/31  Bob?[31m <b@x>\n"
        "                             *** KEY REVOKED ***\n"
        "          Key fingerprint =  0123 4567 89AB CDEF 0123  4567 1111 1111 2233 4455\n"
        "sig!      CDEF12             Alice <a@x>\n"
        "sig?      DEAD00             (Unknown signer, can't be checked)\n"
        "sig-      334455             Bob?[31m <b@x>\n";
    EXPECT_EQ(text, expected);
    // Column checks the window relies on (1-based columns).
    std::string keyLine = KeyLine(keys[0]);
    EXPECT_EQ(keyLine.substr(0, 3), "pub");
    EXPECT_EQ(keyLine.substr(5, 4), "1024");
    EXPECT_EQ(keyLine[9], '/');
    EXPECT_EQ(keyLine.substr(10, 6), "CDEF12");
    EXPECT_EQ(keyLine.substr(17, 10), "1995/12/31");
    EXPECT_EQ(keyLine.substr(29), "Alice <a@x>");
    // Without checking, the mark after "sig" is a blank, so the later columns stay put.
    std::string unchecked = FormatListing(all, keys, ListingOptions{true, false});
    EXPECT_NE(unchecked.find("\nsig       CDEF12             Alice <a@x>\n"), std::string::npos);
    std::string secret = FormatListing(all, keys, ListingOptions{false, false});
    EXPECT_EQ(secret.find("sig"), std::string::npos);
}

TEST(PgpListing, Matching) {
    Key k = MakeKey("00000000ABCDEF12", {"Alice <a@x>", "Work Id"});
    // Blank patterns match every key, case is ignored, and "0x" takes the last six or eight digits
    // of the ID.
    for (std::string p : {"", " ", "  ", "alice", "WORK", "0xCDEF12", "0xabcdef12", "<a@x>"})
        EXPECT_TRUE(KeyMatches(k, p)) << p;
    // "Alice  " fails because its two trailing blanks count, and the user ID has only one there.
    for (std::string p : {"bob", "0x123456", "Alice  "}) EXPECT_FALSE(KeyMatches(k, p)) << p;
}

TEST(PgpListing, FiveDigitSizesMoveTheRestOneColumnRight) {
    // The window reads digits in columns 6-10 with a "/" in column 11 as a five-digit size and
    // takes every later field one column further right.
    struct Case {
        int bits;
        std::string head;
    } cases[] = {{1024, "pub  1024/CDEF12 1995/12/31  A"},
                 {9999, "pub  9999/CDEF12 1995/12/31  A"},
                 {10000, "pub  10000/CDEF12 1995/12/31  A"},
                 {16384, "pub  16384/CDEF12 1995/12/31  A"},
                 {255, "pub   255/CDEF12 1995/12/31  A"}};
    for (const auto& c : cases) {
        std::string line = KeyLine(MakeKey("00000000ABCDEF12", {"A"}, c.bits));
        EXPECT_EQ(line, c.head) << c.bits;
        // For 10000 the slash moves from index 9 to 10 and the user ID from 29 to 30; 255 is
        // padded to four places, so nothing moves.
        size_t off = c.bits > 9999 ? 1 : 0;
        EXPECT_EQ(line[9 + off], '/') << c.bits;
        EXPECT_EQ(line.substr(10 + off, 6), "CDEF12");
        EXPECT_EQ(line.substr(17 + off, 10), "1995/12/31");
        EXPECT_EQ(line.substr(29 + off), "A");
    }
}
