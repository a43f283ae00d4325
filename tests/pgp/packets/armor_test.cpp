#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/packets/armor.h"

using namespace vurd::pgp;

TEST(PgpArmor, SplitAndJoinRoundTrip) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pgp-armor-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string in = (dir / "in.asc").string(), parts = (dir / "parts.asc").string(),
                joined = (dir / "j.asc").string();
    {
        std::ofstream f(in);
        f << "-----BEGIN PGP MESSAGE-----\n\n";
        for (int i = 0; i < 25; ++i) f << "line" << i << "\n";
        f << "=abcd\n-----END PGP MESSAGE-----\n";
    }
    ASSERT_EQ(SplitArmor(in, parts, 10), "");
    std::ifstream p(parts);
    std::string all((std::istreambuf_iterator<char>(p)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.rfind("-----BEGIN PGP MESSAGE, PART 01/03-----\n\nline0\n", 0), 0u);
    EXPECT_NE(all.find("line9\n-----END PGP MESSAGE, PART 01/03-----\n-----BEGIN PGP MESSAGE, PART "
                       "02/03-----\n\nline10\n"),
              std::string::npos);
    EXPECT_NE(all.find("=abcd\n-----END PGP MESSAGE, PART 03/03-----\n"), std::string::npos);
    EXPECT_TRUE(IsMultiPart(parts));
    EXPECT_FALSE(IsMultiPart(in));
    ASSERT_EQ(JoinArmor(parts, joined), "");
    std::ifstream a(in), b(joined);
    const std::string original((std::istreambuf_iterator<char>(a)), {});
    EXPECT_EQ(original, std::string((std::istreambuf_iterator<char>(b)), {}));
    // The parts as saved from mail: a header and words before the first part, text between the parts.
    // Before a single-part armor they do not make it multi-part; binary data is never looked into.
    struct Case {
        std::string text;
        bool multiPart;
    } cases[] = {
        {"From: sam@example.org\nSubject: the letter\n\nHere it is:\n" + all, true},
        {"Here it is:\n" + original, false},
        {std::string("\x85\x01\x0c\x03\0\n", 6) + all, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        const std::string mail = (dir / "mail.txt").string();
        std::ofstream(mail, std::ios::binary) << c.text;
        EXPECT_EQ(IsMultiPart(mail), c.multiPart);
        if (!c.multiPart) continue;
        ASSERT_EQ(JoinArmor(mail, joined), "");
        std::ifstream j(joined);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(j)), {}), original);
    }
    // A missing last part is reported, not joined.
    std::string cut = all.substr(0, all.find("-----BEGIN PGP MESSAGE, PART 03/03"));
    std::ofstream((dir / "cut.asc").string()) << cut;
    EXPECT_NE(JoinArmor((dir / "cut.asc").string(), joined), "");
    // No split when the body fits or when the count is 0.
    ASSERT_EQ(SplitArmor(in, parts, 0), "");
    EXPECT_FALSE(IsMultiPart(parts));
    fs::remove_all(dir);
}

// One armored block decoded: header lines passed over, lines ends of either kind, the checksum compared
// when present; a clear-signed message's text is passed over to its signature block.
TEST(PgpArmor, DecodeOneBlock) {
    const std::string bytes("\x01\x02\x03\x04\x05", 5);
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"checksum",
         "-----BEGIN PGP MESSAGE-----\nVersion: x\n\nAQID\nBAU=\n=HNqR\n-----END PGP MESSAGE-----\n", true},
        {"line ends CR LF, no checksum",
         "-----BEGIN PGP SIGNATURE-----\r\n\r\nAQIDBAU=\r\n-----END PGP SIGNATURE-----\r\n", true},
        {"clear-signed",
         "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n- -----BEGIN PGP x\ntext\n"
         "-----BEGIN PGP SIGNATURE-----\n\nAQIDBAU=\n=HNqR\n-----END PGP SIGNATURE-----\n",
         true},
        {"wrong checksum", "-----BEGIN PGP MESSAGE-----\n\nAQIDBAU=\n=HNqS\n-----END PGP MESSAGE-----\n",
         false},
        {"no END line", "-----BEGIN PGP MESSAGE-----\n\nAQIDBAU=\n=HNqR\n", false},
        {"not radix-64", "-----BEGIN PGP MESSAGE-----\n\nAQ*DBAU=\n-----END PGP MESSAGE-----\n", false},
        {"no armor", "AQIDBAU=\n", false},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(DecodeArmor(c.text, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, bytes) << c.what;
        }
    }
}
