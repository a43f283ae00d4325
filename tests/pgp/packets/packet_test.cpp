// The one packet header reader and the one subpacket walker, at the edges of their length forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgp/packets/hashes.h"
#include "pgp/packets/key_file.h"
#include "pgp/packets/packet.h"

using namespace vurd::pgp;

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

}  // namespace

// Old and new headers of every length form; a header or body cut short is no packet.
TEST(PgpPacket, HeaderLengthForms) {
    struct Case {
        std::string header;
        size_t body;  // length the header gives
        int tag;
    } cases[] = {
        {Bytes({0x88, 5}), 5, 2},                          // old, one-byte length
        {Bytes({0x89, 0x01, 0x00}), 256, 2},               // old, two bytes
        {Bytes({0x8a, 0, 0, 0x01, 0x00}), 256, 2},         // old, four bytes
        {Bytes({0xcd, 191}), 191, 13},                     // new, one byte at its top
        {Bytes({0xcd, 192, 0}), 192, 13},                  // new, two bytes at their bottom
        {Bytes({0xcd, 223, 255}), 8383, 13},               // new, two bytes at their top
        {Bytes({0xcd, 255, 0, 0, 0x20, 0xc0}), 8384, 13},  // new, five bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string whole = c.header + std::string(c.body, 'x');
        Packet p;
        ASSERT_TRUE(NextPacket(whole, 0, p));
        EXPECT_EQ(p.tag, c.tag);
        EXPECT_EQ(p.body, c.header.size());
        EXPECT_EQ(p.end, whole.size());
        EXPECT_EQ(PacketBody(whole, c.tag).size(), c.body);
        EXPECT_TRUE(PacketBody(whole, c.tag + 1).empty());
        EXPECT_FALSE(NextPacket(whole.substr(0, whole.size() - 1), 0, p));  // body one byte short
        EXPECT_FALSE(NextPacket(c.header.substr(0, c.header.size() - 1), 0, p));
    }
    Packet p;
    EXPECT_FALSE(NextPacket(Bytes({0x8b, 1, 'x'}), 0, p));    // old, indeterminate length
    EXPECT_FALSE(NextPacket(Bytes({0xcd, 224, 'x'}), 0, p));  // new, partial length
    EXPECT_FALSE(NextPacket(Bytes({0x4d, 1, 'x'}), 0, p));    // no packet bit
    EXPECT_EQ(TagOfFirstByte(0x99), 6);
    EXPECT_EQ(TagOfFirstByte(0xc6), 6);
    EXPECT_EQ(TagOfFirstByte(0x19), -1);
}

// The header reader tells the three length kinds apart; a partial length gives its first chunk.
TEST(PgpPacket, HeaderLengthKinds) {
    struct Case {
        std::string data;
        LengthKind kind;
        size_t body, length;
    } cases[] = {
        {Bytes({0xcb, 2, 'a', 'b'}), LengthKind::kFull, 2, 2},
        {Bytes({0xcb, 0xe1, 'a', 'b', 1, 'c'}), LengthKind::kPartial, 2, 2},  // 2^1, then one byte
        {Bytes({0xaf, 'a', 'b', 'c'}), LengthKind::kIndeterminate, 1, 3},     // old, to the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        PacketHeader h;
        ASSERT_TRUE(ReadPacketHeader(c.data, 0, h));
        EXPECT_EQ(h.tag, 11);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.body, c.body);
        EXPECT_EQ(h.length, c.length);
    }
    PacketHeader h;
    EXPECT_FALSE(ReadPacketHeader(Bytes({0xcb, 0xe2, 'a'}), 0, h));  // first chunk past the end
}

// Flattening a key file: a compressed packet with a partial body is unpacked; any other packet with
// a partial body is refused; what comes before the first key is a block of its own, and a key block
// runs to the next key.
TEST(PgpPacket, FlattenAndSplitKeyBlocks) {
    std::string trust = Bytes({0xb0, 1, 0}), key = Bytes({0x99, 0, 1, 4}), uid = Bytes({0xb4, 1, 'u'});
    std::string stored = std::string(1, '\0') + key + uid;  // "uncompressed" compression
    std::string compressed = Bytes({0xc8, 0xe2}) + stored.substr(0, 4) +
                             std::string(1, char(stored.size() - 4)) + stored.substr(4);
    std::string flat, why;
    ASSERT_TRUE(FlattenPackets(trust + compressed + key, flat, why)) << why;
    EXPECT_EQ(flat, trust + key + uid + key);
    EXPECT_EQ(SplitKeyBlocks(flat), (std::vector<std::string>{trust, key + uid, key}));
    EXPECT_EQ(SplitKeyBlocks(key + uid + Bytes({0x99, 0, 9})), (std::vector<std::string>{key + uid}));
    EXPECT_FALSE(FlattenPackets(Bytes({0xcd, 0xe0, 'u', 0}), flat, why));
    EXPECT_EQ(why, "packet with partial length");
}

// A subpacket area: each length form, and the areas that are refused (an empty subpacket, a length
// past the end, a length form cut off at the end); the walk stops where the caller says.
TEST(PgpPacket, SubpacketWalk) {
    auto walk = [](const std::string& area, std::vector<int>* types, int stopAt = -1) {
        return WalkSubpackets(area, [&](int type, bool critical, std::string_view v) {
            types->push_back(critical ? -type : type);
            (void)v;
            return type != stopAt;
        });
    };
    std::string big(300, 'v');
    // One-byte length (creation time); 301 bytes (type + 300) in the two-byte form,
    // ((192 - 192) << 8) + 109 + 192; two bytes in the five-byte form.
    std::string area = Bytes({5, 2, 0, 0, 1, 0}) + Bytes({192, 301 - 192, 0x80 | 20}) + big +
                       Bytes({255, 0, 0, 0, 2, 16, 'k'});
    std::vector<int> types;
    EXPECT_TRUE(walk(area, &types));
    EXPECT_EQ(types, (std::vector<int>{2, -20, 16}));
    types.clear();
    EXPECT_FALSE(walk(area, &types, 20));  // stopped by the caller
    EXPECT_EQ(types, (std::vector<int>{2, -20}));
    for (const std::string& bad : {Bytes({0}), Bytes({3, 2, 0}), Bytes({192}), Bytes({255, 0, 0, 0}),
                                   Bytes({2, 16, 'k', 255, 0, 0, 0, 9, 16})}) {
        types.clear();
        EXPECT_FALSE(walk(bad, &types)) << bad.size();
    }
    types.clear();
    EXPECT_TRUE(walk("", &types));
    EXPECT_TRUE(types.empty());
}

// The issuer of a signature: version 3 from its fixed field, version 4 from the issuer subpacket or the
// issuer fingerprint, in the hashed or the unhashed area.
TEST(PgpPacket, SignatureIssuer) {
    auto sig = [](const std::string& hashed, const std::string& unhashed) {
        std::string body = Bytes({4, 0x10, 22, 10}) + Bytes({0, static_cast<int>(hashed.size())}) + hashed +
                           Bytes({0, static_cast<int>(unhashed.size())}) + unhashed + "xx";
        return Bytes({0xc2, static_cast<int>(body.size())}) + body;
    };
    auto issuer = [](const std::string& packet) {
        Packet p;
        return NextPacket(packet, 0, p) ? SigIssuer(packet, p) : std::string("no packet");
    };
    std::string id = "ABCDEFGH", fpr = std::string(12, 'z') + id;
    EXPECT_EQ(issuer(sig(Bytes({5, 2, 0, 0, 0, 1}), Bytes({9, 16}) + id)), "4142434445464748");
    EXPECT_EQ(issuer(sig(Bytes({22, 33, 4}) + fpr, "")), "4142434445464748");
    EXPECT_EQ(issuer(sig(Bytes({5, 2, 0, 0, 0, 1}), "")), "");
    EXPECT_EQ(issuer(sig(Bytes({0}), Bytes({9, 16}) + id)), "");  // a damaged hashed area
    std::string v3 = Bytes({3, 5, 0x10, 0, 0, 0, 1}) + id + Bytes({1, 2, 0, 0});
    EXPECT_EQ(issuer(Bytes({0x88, static_cast<int>(v3.size())}) + v3), "4142434445464748");
}

// Fingerprints and key IDs: version 4 over 0x99, the length and the body (SHA-1); version 3 over the
// modulus and exponent (MD5) with the low 64 bits of the modulus as the ID.
TEST(PgpPacket, KeyIdentities) {
    std::string v4 = Bytes({4, 0x5f, 0, 0, 0, 22}) + std::string(10, 'k');
    Sha1 h;
    h.Update(Bytes({0x99, 0, static_cast<int>(v4.size())}));
    h.Update(v4);
    auto f = h.Final();
    KeyIdentity id = V4Identity(v4);
    EXPECT_EQ(id.fingerprint, HexUpper(f.data(), f.size()));
    EXPECT_EQ(id.keyId, id.fingerprint.substr(24));
    EXPECT_TRUE(V4Identity(std::string(1, '\x03') + v4.substr(1)).fingerprint.empty());
    EXPECT_TRUE(V4Identity(std::string(1, '\x04') + std::string(65535, 'k')).fingerprint.empty());

    std::string n = Bytes({0xc1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    std::string v3 = Bytes({3, 0x2f, 0xaf, 8, 0, 0, 0, 1, 0, 128}) + n + Bytes({0, 5, 0x11});
    KeyIdentity old = V3Identity(v3);
    auto md5 = Md5(n + "\x11");
    EXPECT_EQ(old.fingerprint, HexUpper(md5.data(), md5.size()));
    EXPECT_EQ(old.keyId, "1122334455667788");
    EXPECT_TRUE(V3Identity(v3.substr(0, v3.size() - 1)).keyId.empty());  // exponent cut short
    EXPECT_TRUE(V3Identity(v4).keyId.empty());
}
