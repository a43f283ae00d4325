/*
 * Checks what happens when the PGP directory is missing: the user is asked, and a yes creates the
 * directory with a link to the program and two empty rings. If the GnuPG home holds keys, a second
 * question offers to fill the rings through two jobs, and that home is then stored and handed to
 * later jobs. The helper functions behind this (finding the home, looking for keys in it, reading
 * fingerprints from a listing) are also tested alone. A fake host supplies the answers and records
 * questions and jobs, so no real gpg is needed.
 */
#include "operations/first_start.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/app_context.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

class FirstStartTest : public ::testing::Test {
  protected:
    testing::TempDir root;
    testing::FakeHost host;
    // Members are built in the order declared and ctx is built from host, so host has to stay
    // above it.
    AppContext ctx{host};
    void SetUp() override {
        ctx.paths = MakeWorkingPaths(root.file("home/.pgp"), root.path(), root.file("config/vurd/vurd.ini"));
        // Settings takes its file names from ctx.paths, so the paths must be set first. They lie
        // below the temporary root, away from the real home of whoever runs the tests.
        ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
        testing::WriteAll(root.file("pgp-program"), "#!/bin/sh\n");
    }
};

TEST_F(FirstStartTest, AcceptedOfferMakesThePrivateDirectoryWithTheLink) {
    host.yesNoAnswers = {true};
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_NE(host.questions[0].find(ctx.paths.PgpDir), std::string::npos);
    namespace fs = std::filesystem;
    // The mask keeps the nine permission bits and the comparison is exact, so one bit for group or
    // others fails the test. The rings below are held to read and write for the owner in the same
    // way.
    EXPECT_EQ(fs::status(ctx.paths.PgpDir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::read_symlink(ctx.paths.PgpDir + "/pgp"), root.file("pgp-program"));
    // Empty rings, so that the first listing shows empty lists rather than failing.
    for (const char* ring : {"/pubring.pgp", "/secring.pgp"}) {
        EXPECT_TRUE(fs::is_regular_file(ctx.paths.PgpDir + ring)) << ring;
        EXPECT_EQ(fs::file_size(ctx.paths.PgpDir + ring), 0u) << ring;
        EXPECT_EQ(fs::status(ctx.paths.PgpDir + ring).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << ring;
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(FirstStartTest, DeclinedOfferCreatesNothingAndIsNotRepeated) {
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_FALSE(testing::Exists(ctx.paths.PgpDir));
    // The directory is still absent here, so the missing second question can only come from the
    // refusal being remembered.
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    EXPECT_EQ(host.questions.size(), 1u);
}

// A keybox as gpg writes it: blobs of a 4-byte big-endian length (the whole blob) and a type.
std::string Blob(int type, std::size_t length) {
    std::string b(length, '\0');
    // The length goes in highest byte first, each cast keeping the low eight bits: 900 is 0x384,
    // so the four bytes are 00 00 03 84. The type is written at index 4, so length must be at
    // least 5.
    b[0] = static_cast<char>(length >> 24);
    b[1] = static_cast<char>(length >> 16);
    b[2] = static_cast<char>(length >> 8);
    b[3] = static_cast<char>(length);
    b[4] = static_cast<char>(type);
    return b;
}

TEST(GnupgHomeHoldsKeys, ReadsTheKeyboxAndTheLegacyRing) {
    struct Case {
        const char* what;
        std::string kbx;     // pubring.kbx, when not empty
        std::string legacy;  // pubring.gpg, when not empty
        bool holds;
    };
    const std::string header = Blob(1, 32);
    // The reader has to step from blob to blob by length: with a deleted block of 40 bytes behind
    // the 32-byte header, the key block starts at 72. A blob claiming 900 bytes with 100 present
    // does not count. A zero length would never move the reader on, so it ends there and the key
    // block behind it is not seen. That row gives its size explicitly because the literal contains
    // null bytes.
    const std::vector<Case> cases = {
        {"no rings at all", "", "", false},
        {"a keybox with its header only", header, "", false},
        {"a header and a key block", header + Blob(2, 900), "", true},
        {"a deleted key block only", header + Blob(0, 900), "", false},
        {"a deleted block before a key block", header + Blob(0, 40) + Blob(2, 60), "", true},
        {"a length beyond the file's end", header + Blob(2, 900).substr(0, 100), "", false},
        {"a zero length ends the reading", header + std::string("\0\0\0\0\2\0\0\0", 8) + Blob(2, 60), "",
         false},
        {"a legacy ring with keys", "", std::string("\x99\x01\x0d", 3), true},
    };
    for (const Case& c : cases) {
        // A new directory for each row, so a ring written for one case cannot satisfy the next.
        testing::TempDir home;
        if (!c.kbx.empty()) testing::WriteAll(home.file("pubring.kbx"), c.kbx);
        if (!c.legacy.empty()) testing::WriteAll(home.file("pubring.gpg"), c.legacy);
        EXPECT_EQ(GnupgHomeHoldsKeys(home.path()), c.holds) << c.what;
    }
    EXPECT_FALSE(GnupgHomeHoldsKeys("/nonexistent/gnupg"));
}

TEST(OwnKeyFingerprints, PrimaryKeysOnceAndOnlyHexadecimal) {
    // A fingerprint counts only when its fpr line belongs to a sec record, so the one after ssb
    // and the grp value are passed over. Lines may end in CR LF, and the repeated first key is
    // kept once, at its first place. The value later becomes part of a gpg command line, so text
    // such as --homedir /tmp/x is dropped, as is a line with too few fields.
    const std::string listing =
        "sec:u:255:22:AAAA1111BBBB2222:1700000000:::u:::scESC:::+:::ed25519:::0:\n"
        "fpr:::::::::0123456789ABCDEF0123456789ABCDEF01234567:\n"
        "grp:::::::::1111111111111111111111111111111111111111:\n"
        "uid:u::::1700000000::HASH::Una Owner <una@example.org>::::::::::0:\n"
        "ssb:u:255:18:CCCC3333DDDD4444:1700000000::::::e:::+:::cv25519::\n"
        "fpr:::::::::FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:\r\n"
        "sec:u:255:22:EEEE:1700000000:::u:::scESC:::+:::ed25519:::0:\r\n"
        "fpr:::::::::89ABCDEF89ABCDEF89ABCDEF89ABCDEF89ABCDEF:\r\n"
        "sec:u:255:22:AAAA1111BBBB2222:1700000000:::u:::scESC:::+:::ed25519:::0:\n"
        "fpr:::::::::0123456789ABCDEF0123456789ABCDEF01234567:\n"
        "sec:u:255:22:BAD:1700000000:::u:::scESC:::+:::ed25519:::0:\n"
        "fpr:::::::::--homedir /tmp/x:\n"
        "sec:u:255:22:SHORT:1700000000:::u:::scESC:::+:::ed25519:::0:\n"
        "fpr:::\n";
    EXPECT_EQ(OwnKeyFingerprints(listing),
              (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF01234567",
                                        "89ABCDEF89ABCDEF89ABCDEF89ABCDEF89ABCDEF"}));
    EXPECT_TRUE(OwnKeyFingerprints("").empty());
}

TEST(UsersGnupgHome, GnupgHomeOrTheDefaultBelowHome) {
    // The inner lambda copies the value, because it is used after env has returned and its
    // parameter is gone.
    auto env = [](std::string gnupghome) {
        return [gnupghome](const std::string& n) {
            return n == "GNUPGHOME" ? gnupghome : std::string("/home/u");
        };
    };
    EXPECT_EQ(UsersGnupgHome(env("")), "/home/u/.gnupg");
    EXPECT_EQ(UsersGnupgHome(env("/keys/home/")), "/keys/home");
}

// With keys in ~/.gnupg, an accepted offer asks a second time and fills the rings in two jobs:
// the first lists the own keys, the second exports from the home and imports with the PGP
// directory as gpg's home. The jobs then use ~/.gnupg as GNUPGHOME.
TEST_F(FirstStartTest, KeysInTheGnupgHomeAreOfferedForTheRings) {
    const std::string home = root.file("home/.gnupg");
    std::filesystem::create_directories(home);
    testing::WriteAll(home + "/pubring.kbx", Blob(1, 32) + Blob(2, 64));
    host.environment["HOME"] = root.file("home");
    host.environment["TEMP"] = root.path();
    ctx.paths.PubRingPath = ctx.paths.PgpDir + "/pubring.pgp";
    ctx.paths.SecRingPath = ctx.paths.PgpDir + "/secring.pgp";
    std::vector<std::string> batches;
    // The batch text is copied while the job runs, since both jobs use the same batch file.
    host.onJob = [&](const ConsoleCommand&) {
        batches.push_back(testing::ReadAll(ctx.paths.BatchFile));
        // Stands in for gpg's redirected output in the first job. The second batch is built from
        // this listing, and the fingerprint written here is the one expected behind --export.
        if (batches.size() == 1)
            testing::WriteAll(root.file("vurdgs.tmp"),
                              "sec:u:255:22:AAAA:1:::u:::scESC:::+:::ed25519:::0:\n"
                              "fpr:::::::::0123456789ABCDEF0123456789ABCDEF01234567:\n");
        return JobOutcome{true, ""};
    };
    host.yesNoAnswers = {true, true};
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    ASSERT_EQ(host.questions.size(), 2u);
    EXPECT_NE(host.questions[1].find(home + " holds keys"), std::string::npos) << host.questions[1];
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_NE(batches[0].find("gpg --homedir " + home +
                              " --batch --no-auto-check-trustdb --no-random-seed-file "
                              "--with-colons --list-secret-keys >" +
                              root.file("vurdgs.tmp")),
              std::string::npos)
        << batches[0];
    const std::string& fill = batches[1];
    for (const std::string& want : std::vector<std::string>{
             "gpg --homedir " + home + " --batch --no-auto-check-trustdb --no-random-seed-file --export >",
             "gpg --homedir " + ctx.paths.PgpDir +
                 " --batch --quiet --no-auto-check-trustdb --trustdb-name " + ctx.paths.PgpDir +
                 "/pubring.trust --no-default-keyring --keyring " + ctx.paths.PgpDir +
                 "/pubring.pgp --import ",
             "--export 0123456789ABCDEF0123456789ABCDEF01234567 >",
             "--trustdb-name " + ctx.paths.PgpDir + "/secring.trust --no-default-keyring --keyring " +
                 ctx.paths.PgpDir + "/secring.pgp --import ",
             "--trustdb-name " + ctx.paths.PgpDir + "/secring.trust --import-ownertrust ",
         })
        EXPECT_NE(fill.find(want), std::string::npos) << want << "\n" << fill;
    // Every gpg that writes has the PGP directory as its home; the GnuPG home is only read.
    for (std::size_t at = 0; (at = fill.find("--homedir " + home, at)) != std::string::npos; ++at) {
        const std::string line = fill.substr(at, fill.find('\r', at) - at);
        EXPECT_EQ(line.find("--import"), std::string::npos) << line;
    }
    EXPECT_EQ(ctx.settings.read(kGnupgHomeKey), home);
    EXPECT_EQ(host.env("GNUPGHOME"), home);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(FirstStartTest, NoSecondQuestionWithoutKeysAndNoJobWhenDeclined) {
    struct Case {
        const char* what;
        bool keys;
        std::deque<bool> answers;
        std::size_t questions;
    };
    // Each row builds its own directory, host and context instead of using the fixture's: a PGP
    // directory left by the first row would suppress the offer in the second.
    for (const Case& c : std::vector<Case>{{"no keys in the home", false, {true}, 1},
                                           {"keys, filling declined", true, {true, false}, 2}}) {
        testing::TempDir r;
        testing::FakeHost h;
        AppContext x{h};
        x.paths = MakeWorkingPaths(r.file("home/.pgp"), r.path(), r.file("config/vurd/vurd.ini"));
        x.settings = Settings(x.paths.SettingsFile, x.paths.RingSettingsFile);
        h.environment["HOME"] = r.file("home");
        std::filesystem::create_directories(r.file("home/.gnupg"));
        if (c.keys) testing::WriteAll(r.file("home/.gnupg/pubring.kbx"), Blob(1, 32) + Blob(2, 64));
        h.yesNoAnswers = c.answers;
        OfferPgpDirectory(x, r.file("pgp-program"));
        EXPECT_EQ(h.questions.size(), c.questions) << c.what;
        EXPECT_TRUE(h.jobs.empty()) << c.what;
        // Declining the filling does not undo the first yes: the directory and its link stay.
        EXPECT_TRUE(testing::Exists(x.paths.PgpDir + "/pgp")) << c.what;
        EXPECT_EQ(x.settings.read(kGnupgHomeKey), "") << c.what;
        EXPECT_EQ(h.env("GNUPGHOME"), "") << c.what;
    }
}

// The stored home reaches the jobs only when the user has not named one.
TEST_F(FirstStartTest, TheStoredGnupgHomeNeverReplacesTheUsersOwn) {
    std::filesystem::create_directories(ctx.paths.PgpDir);
    std::string ignored;
    ASSERT_TRUE(ctx.settings.write(kGnupgHomeKey, "/home/u/.gnupg", &ignored));
    host.environment["GNUPGHOME"] = "/elsewhere";
    UseStoredGnupgHome(ctx);
    EXPECT_EQ(host.env("GNUPGHOME"), "/elsewhere");
    host.environment.erase("GNUPGHOME");
    UseStoredGnupgHome(ctx);
    EXPECT_EQ(host.env("GNUPGHOME"), "/home/u/.gnupg");
}

TEST_F(FirstStartTest, ExistingDirectoryIsLeftAlone) {
    std::filesystem::create_directories(ctx.paths.PgpDir);
    // The directory exists but is empty, and it is still not completed with a link: existence
    // alone decides.
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    EXPECT_TRUE(host.questions.empty());
    EXPECT_FALSE(testing::Exists(ctx.paths.PgpDir + "/pgp"));
}

}  // namespace
}  // namespace vurd
