/*
 * Feeds ParseRawRing broken input and then a small hand-built ring, whose parts are read back from
 * ring.keys: the fingerprint, the user ID count and the certification's class, time and issuer.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/packets/ring_file.h"

using namespace vurd::pgp;

TEST(PgpRawRing, GarbageIsRefusedAndKeysAreRead) {
    RawRing ring;
    std::string bad[] = {"", std::string("\x99\x01", 2), std::string(40, '\xff'), "hello"};
    for (const auto& b : bad) {
        ring.data = b;
        // A refusal may be a false result or a success without keys.
        EXPECT_FALSE(ParseRawRing(ring) && !ring.keys.empty()) << b.size();
    }
    // A version 4 key packet, a user ID and a certification by another key (old and new headers).
    std::string key = std::string("\x04\x30\x00\x00\x00\x16", 6) + std::string(10, 'k');
    std::string uid = "Alice";
    // The hashed area has 6 bytes, with the creation time 0x00000100, thus "256"; the unhashed
    // area has 10, with the issuer, whose letters A to H are 41 to 48 in hex.
    std::string sig = std::string("\x04\x10\x16\x08\x00\x06", 6) +
                      std::string("\x05\x02\x00\x00\x01\x00", 6) + std::string("\x00\x0a\x09\x10", 4) +
                      "ABCDEFGH" + "xx";
    ring.data = std::string("\x99\x00", 2) + char(key.size()) + key + char(0xC0 | 13) + char(uid.size()) +
                uid + char(0xC0 | 2) + char(sig.size()) + sig;
    ASSERT_TRUE(ParseRawRing(ring));
    ASSERT_EQ(ring.keys.size(), 1u);
    const RawKey& k = ring.keys[0];
    EXPECT_EQ(k.fingerprint.size(), 40u);
    ASSERT_EQ(k.sigs.size(), 1u);
    EXPECT_EQ(k.sigs[0].sigClass, 0x10);
    EXPECT_EQ(k.sigs[0].created, "256");
    EXPECT_EQ(k.sigs[0].issuer, "4142434445464748");
    EXPECT_EQ(k.uids.size(), 1u);
}
