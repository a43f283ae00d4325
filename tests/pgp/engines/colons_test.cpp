#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/listing/listing.h"

using namespace vurd::pgp;

TEST(PgpColons, ParsesFastListing) {
    std::string text =
        "pub::255:22:4C0741CFEDE14CD2:1797909826::::::scESCD:::::ed25519:::0:\n"
        "fpr:::::::::51F5ACE11C1BEA2CAC337D1F4C0741CFEDE14CD2:\n"
        "uid:u::::1797909826::1AF5::Dan \\x3a D <d@x>::::::::::0:\n"
        "sig:::22:4C0741CFEDE14CD2:1797909826:::::13x::51F5:::8:\n"
        "sub::255:18:50181CC1E9FB4011:1797909828::::::e:::::cv25519::\n"
        "fpr:::::::::21A9BEF314F5551E612859FB50181CC1E9FB4011:\n"
        "sig:::22:4C0741CFEDE14CD2:1797909828:::::18x::51F5:::8:\n";
    auto keys = ParseColons(text, 0);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].bits, 255);
    EXPECT_TRUE(keys[0].disabled);
    EXPECT_EQ(keys[0].fingerprint, "51F5ACE11C1BEA2CAC337D1F4C0741CFEDE14CD2");
    EXPECT_EQ(keys[0].userIds, std::vector<std::string>{"Dan : D <d@x>"});
    EXPECT_EQ(keys[0].sigs.size(), 1u);  // the subkey binding is no certification
}

// User IDs come escaped from gpg ("\\xHH") and from gpg1 (also C's "\\n", "\\r", ... and "\\\\"): one form
// after unescaping, so that the listing shows a line feed as "?" whichever program listed the key.
// What a refresh compares: the subkeys' fingerprints, the validity as listed, and every signature
// line of the key but its own revocation before the user IDs (a subkey binding and a user ID's
// revocation count; a photo ID's certification too).
TEST(PgpColons, SignatureLinesAndSubkeyFingerprints) {
    std::string text =
        "pub:r:255:22:98C771E768A3369D:1798240695:1893456000::-:::sc::::::23::0:\n"
        "fpr:::::::::513B16BD814764E32A7C05A098C771E768A3369D:\n"
        "rev:::22:98C771E768A3369D:1798300000::::Alice:20x::::::\n"
        "uid:r::::1798240695::X::Alice <alice@example.org>::::::::::0:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:13x::::::\n"
        "rev:::22:98C771E768A3369D:1798300000::::Alice:30x::::::\n"
        "uat:-::::1798240695::Z::1 100::::::::::0:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:13x::::::\n"
        "sub:-:255:18:AAAA:1798240695::::::e::::::23:\n"
        "fpr:::::::::1111111111111111111111111111111111111111:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:18x::::::\n"
        "sub:-:255:18:BBBB:1798240695::::::e::::::23:\n";
    auto keys = ParseColons(text, 0);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].validity, "r");
    EXPECT_EQ(keys[0].signatureLines, 4u);
    EXPECT_EQ(keys[0].sigs.size(), 1u);  // the certifications of user IDs alone
    ASSERT_EQ(keys[0].subkeys.size(), 2u);
    EXPECT_EQ(keys[0].subkeys[0].fingerprint, "1111111111111111111111111111111111111111");
    EXPECT_EQ(keys[0].subkeys[1].fingerprint, "");
}

TEST(PgpColons, UserIdEscapesOfGpgAndGpg1) {
    struct Case {
        const char* field;
        std::string uid;
    };
    const std::vector<Case> cases = {
        {"A\\x0aB", "A\nB"},
        {"A\\nB", "A\nB"},
        {"A\\rB\\fC\\vD\\bE", "A\rB\fC\vD\bE"},
        {"A\\0B", std::string("A\0B", 3)},
        {"A\\\\nB", "A\\nB"},
        {"A\\x5cnB", "A\\nB"},
        {"A\\x3a B", "A: B"},
        {"trailing \\", "trailing \\"},
        {"A\\qB", "A\\qB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(Unescape(c.field), c.uid);
    }
    EXPECT_EQ(Printable(Unescape("Eve\\nGood signature")), "Eve?Good signature");
    EXPECT_EQ(Printable(Unescape("Eve\\x0aGood signature")), "Eve?Good signature");
}

// The listing is parsed while gpg writes it: any cut into pieces gives the keys of the whole text,
// also when a piece ends inside a line or inside a key of several lines.
TEST(PgpColons, PiecesGiveTheKeysOfTheWhole) {
    std::string text = "tru::1:1797909826:0:3:1:5\n";
    for (int i = 0; i < 2500; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016X", i);
        text += std::string(i % 7 == 0 ? "sec" : "pub") + "::255:22:" + id +
                ":1797909826::::::scESC:::::ed25519:::0:\n";
        text += "fpr:::::::::" + std::string(24, 'A') + id + ":\n";
        text += "uid:u::::1797909826::1AF5::User " + std::to_string(i) + " \\x3a pub: <u@x>::::::::::0:\n";
        for (int k = 0; k < i % 4; ++k)
            text += "sig:::22:" + std::string(id) + ":1797909826:::::13x::51F5:::8:\n";
    }
    const std::vector<Key> whole = ParseColons(text, 0);
    ASSERT_EQ(whole.size(), 2500u);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{100000}, text.size()}) {
        ColonStream stream(0);
        EXPECT_TRUE(stream.empty());
        for (size_t at = 0; at < text.size(); at += piece)
            stream.Feed(text.data() + at, std::min(piece, text.size() - at));
        EXPECT_FALSE(stream.empty());
        std::vector<Key> got = stream.Finish();
        ASSERT_EQ(got.size(), whole.size()) << piece;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fingerprint, whole[i].fingerprint) << piece << " " << i;
            EXPECT_EQ(got[i].secret, whole[i].secret) << piece << " " << i;
            EXPECT_EQ(got[i].userIds, whole[i].userIds) << piece << " " << i;
            ASSERT_EQ(got[i].sigs.size(), whole[i].sigs.size()) << piece << " " << i;
        }
    }
    EXPECT_TRUE(ColonStream(0).Finish().empty());
}
