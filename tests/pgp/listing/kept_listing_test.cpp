// The kept listing: what a listing is kept under, and when a kept file is not believed.
#include "pgp/listing/kept_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "pgp/base/text.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/rings.h"

namespace fs = std::filesystem;
using namespace vurd::pgp;

namespace {

class KeptListing : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/kept-listing-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        Write("pubring.pgp", std::string(300, 'r'));
        Write("pubring.trust", "trust");
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string ring() { return (dir / "pubring.pgp").string(); }
    std::string kept() { return KeptListingFor(ring()); }
    ListingRequest Request(bool checked = true) { return ListingRequest{ring(), false, true, checked, " "}; }
    Engine engine() {
        Environment env;
        env.pgpDir = dir.string();
        env.gnupgHome = dir.string();
        return Engine(env, Config{});
    }
    // Keeps `text` with `reports` under `key`; returns what went to the listing's own stream.
    std::string Keep(const std::string& text, const std::array<uint8_t, 32>& key, int64_t madeAt = 100,
                     int64_t validUntil = 0, std::vector<std::string> reports = {}) {
        std::ostringstream shown;
        ListingKeeper keeper(kept(), shown);
        keeper.stream() << text;
        EXPECT_TRUE(keeper.Keep(key, madeAt, validUntil, KeptListingHead{7, reports}));
        return shown.str();
    }
};

const std::array<uint8_t, 32> kKey = {1, 2, 3};

TEST_F(KeptListing, KeptTextComesBackWithItsReports) {
    const std::string text = "Type bits/keyID   Date       User ID\npub   255/ABCDEF 2026/12/25  Zoë <z@x>\n";
    const std::vector<std::string> reports = {"report noencrypt 0x12ABCDEF revoked\n"};
    EXPECT_EQ(Keep(text, kKey, 100, 0, reports), text);  // the listing itself is written as it goes
    EXPECT_EQ(fs::status(kept()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto f = KeptListingFile::Open(kept(), kKey, 200);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->head().keysListed, 7u);
    EXPECT_EQ(f->head().reports, reports);
    std::ostringstream out;
    EXPECT_TRUE(f->WriteText(out));
    EXPECT_EQ(out.str(), text);
    // Nothing is left beside it but the kept file itself.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        files += e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(files, 0u);
}

TEST_F(KeptListing, NotBelievedWhenAnythingIsOff) {
    const std::string text = "pub   255/ABCDEF 2026/12/25  Alice\nsig!      ABCDEF             Alice\n";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::array<uint8_t, 32> key = kKey;
        int64_t now = 200;
    };
    auto flip = [&](size_t at) {
        return [this, at] {
            std::string d = Read(kept());
            d[at] = static_cast<char>(d[at] ^ 0x20);
            std::ofstream(kept(), std::ios::binary | std::ios::trunc) << d;
        };
    };
    std::vector<Case> cases = {
        {"another key", [] {}, {9}},
        {"made later than now (clock set back)", [] {}, kKey, 99},
        {"one byte of the text changed", flip(12)},
        {"one byte of the footer changed",
         [this] {
             std::string d = Read(kept());
             d[d.size() - 40] ^= 1;
             std::ofstream(kept(), std::ios::binary | std::ios::trunc) << d;
         }},
        {"cut short", [this] { fs::resize_file(kept(), fs::file_size(kept()) - 1); }},
        {"a control character in the text", [this] { Keep("pub  \x1b[2J\n", kKey); }},
        {"a C1 control character (UTF-8) in the text",
         [this] {
             Keep(
                 "pub  \xC2\x9B"
                 "2J\n",
                 kKey);
         }},
        {"a report that is no report", [this] { Keep("pub\n", kKey, 100, 0, {"noencrypt 0x1 revoked\n"}); }},
        {"a link to a kept file",
         [this] {
             fs::rename(kept(), dir / "elsewhere");
             fs::create_symlink(dir / "elsewhere", kept());
         }},
        {"no file at all", [this] { fs::remove(kept()); }},
    };
    for (const auto& c : cases) {
        Keep(text, kKey);
        ASSERT_TRUE(KeptListingFile::Open(kept(), kKey, 200)) << c.what;
        c.change();
        EXPECT_FALSE(KeptListingFile::Open(kept(), c.key, c.now)) << c.what;
        fs::remove(kept());
        fs::remove(dir / "elsewhere");
    }
    // Until the first date still to come in the listing, and not from then on.
    Keep(text, kKey, 100, 500);
    EXPECT_TRUE(KeptListingFile::Open(kept(), kKey, 499));
    EXPECT_FALSE(KeptListingFile::Open(kept(), kKey, 500));
}

TEST_F(KeptListing, AnotherUsersFileIsNotBelieved) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    Keep("pub\n", kKey);
    ASSERT_EQ(chown(kept().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(KeptListingFile::Open(kept(), kKey, 200));
}

// A ring in a folder the user may not write to is listed all the same; nothing is kept.
TEST_F(KeptListing, UnwritableFolderKeepsNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere: run by tests/run-unprivileged.sh";
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    std::ostringstream shown;
    {
        ListingKeeper keeper(kept(), shown);
        keeper.stream() << "pub   255/ABCDEF 2026/12/25  Alice\n";
        EXPECT_FALSE(keeper.Keep(kKey, 100, 0, {}));
    }
    EXPECT_EQ(shown.str(), "pub   255/ABCDEF 2026/12/25  Alice\n");
    EXPECT_FALSE(fs::exists(kept()));
    fs::permissions(dir, fs::perms::owner_all);
}

TEST_F(KeptListing, KeyFollowsTheBytesNotJustTheDates) {
    Engine e = engine();
    const auto before = ListingInputs(e, Request()).Key();
    EXPECT_EQ(ListingInputs(e, Request()).Key(), before);
    // One byte of the ring changed in place, its size and modification time put back as they were.
    struct stat st {};
    ASSERT_EQ(stat(ring().c_str(), &st), 0);
    std::string d = Read(ring());
    d[150] = 's';
    Write("pubring.pgp", d);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, ring().c_str(), times, 0), 0);
    const auto changed = ListingInputs(e, Request()).Key();
    EXPECT_NE(changed, before);

    struct Case {
        const char* what;
        std::function<void()> change;
        ListingRequest request;
    };
    std::vector<Case> cases = {
        {"the trust database", [this] { Write("pubring.trust", "trusT"); }, Request()},
        {"gpg's configuration", [this] { Write("gpg.conf", "keyid-format long\n"); }, Request()},
        {"the check cache, when checked", [this] { Write("pubring.sigcache", "x"); }, Request()},
        {"another pattern", [] {}, ListingRequest{ring(), false, true, true, "alice"}},
        {"no check", [] {}, Request(false)},
        {"without signatures", [] {}, ListingRequest{ring(), false, false, false, " "}},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_NE(ListingInputs(e, c.request).Key(), changed) << c.what;
        fs::remove(dir / "gpg.conf");
        fs::remove(dir / "pubring.sigcache");
        Write("pubring.trust", "trust");
    }
    // The check cache counts only for a checked listing.
    const auto unchecked = ListingInputs(e, Request(false)).Key();
    Write("pubring.sigcache", "y");
    EXPECT_EQ(ListingInputs(e, Request(false)).Key(), unchecked);
}

TEST_F(KeptListing, ChangedInputsAreNoticed) {
    Engine e = engine();
    ListingInputs inputs(e, Request());
    EXPECT_TRUE(inputs.Unchanged());
    // New check results: the cache is not as it was (KeyAfterListing says what the listing is kept under).
    const auto key = inputs.Key();
    Write("pubring.sigcache", "written by the listing itself");
    EXPECT_FALSE(inputs.Unchanged());
    EXPECT_EQ(inputs.Key(), key);
    EXPECT_TRUE(ListingInputs(e, Request()).Unchanged());
    // A ring replaced by another file of the same size (as gpg and pgp write rings: renamed over).
    Write("new.pgp", Read(ring()));
    fs::rename(dir / "new.pgp", ring());
    EXPECT_FALSE(inputs.Unchanged());
    ListingInputs again(e, Request());
    Write("pubring.trust", "other trust");
    EXPECT_FALSE(again.Unchanged());
}

// What a listing is kept under after it was made: the key of the inputs as the next listing finds
// them when only the check cache changed; nothing when anything else did.
TEST_F(KeptListing, KeptUnderTheInputsAfterTheListing) {
    Engine e = engine();
    const std::vector<Key> keys;
    struct Case {
        const char* what;
        std::function<void()> change;
        bool kept;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, true},
        {"new check results", [this] { Write("pubring.sigcache", "results of this listing"); }, true},
        {"the check cache removed", [this] { fs::remove(dir / "pubring.sigcache"); }, true},
        {"the ring replaced by a copy of itself",
         [this] {
             Write("new.pgp", Read(ring()));
             fs::rename(dir / "new.pgp", ring());
         },
         false},
        {"gpg's configuration written", [this] { Write("gpg.conf", "keyid-format long\n"); }, false},
        {"the trust database removed", [this] { fs::remove(dir / "pubring.trust"); }, false},
    };
    for (const Case& c : cases) {
        Write("pubring.sigcache", "results before");
        ListingInputs inputs(e, Request());
        c.change();
        const auto key = inputs.KeyAfterListing(keys);
        ASSERT_EQ(key.has_value(), c.kept) << c.what;
        if (c.kept) {
            EXPECT_EQ(*key, ListingInputs(e, Request()).Key()) << c.what;
        }
        fs::remove(dir / "gpg.conf");
        Write("pubring.trust", "trust");
    }
    // A trust database too large to be held while the listing runs: any change of it keeps the
    // listing from being kept (what gpg's update left of it cannot be told from before).
    Write("pubring.trust", std::string((4u << 20) + 1, 't'));
    ListingInputs large(e, Request());
    Write("pubring.trust", std::string((4u << 20) + 1, 'u'));
    EXPECT_FALSE(large.KeyAfterListing(keys));
}

// gpg's export of the owner trust, as the kept listing reads it: only "FINGERPRINT:VALUE:" lines and
// comments; anything else is not believed.
TEST(PgpOwnerTrust, ExportAsGpgWritesIt) {
    const std::string alice = "89F11571F3AE659C1B97D6EE016A8D930C68B283";
    const std::string bob = "11c0d68e3037f748337761b2a5216df6bb89997f";
    const auto read = ParseOwnerTrust(
        "# List of assigned trustvalues, created Sun Jan  3 17:56:56 2027 UTC\n"
        "# (Use \"gpg --import-ownertrust\" to restore them)\n" +
        alice + ":6:\n" + bob + ":130:\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::map<std::string, unsigned>{{alice, 6}, {Upper(bob), 130}}));
    EXPECT_EQ(ParseOwnerTrust(""), (std::map<std::string, unsigned>{}));
    for (const std::string& bad : std::vector<std::string>{
             alice + ":6", alice + "::", alice + ":x:", std::string(":6:"),
             "G" + alice + ":6:", alice + ":6:\n" + alice + ":5:", alice + ":1234:", std::string("no colon")})
        EXPECT_FALSE(ParseOwnerTrust(bad + "\n")) << bad;
}

// The rings a gpg configuration adds, named as gpg finds them; other lines name none.
TEST(PgpConfiguredRings, KeyringLinesAsGpgReadsThem) {
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", "/home/u", 1);
    const std::string conf =
        "# keyring /commented.kbx\n"
        "keyring /abs/one.kbx\n"
        "  primary-keyring   gnupg-kbx:/abs/two.kbx  \r\n"
        "keyring=\"/with blank/three.gpg\"\n"
        "keyring ~/four.kbx\n"
        "keyring five.kbx\n"
        "keyring rel/six.kbx\n"
        "keyring-options x\n"
        "no-default-keyring\n"
        "keyring\n"
        "keyid-format long\n";
    EXPECT_EQ(ConfiguredRings(conf, "/g"),
              (std::vector<std::string>{"/abs/one.kbx", "/abs/two.kbx", "/with blank/three.gpg",
                                        "/home/u/four.kbx", "/g/five.kbx", "rel/six.kbx"}));
    EXPECT_TRUE(ConfiguredRings("", "/g").empty());
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(PgpColonsDates, NextChangeIsTheFirstDateStillToCome) {
    const std::string text =
        "pub::255:22:4C0741CFEDE14CD2:1000:5000:::::scESC:::::ed25519:::0:\n"
        "fpr:::::::::51F5ACE11C1BEA2CAC337D1F4C0741CFEDE14CD2:\n"
        "uid:u::::1000::1AF5::Dan::::::::::0:\n"
        "sig:::22:4C0741CFEDE14CD2:3000:::::13x::51F5:::8:\n"
        "sub::255:18:50181CC1E9FB4011:1000:4000:::::e:::::cv25519::\n"
        "pub::255:22:5C0741CFEDE14CD2:1000::::::scESC:::::ed25519:::0:\n";
    auto keys = ParseColons(text, 2000);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].nextChange, 3000);  // the signature made in the future, before the expiry dates
    EXPECT_EQ(keys[1].nextChange, 0);
    EXPECT_EQ(NextChange(keys), 3000);
    EXPECT_EQ(NextChange(ParseColons(text, 3500)), 4000);  // the subkey's expiry
    EXPECT_EQ(NextChange(ParseColons(text, 6000)), 0);
}

}  // namespace
