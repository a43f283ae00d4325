// PGP 2.x packets without gpg: MD5, the keys of a ring file, the public part of a secret key.
#include <gtest/gtest.h>

#include <string>

#include "pgp/listing/listing.h"
#include "pgp/packets/hashes.h"
#include "pgp/packets/key_blocks.h"

using namespace vurd::pgp;

namespace {

std::string Hex(const std::array<uint8_t, 16>& d) {
    return HexUpper(d.data(), d.size());
}
std::string Mpi(const std::string& bytes) {
    int bits = static_cast<int>(bytes.size()) * 8;
    for (unsigned char top = static_cast<unsigned char>(bytes[0]); !(top & 0x80); top <<= 1) --bits;
    return std::string{char(bits >> 8), char(bits & 0xff)} + bytes;
}
// An old-format packet with a two-byte length.
std::string Packet(int tag, const std::string& body) {
    return std::string{char(0x80 | (tag << 2) | 1), char(body.size() >> 8), char(body.size() & 0xff)} + body;
}
const std::string kN = std::string("\xC1\x02\x03\x04\x05\x06\x07\x08\x11\x22\x33\x44\x55\x66\x77\x88", 16);
const std::string kE = "\x11";
std::string V3Body() {
    return std::string("\x03\x2F\xAF\x08\x00\x00\x00\x01", 8) + Mpi(kN) + Mpi(kE);
}

TEST(Md5, KnownDigests) {
    // RFC 1321's test suite, including inputs across the 55/56/64-byte padding edges.
    struct {
        std::string in, md5;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
        {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
        {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(Md5(c.in)), c.md5) << c.in.size();
}

TEST(V3Keys, ScanFindsIdsFingerprintsAndOrder) {
    std::string v3 =
        Packet(6, V3Body()) + Packet(13, "Old <o@example.org>") + Packet(12, std::string(2, '\0'));
    std::string v4body = std::string("\x04\x2F\xAF\x08\x00\x01", 6) + Mpi(kN) + Mpi(kE);
    std::string ring =
        v3 + Packet(6, v4body) + Packet(13, "New") + Packet(5, V3Body() + std::string(3, '\0'));
    bool complete = false;
    auto keys = ScanKeys(ring, &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].version, 3);
    EXPECT_FALSE(keys[0].secret);
    EXPECT_EQ(keys[0].keyId, "1122334455667788");  // the low 64 bits of n
    EXPECT_EQ(keys[0].fingerprint, Hex(Md5(kN + kE)));
    EXPECT_EQ(keys[0].userId, "Old <o@example.org>");
    EXPECT_EQ(keys[1].version, 4);
    EXPECT_EQ(keys[1].fingerprint.size(), 40u);
    EXPECT_EQ(keys[1].userId, "New");
    EXPECT_TRUE(keys[2].secret);
    EXPECT_EQ(keys[2].keyId, keys[0].keyId);

    // Damaged data: every truncation is read up to the damage, never past it.
    for (size_t n = 0; n < ring.size(); ++n) {
        bool whole = true;
        auto part = ScanKeys(std::string_view(ring).substr(0, n), &whole);
        EXPECT_LE(part.size(), keys.size());
        if (n > 0 && n < Packet(6, V3Body()).size()) {
            EXPECT_FALSE(whole) << n;  // inside the first packet
        }
    }
    // An MPI longer than its packet gives no ID rather than reading past it.
    std::string bad = std::string("\x03\x2F\xAF\x08\x00\x00\x00\x01\x08\x00", 10) + "short";
    auto b = ScanKeys(Packet(6, bad));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(b[0].keyId.empty());
    EXPECT_FALSE(IsKeybox(ring));
}

TEST(V3Keys, PublicPartAndSelection) {
    std::string secret = Packet(5, V3Body() + std::string("\x00\x00\x01\x01\x00\x00", 6)) +
                         Packet(12, "\x00") + Packet(13, "Old") + Packet(2, "sig");
    std::string pub = PublicPartOf(secret);
    EXPECT_EQ(pub, Packet(6, V3Body()) + Packet(13, "Old") + Packet(2, "sig"));
    // Only the wanted kind and key IDs, trust packets dropped; a version-4 key is never taken.
    std::string v4 =
        Packet(6, std::string("\x04\x2F\xAF\x08\x00\x01", 6) + Mpi(kN) + Mpi(kE)) + Packet(13, "New");
    std::string mixed = v4 + secret + Packet(6, V3Body()) + Packet(13, "Old");
    EXPECT_EQ(OnlyV3Keys(mixed, false), Packet(6, V3Body()) + Packet(13, "Old"));
    EXPECT_EQ(OnlyV3Keys(mixed, true, {"1122334455667788"}),
              Packet(5, V3Body() + std::string("\x00\x00\x01\x01\x00\x00", 6)) + Packet(13, "Old") +
                  Packet(2, "sig"));
    EXPECT_EQ(OnlyV3Keys(mixed, true, {"0000000000000000"}), "");
}

TEST(V3Keys, FingerprintForms) {
    EXPECT_EQ(FormatV3Fingerprint("112233445566778899AABBCCDDEEFF00"),
              "11 22 33 44 55 66 77 88  99 AA BB CC DD EE FF 00");
    // The listing picks the form by the fingerprint's length.
    EXPECT_EQ(FormatFingerprint("112233445566778899AABBCCDDEEFF00"),
              "11 22 33 44 55 66 77 88  99 AA BB CC DD EE FF 00");
    EXPECT_EQ(FormatFingerprint("0123456789ABCDEF0123456789ABCDEF01234567"),
              "0123 4567 89AB CDEF 0123  4567 89AB CDEF 0123 4567");
}

}  // namespace

namespace {

TEST(V3Keys, MergeKeepsPgp2KeysWhereTheyWere) {
    auto v4 = [](char id, const std::string& uid) {
        return Packet(6,
                      std::string("\x04\x2F\xAF\x08", 4) + id + std::string("\x01", 1) + Mpi(kN) + Mpi(kE)) +
               Packet(13, uid);
    };
    std::string a = v4('a', "A"), b = v4('b', "B"), c = v4('c', "C"),
                v3 = Packet(6, V3Body()) + Packet(13, "Old");
    std::string before = v3 + a + b;
    // gpg dropped the PGP 2.x key, changed A (a new trust packet), removed B and added C.
    std::string a2 = a + Packet(12, std::string(2, '\0'));
    EXPECT_EQ(MergeAroundV3(before, a2 + c), v3 + a2 + c);
    // Nothing dropped: gpg's result stands as it is.
    EXPECT_EQ(MergeAroundV3(before, v3 + a2), v3 + a2);
    EXPECT_EQ(MergeAroundV3(a + v3, ""), v3);
}

}  // namespace
