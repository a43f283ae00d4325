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

namespace {

std::string Be32(size_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}
// One key: a version 4 key packet, a user ID and a certification (old and new packet headers).
std::string OneKey(char seed) {
    std::string key = std::string("\x04\x30\x00\x00\x00\x16", 6) + std::string(10, seed);
    std::string uid = std::string("User ") + seed;
    std::string sig = std::string("\x04\x10\x16\x08\x00\x06", 6) +
                      std::string("\x05\x02\x00\x00\x01\x00", 6) + std::string("\x00\x0a\x09\x10", 4) +
                      "ABCDEFGH" + "xx";
    return std::string("\x99\x00", 2) + char(key.size()) + key + char(0xC0 | 13) + char(uid.size()) + uid +
           char(0xC0 | 2) + char(sig.size()) + sig;
}
// A keybox: the header blob, then one OpenPGP blob per key (length, type 2, the key block's offset
// and length inside the blob, the key block, a checksum's room).
std::string Keybox(const std::vector<std::string>& keys) {
    std::string out = Be32(32) + std::string("\x01\x01\x00\x00", 4) + "KBXf" + std::string(20, '\0');
    for (const auto& k : keys) {
        size_t len = 16 + k.size() + 20;
        out += Be32(len) + std::string("\x02\x01\x00\x00", 4) + Be32(16) + Be32(k.size()) + k +
               std::string(20, 'c');
    }
    return out;
}

}  // namespace

// The check of a whole ring before it is changed decides as the full reading does: for a keybox and for
// a packet ring, whole, cut short at every length, and with blob fields made wrong.
TEST(PgpRawRing, WholeRingCheckAgreesWithTheFullReading) {
    char tmpl[] = "/tmp/pgp-ring-check-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/ring";
    auto agree = [&](const std::string& data, const std::string& what) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
        RawRing full;
        bool read = ReadRawRing(file, full);
        EXPECT_EQ(RingReadsWhole(file), read) << what;
        return read;
    };
    const std::string keybox = Keybox({OneKey('a'), OneKey('b'), OneKey('c')});
    const std::string packets = OneKey('a') + OneKey('b') + OneKey('c');
    EXPECT_TRUE(agree(keybox, "keybox"));
    EXPECT_TRUE(agree(packets, "packet ring"));
    size_t refusedCuts = 0;
    for (const std::string* whole : {&keybox, &packets})
        for (size_t n = 1; n < whole->size(); ++n)
            refusedCuts += !agree(whole->substr(0, n), "cut to " + std::to_string(n));
    EXPECT_GT(refusedCuts, keybox.size() / 2);
    const size_t blob = 32;  // the first key's blob
    struct Change {
        size_t at;
        std::string bytes;
        bool readable;
    } changes[] = {
        {blob, Be32(8), false},              // a blob shorter than its own fields
        {blob, Be32(keybox.size()), false},  // a blob longer than the file
        {blob + 4, "\x07", false},           // an unknown blob type
        {blob + 4, "\x03", true},            // an X.509 blob is passed over
        {blob + 8, Be32(4096), false},       // the key block's offset beyond the blob
        {blob + 16, "\x88", false},          // no key packet first in the key block
        {0, Be32(8), false},                 // a header blob too short
    };
    for (const auto& c : changes) {
        std::string changed = keybox;
        changed.replace(c.at, c.bytes.size(), c.bytes);
        EXPECT_EQ(agree(changed, "changed at " + std::to_string(c.at)), c.readable) << c.at;
    }
    // A blob larger than the pieces the file is read in (an X.509 one, passed over), then the keys.
    const std::string big = std::string(keybox, 0, 32) + Be32(16 + 300000) +
                            std::string("\x03\x01\x00\x00", 4) + Be32(0) + Be32(0) +
                            std::string(300000, 'x') + keybox.substr(32);
    EXPECT_TRUE(agree(big, "a large blob"));
    EXPECT_FALSE(agree(big.substr(0, big.size() - 1), "a large blob, cut"));
    EXPECT_FALSE(RingReadsWhole(std::string(tmpl) + "/missing"));
    std::filesystem::remove_all(tmpl);
}
