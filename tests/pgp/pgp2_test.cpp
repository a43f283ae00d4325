// PGP 2.x material through our pgp and GnuPG 1.4: version-3 keys built from their packets by
// make_v3.py (from RSA numbers that gpg made), messages written by gpg1 in its PGP 2 mode, and a real
// PGP 2.6.3ia key block. Every result is checked with gpg1 itself, outside pgp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "pgp/engines/process.h"
#include "pgp/engines/ring_keys.h"
#include "pgp/session/session.h"
#include "pgp2_material.h"

namespace fs = std::filesystem;
using vurd::pgp::Run;
using vurd::pgp::RunRequest;
using vurd::pgp::RunResult;

using vurd::pgp2::Groups;
using vurd::pgp2::Literal;

namespace {

fs::path g_root, g_template, g_gpg1;  // all files; the PGP directory tests copy; gpg1's own home
fs::path g_noGpg1Path;                // a PATH directory with everything of /usr/bin but gpg1
const char* kOldPass = "old pass";
struct V3Key {
    std::string keyId, fpr;  // 16 and 32 hex digits
};
V3Key g_old, g_plain;  // Old Timer (IDEA-protected secret key), Plain Old (unprotected)
std::string g_newFpr;  // a version-4 key in the same ring
const char* kRealFpr = "B9 C5 2E 56 7F 77 A2 05  A3 A9 56 87 9F 89 13 9E";

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void Write(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// `english`: the tests' own gpg and gpg1 runs, whose words some checks compare, are in English on any
// desktop; pgp runs in the desktop's language.
RunResult Exec(std::vector<std::string> argv, const std::string& in = "", bool english = true) {
    RunRequest r;
    r.argv = std::move(argv);
    r.captureStdout = true;
    r.stdinData = in;
    r.englishMessages = english;
    return Run(r);
}
RunResult Gpg2(const fs::path& home, std::vector<std::string> args, const std::string& in = "") {
    std::vector<std::string> a = {
        "gpg",        "--homedir",       home.string(), "--batch",      "--status-fd",
        "{STATUSFD}", "--pinentry-mode", "loopback",    "--passphrase", ""};
    a.insert(a.end(), args.begin(), args.end());
    return Exec(a, in);
}
// gpg1 over a home's own rings (pub.pgp, sec.pgp) or over the given ones, in PGP 2.x's algorithms.
RunResult Gpg1(std::vector<std::string> args, const std::string& in = "",
               const fs::path& pub = g_gpg1 / "pub.pgp", const fs::path& sec = g_gpg1 / "sec.pgp") {
    std::vector<std::string> a = {
        "gpg1",          "--homedir",  g_gpg1.string(),        "--batch",
        "--status-fd",   "{STATUSFD}", "--no-default-keyring", "--allow-weak-digest-algos",
        "--keyring",     pub.string(), "--secret-keyring",     sec.string(),
        "--trust-model", "always",     "--passphrase",         kOldPass};
    a.insert(a.end(), args.begin(), args.end());
    return Exec(a, in);
}
void MakeHome(const fs::path& h) {
    fs::create_directories(h);
    fs::permissions(h, fs::perms::owner_all, fs::perm_options::replace);
}

// A version-3 key pair from a fresh gpg RSA key: "<prefix>.pub" and "<prefix>.sec".
V3Key MakeV3(const std::string& name, const std::string& uid, long created, const char* pass) {
    fs::path home = g_root / ("gen-" + name);
    MakeHome(home);
    Gpg2(home, {"--quick-generate-key", name + " <x@example.org>", "rsa1024", "default", "never"});
    Write(g_root / (name + ".v4sec"), Gpg2(home, {"--export-secret-keys"}).out);
    Write(g_root / (name == "plain" ? "rsa4.pub" : name + ".v4pub"), Gpg2(home, {"--export"}).out);
    std::vector<std::string> argv = {"python3",
                                     MAKE_V3,
                                     (g_root / (name + ".v4sec")).string(),
                                     uid,
                                     std::to_string(created),
                                     (g_root / name).string()};
    if (pass) argv.push_back(pass);
    RunResult r = Exec(argv);
    V3Key k;
    std::istringstream(r.out) >> k.keyId >> k.fpr;
    return k;
}

class Legacy : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/pgp-legacy-XXXXXX";
        g_root = mkdtemp(tmpl);
        g_old = MakeV3("old", "Old Timer <old@example.org>", 800000000, kOldPass);
        g_plain = MakeV3("plain", "Plain Old <plain@example.org>", 810000000, nullptr);
        fs::path newHome = g_root / "gen-new";
        MakeHome(newHome);
        Gpg2(newHome, {"--quick-generate-key", "Newer <new@example.org>", "ed25519", "sign,cert", "never"});
        RunResult l = Gpg2(newHome, {"--with-colons", "--list-keys"});
        g_newFpr = l.out.substr(l.out.find("\nfpr:") + 13, 40);
        Gpg2(newHome, {"--quick-add-key", g_newFpr, "cv25519", "encr", "never"});
        Write(g_root / "new.pub", Gpg2(newHome, {"--export"}).out);

        // gpg1's own home: both key pairs, as a PGP 2.x user would have them.
        g_gpg1 = g_root / "gpg1";
        MakeHome(g_gpg1);
        for (const char* n : {"old.pub", "plain.pub", "old.sec", "plain.sec"})
            Gpg1({"--import", (g_root / n).string()});

        // The PGP directory: a PGP 2.x pubring.pgp (v3, v4, v3 in this order) and secring.pgp.
        g_template = g_root / "pgpdir";
        MakeHome(g_template);
        // The version-4 key as gpg stores it in a packet ring (with its ring trust packets, which gpg
        // rewrites the ring to update).
        Write(g_root / "new.ring", "");
        Gpg2(g_root / "gen-new", {"--no-default-keyring", "--keyring", (g_root / "new.ring").string(),
                                  "--import", (g_root / "new.pub").string()});
        Write(g_template / "pubring.pgp",
              Slurp(g_root / "old.pub") + Slurp(g_root / "new.ring") + Slurp(g_root / "plain.pub"));
        Write(g_template / "secring.pgp", Slurp(g_root / "old.sec") + Slurp(g_root / "plain.sec"));
        // Trust settings that differ from gpg's defaults make gpg rebuild its trust data (and rewrite rings).
        std::ofstream(g_template / "config.txt")
            << "language=en\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\n"
               "Cert_Depth=4\r\n";
        // A second version-4 key, to be added to and removed from the mixed ring.
        fs::path otherHome = g_root / "gen-other";
        MakeHome(otherHome);
        Gpg2(otherHome,
             {"--quick-generate-key", "Other <other@example.org>", "ed25519", "sign,cert", "never"});
        Write(g_root / "other.pub", Gpg2(otherHome, {"--export"}).out);

        // PATH without gpg1.
        g_noGpg1Path = g_root / "bin";
        fs::create_directories(g_noGpg1Path);
        for (const auto& e : fs::directory_iterator("/usr/bin"))
            if (e.path().filename() != "gpg1")
                fs::create_symlink(e.path(), g_noGpg1Path / e.path().filename());
    }
    void TearDown() override {
        for (const char* h : {"gen-old", "gen-plain", "gen-new", "gen-other"})
            Exec({"gpgconf", "--homedir", (g_root / h).string(), "--kill", "gpg-agent"});
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
};

class V3 : public ::testing::Test {
  protected:
    fs::path dir;
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    void SetUp() override {
        dir = g_root / ("t-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::copy(g_template, dir, fs::copy_options::recursive);
        setenv("PGPPATH", dir.c_str(), 1);
        unsetenv("GNUPGHOME");
        setenv("PGPPASS", kOldPass, 1);
    }
    void TearDown() override {
        Exec({"gpgconf", "--homedir", dir.string(), "--kill", "gpg-agent"});
        setenv("PATH", path.c_str(), 1);
    }
    RunResult pgp(std::vector<std::string> args, const std::string& input = "") {
        std::vector<std::string> a = {PGP_EXE};
        a.insert(a.end(), args.begin(), args.end());
        return Exec(a, input, false);
    }
    std::string pub() { return (dir / "pubring.pgp").string(); }
    std::string sec() { return (dir / "secring.pgp").string(); }
    std::string file(const std::string& name, const std::string& text) {
        Write(dir / name, text);
        return (dir / name).string();
    }
};

TEST_F(V3, ListsBothKindsInRingOrderWithPgp2Fingerprints) {
    RunResult r = pgp({"-kvvc", " ", pub()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& out = r.out;
    size_t a = out.find("pub  1024/" + g_old.keyId.substr(10) + " 1995/05/09  Old Timer <old@example.org>\n");
    size_t b = out.find("/" + g_newFpr.substr(34) + " ");
    size_t c =
        out.find("pub  1024/" + g_plain.keyId.substr(10) + " 1995/09/02  Plain Old <plain@example.org>\n");
    ASSERT_NE(a, std::string::npos) << out;
    ASSERT_NE(b, std::string::npos) << out;
    ASSERT_NE(c, std::string::npos) << out;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // PGP 2.x's fingerprint form, from column 30 like the others, equal to what gpg1 prints.
    for (const V3Key* k : {&g_old, &g_plain}) {
        std::string line = "          Key fingerprint =  " + Groups(k->fpr) + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_NE(Gpg1({"--fingerprint", k->keyId}).out.find("Key fingerprint = " + Groups(k->fpr)),
                  std::string::npos);
    }
    EXPECT_NE(out.find("sig!      " + g_old.keyId.substr(10) + "             Old Timer <old@example.org>\n"),
              std::string::npos)
        << out;
    EXPECT_NE(r.err.find("3 matching keys found."), std::string::npos) << r.err;

    // The results are kept; an unchanged ring lists the same from the cache.
    ASSERT_TRUE(fs::exists(dir / "pubring.sigcache3"));
    EXPECT_EQ((fs::status(dir / "pubring.sigcache3").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(pgp({"-kvvc", " ", pub()}).out, out);
    // A signature changed in the ring is checked again and shown bad ("-"), never taken from the cache.
    std::string ring = Slurp(pub());
    std::string oldPub = Slurp(g_root / "old.pub");
    std::string bad = oldPub;
    bad[bad.size() - 5] ^= 0x01;  // inside the RSA signature number
    Write(pub(), bad + ring.substr(oldPub.size()));
    std::string again = pgp({"-kvvc", " ", pub()}).out;
    EXPECT_NE(again.find("sig-      " + g_old.keyId.substr(10)), std::string::npos) << again;

    // The secret ring lists the PGP 2.x secret keys as "sec".
    RunResult s = pgp({"-kv", " ", sec()});
    EXPECT_NE(s.out.find("sec  1024/" + g_old.keyId.substr(10) + " 1995/05/09  Old Timer"), std::string::npos)
        << s.out << s.err;
    EXPECT_NE(s.out.find("sec  1024/" + g_plain.keyId.substr(10)), std::string::npos) << s.out;
}

// gpg rewrites packet rings through a parser that drops version-3 keys; pgp must never let that
// reach the ring. Every change by gpg keeps the PGP 2.x keys, their packets and their places.
TEST_F(V3, GpgChangesKeepThePgp2Keys) {
    auto order = [&] {
        std::string l = pgp({"-kvv", " ", pub()}).out;
        std::vector<std::string> ids;
        for (size_t p = l.find("\npub "); p != std::string::npos; p = l.find("\npub ", p + 1))
            ids.push_back(l.substr(p + 11, 6));
        return ids;
    };
    std::string oldId = g_old.keyId.substr(10), plainId = g_plain.keyId.substr(10),
                newId = g_newFpr.substr(34);
    std::string oldBlock = Slurp(g_root / "old.pub");
    EXPECT_EQ(order(), (std::vector<std::string>{oldId, newId, plainId}));
    // gpg checks the signatures of the version-4 key (and would keep its results in the ring).
    RunResult kc = pgp({"-kc", " ", pub()});
    EXPECT_EQ(kc.exitCode, 0) << kc.err;
    RunResult e = pgp({"-e", file("f.txt", "x\n"), "0x" + newId, "+force=on"});
    EXPECT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(order(), (std::vector<std::string>{oldId, newId, plainId}));
    EXPECT_EQ(Slurp(pub()).find(oldBlock), 0u);
    RunResult a = pgp({"-ka", (g_root / "other.pub").string(), pub()});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    std::vector<std::string> now = order();
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 3),
              (std::vector<std::string>{oldId, newId, plainId}));
    EXPECT_EQ(Slurp(pub()).find(oldBlock), 0u);  // the PGP 2.x key's packets unchanged, still first
    RunResult r = pgp({"-kr", "0x" + newId, pub(), "+force=on"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(order(), (std::vector<std::string>{oldId, plainId, now[3]}));
    // gpg1 from outside still finds both PGP 2.x keys; no copy is left beside the ring.
    std::string g1 = Gpg1({"--with-colons", "--list-keys"}, "", pub(), dir / "none.pgp").out;
    EXPECT_NE(g1.find(g_old.keyId), std::string::npos);
    EXPECT_NE(g1.find(g_plain.keyId), std::string::npos);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("pubring.pgp.gpg-"), std::string::npos) << e.path();
}

// The same at the point where every gpg run is made: gpg's "--list-sigs" checks the signatures and
// rewrites the packet ring to keep its results, dropping what it cannot read.
TEST_F(V3, EveryGpgRunKeepsThePgp2Keys) {
    // A version-4 RSA key (gpg caches the checks of its signatures in the ring) between two PGP 2.x keys.
    std::string ring = (dir / "rsa.pgp").string();
    Write(ring, "");
    // ... certified by another key of the ring, as in any real ring.
    fs::path other = g_root / "gen-other";
    Gpg2(other, {"--import", (g_root / "rsa4.pub").string()});
    RunResult l = Gpg2(other, {"--with-colons", "--list-keys", "x@example.org"});
    std::string rsaFpr = l.out.substr(l.out.find("\nfpr:") + 13, 40);
    Gpg2(other, {"--quick-sign-key", rsaFpr});
    Write(dir / "two.pub", Gpg2(other, {"--export"}).out);
    Gpg2(g_root / "gen-plain",
         {"--no-default-keyring", "--keyring", ring, "--import", (dir / "two.pub").string()});
    std::string oldBlock = Slurp(g_root / "old.pub"), plainBlock = Slurp(g_root / "plain.pub");
    Write(ring, oldBlock + Slurp(ring) + plainBlock);
    vurd::pgp::Environment env;
    env.pgpDir = env.gnupgHome = dir.string();
    RunRequest req;
    req.captureStdout = true;
    vurd::pgp::Session first(env, vurd::pgp::Config{}, vurd::pgp::Args{});
    first.Gpg({ring}, {"--with-colons", "--fast-list-mode", "--list-sigs"}, req);
    // Then with trust settings that the trust data was not built with: gpg rebuilds it, checking
    // signatures, and rewrites the ring to keep their results.
    vurd::pgp::Config cfg;
    cfg.completesNeeded = 1;
    cfg.marginalsNeeded = 2;
    vurd::pgp::Session s(env, cfg, vurd::pgp::Args{});
    RunResult r = s.Gpg({ring}, {"--with-colons", "--fast-list-mode", "--list-sigs"}, req);
    EXPECT_NE(r.out.find("pub:"), std::string::npos) << r.err;
    std::string after = Slurp(ring);
    EXPECT_EQ(after.find(oldBlock), 0u);
    EXPECT_EQ(after.rfind(plainBlock), after.size() - plainBlock.size());
    std::string g1 = Gpg1({"--with-colons", "--list-keys"}, "", ring, dir / "none.pgp").out;
    EXPECT_NE(g1.find(g_old.keyId), std::string::npos) << g1;
    EXPECT_NE(g1.find(g_plain.keyId), std::string::npos) << g1;
    EXPECT_NE(g1.find("x@example.org"), std::string::npos) << g1;  // the version-4 key
}

// Keys named by fingerprint in a ring that holds PGP 2.x keys: listed as the whole ring's listing lists
// them (gpg1's for the PGP 2.x keys), in the ring's order, and the ring keeps every key.
TEST_F(V3, ListsKeysByFingerprintAmongPgp2Keys) {
    vurd::pgp::Environment env;
    env.pgpDir = env.gnupgHome = dir.string();
    vurd::pgp::Session s(env, vurd::pgp::Config{}, vurd::pgp::Args{});
    auto lines = [](const std::vector<vurd::pgp::Key>& keys) {
        std::vector<std::string> out;
        for (const auto& k : keys) {
            out.push_back(k.fingerprint + " v" + std::to_string(k.version) +
                          " sigs=" + std::to_string(k.sigs.size()));
            for (const auto& u : k.userIds) out.back() += " [" + u + "]";
        }
        return out;
    };
    std::vector<std::string> all = lines(s.ListRing(pub(), false));
    ASSERT_EQ(all.size(), 3u);  // Old Timer, the version-4 key, Plain Old
    std::string before = Slurp(pub()), missing(40, 'A');
    struct Case {
        std::vector<std::string> asked, expected;
    } cases[] = {
        {{g_newFpr}, {all[1]}},
        {{g_plain.fpr, g_old.fpr}, {all[0], all[2]}},
        {{g_newFpr, g_plain.fpr}, {all[1], all[2]}},
        {{missing, g_newFpr}, {all[1]}},
        {{missing}, {}},
    };
    for (const auto& c : cases) {
        std::string asked;
        for (const auto& f : c.asked) asked += f + " ";
        EXPECT_EQ(lines(vurd::pgp::ListRingKeys(s, pub(), c.asked)), c.expected) << asked;
    }
    EXPECT_EQ(lines(s.ListRing(pub(), false)), all);
    EXPECT_EQ(Slurp(pub()).find(Slurp(g_root / "old.pub")), 0u);
}

TEST_F(V3, AddsRealAndBuiltKeys) {
    // The published PGP 2.6.3ia key block, into a keybox ring that gpg made (it becomes a packet file).
    fs::path ring = dir / "other.pgp";
    RunResult made = pgp({"-ka", (g_root / "new.pub").string(), ring.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(Slurp(ring).substr(8, 4), "KBXf");
    RunResult r = pgp({"-ka", FIXTURES "/pgp263ia-public-key.asc", ring.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string list = pgp({"-kvvc", " ", ring.string()}).out;
    EXPECT_NE(list.find("pub  1024/3ECA45 1999/11/29  Enrique Alonso de Armas"), std::string::npos) << list;
    EXPECT_NE(list.find("          Key fingerprint =  " + std::string(kRealFpr) + "\n"), std::string::npos)
        << list;
    EXPECT_NE(list.find("/" + g_newFpr.substr(34) + " "), std::string::npos) << list;
    EXPECT_NE(list.find("sig!      3ECA45"), std::string::npos) << list;
    // gpg1 reads the ring from outside; gpg still lists its own key from it.
    EXPECT_NE(Gpg1({"--fingerprint", "0xA83ECA45"}, "", ring, dir / "none.pgp").out.find(kRealFpr),
              std::string::npos);
    // (Without a trust check, which would have gpg rewrite the ring and drop the PGP 2.x key.)
    EXPECT_NE(Gpg2(dir, {"--no-default-keyring", "--keyring", ring.string(), "--no-auto-check-trustdb",
                         "--with-colons", "--list-keys"})
                  .out.find(g_newFpr),
              std::string::npos);
    // Adding it again changes nothing and says so.
    RunResult again = pgp({"-ka", FIXTURES "/pgp263ia-public-key.asc", ring.string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("unchanged: 1"), std::string::npos) << again.err;
}

TEST_F(V3, AddsSecretKeyOnlyWhenAsked) {
    fs::remove(dir / "pubring.pgp");
    fs::remove(dir / "secring.pgp");
    std::string secFile = (g_root / "plain.sec").string();
    // No terminal: not added, and the way to add it on purpose is named.
    RunResult no = pgp({"-ka", secFile, pub()});
    EXPECT_EQ(no.exitCode, 1);
    EXPECT_NE(no.err.find("the secret key of Plain Old <plain@example.org> (0x" + g_plain.keyId.substr(10) +
                          ", fingerprint " + Groups(g_plain.fpr) + ")"),
              std::string::npos)
        << no.err;
    EXPECT_NE(no.err.find("+force=on"), std::string::npos) << no.err;
    EXPECT_TRUE(!fs::exists(dir / "secring.pgp") || Slurp(dir / "secring.pgp").empty());

    RunResult yes = pgp({"-ka", secFile, pub(), "+force=on"});
    ASSERT_EQ(yes.exitCode, 0) << yes.err;
    // gpg1 finds the secret key in secring.pgp and the public part in pubring.pgp, ultimately trusted.
    EXPECT_NE(Gpg1({"--with-colons", "--list-secret-keys"}, "", pub(), sec()).out.find(g_plain.keyId),
              std::string::npos);
    EXPECT_NE(Gpg1({"--with-colons", "--list-keys"}, "", pub(), sec()).out.find(g_plain.keyId),
              std::string::npos);
    std::string trust = Exec({"gpg1", "--homedir", dir.string(), "--trustdb-name",
                              (dir / "pubring.trust1").string(), "--export-ownertrust"})
                            .out;
    EXPECT_NE(trust.find(g_plain.fpr + "00000000:6:"), std::string::npos) << trust;  // gpg1 pads to 40 digits
    EXPECT_NE(pgp({"-kv", " ", sec()}).out.find("sec  1024/" + g_plain.keyId.substr(10)), std::string::npos);

    // The IDEA-protected one decrypts a message for it afterwards with the pass phrase.
    ASSERT_EQ(pgp({"-ka", (g_root / "old.sec").string(), pub(), "+force=on"}).exitCode, 0);
    file("m.txt", "for the old key\n");
    Gpg1({"--pgp2", "-e", "-r", g_old.keyId, "-o", (dir / "m.pgp").string(), (dir / "m.txt").string()});
    RunResult d = pgp({(dir / "m.pgp").string(), "-o", (dir / "m.out").string()});
    EXPECT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(Slurp(dir / "m.out"), "for the old key\n");
}

// A key as PGP 2.x made it without a self-signature: key and user ID only. Added, listed and usable.
TEST_F(V3, AddsKeysWithoutSelfSignature) {
    std::string whole = Slurp(g_root / "plain.pub"), bare;
    for (size_t pos = 0; pos < whole.size();) {  // old-format packets, as make_v3.py writes them
        unsigned char c = static_cast<unsigned char>(whole[pos]);
        size_t n = size_t{1} << (c & 3), len = 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(whole[pos + 1 + i]);
        if (((c >> 2) & 0x0f) != 2) bare += whole.substr(pos, 1 + n + len);
        pos += 1 + n + len;
    }
    ASSERT_LT(bare.size(), whole.size());
    std::string ring = (dir / "other.pgp").string(), id = g_plain.keyId.substr(10);
    RunResult add = pgp({"-ka", file("bare.pub", bare), ring});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_NE(add.err.find("new keys: 1"), std::string::npos) << add.err;
    std::string list = pgp({"-kvvc", " ", ring}).out;
    EXPECT_NE(list.find("pub  1024/" + id + " 1995/09/02  Plain Old <plain@example.org>\n"),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find("\nsig"), std::string::npos) << list;
    // Encrypting to it, as the public ring (+force=on answers "not certified").
    fs::copy_file(ring, pub(), fs::copy_options::overwrite_existing);
    RunResult e = pgp({"-e", file("to-bare.txt", "x\n"), "0x" + id, "+force=on"});
    EXPECT_EQ(e.exitCode, 0) << e.err;
}

// Two pgp commands changing one ring with PGP 2.x keys at once: they run in turn and both succeed.
TEST_F(V3, ChangesOfOneRingRunInTurn) {
    std::string ring = (dir / "other.pgp").string();
    ASSERT_EQ(pgp({"-ka", (g_root / "plain.pub").string(), ring}).exitCode, 0);
    // Another pgp holds the lock (here: the test): pgp says it waits, and goes on when it is free.
    int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        execl(PGP_EXE, PGP_EXE, "-ka", (g_root / "old.pub").c_str(), ring.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string said;
    char buf[512];
    auto waitingSaid = [&] {  // the whole line
        size_t at = said.find("waiting for another pgp");
        return at != std::string::npos && said.find('\n', at) != std::string::npos;
    };
    for (ssize_t n; !waitingSaid() && (n = read(err[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    EXPECT_NE(said.find("waiting for another pgp that is changing the key rings in " + dir.string()),
              std::string::npos)
        << said;
    close(lock);
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    // Really at once: a PGP 2.x key and a newer one into the same ring, and a removal, every time all
    // done.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string r = (dir / ("race" + std::to_string(round) + ".pgp")).string();
        ASSERT_EQ(pgp({"-ka", (g_root / "plain.pub").string(), r}).exitCode, 0);
        ASSERT_EQ(pgp({"-ka", FIXTURES "/pgp263ia-public-key.asc", r}).exitCode, 0);
        RunResult a, b, c;
        std::thread ta([&] { a = pgp({"-ka", (g_root / "new.pub").string(), r}); });
        std::thread tb([&] { b = pgp({"-kr", "0x3ECA45", r, "+force=on"}); });
        std::thread tc([&] { c = pgp({"-ka", (g_root / "plain.pub").string(), r}); });
        ta.join(), tb.join(), tc.join();
        EXPECT_EQ(a.exitCode, 0) << a.err;
        EXPECT_EQ(b.exitCode, 0) << b.err;
        EXPECT_EQ(c.exitCode, 0) << c.err;
        std::string list = pgp({"-kvv", " ", r}).out;
        EXPECT_NE(list.find("/" + g_plain.keyId.substr(10) + " "), std::string::npos) << list;
        EXPECT_NE(list.find("/" + g_newFpr.substr(34) + " "), std::string::npos) << list;
        EXPECT_EQ(list.find("/3ECA45 "), std::string::npos) << list;
    }
}

// Control characters in a PGP 2.x user ID show as "?", as in a newer key's (gpg1 writes its own escapes).
TEST_F(V3, ControlCharactersInUserIdsShowAsQuestionMarks) {
    struct Case {
        std::string uid, shown;
    };
    const std::vector<Case> cases = {
        {"Eve\nGood signature <e@example.org>", "Eve?Good signature <e@example.org>"},
        {"Eve\r\x1b[2KGood <e@example.org>", "Eve??[2KGood <e@example.org>"},
        {"Eve\\nBackslash <e@example.org>", "Eve\\nBackslash <e@example.org>"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].shown);
        std::string prefix = (dir / ("ctl" + std::to_string(i))).string(),
                    ring = (dir / ("ctl" + std::to_string(i) + ".pgp")).string();
        RunResult made =
            Exec({"python3", MAKE_V3, (g_root / "plain.v4sec").string(), cases[i].uid, "810000000", prefix});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_EQ(pgp({"-ka", prefix + ".pub", ring}).exitCode, 0);
        std::string list = pgp({"-kvvc", " ", ring}).out;
        EXPECT_NE(list.find(" 1995/09/02  " + cases[i].shown + "\n"), std::string::npos) << list;
        EXPECT_NE(list.find("             " + cases[i].shown + "\n"), std::string::npos) << list;  // signer
    }
}

// A keybox made a packet ring keeps its old form beside it, and a later conversion of a ring of the same
// name never overwrites that backup.
TEST_F(V3, KeyboxBackupIsNeverOverwritten) {
    fs::path ring = dir / "other.pgp";
    std::vector<std::string> kept;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fs::remove(ring);
        ASSERT_EQ(pgp({"-ka", (g_root / "new.pub").string(), ring.string()}).exitCode, 0);
        if (round == 1) {
            ASSERT_EQ(pgp({"-ka", (g_root / "rsa4.pub").string(), ring.string()}).exitCode, 0);
        }
        std::string keybox = Slurp(ring);
        ASSERT_EQ(keybox.substr(8, 4), "KBXf");
        RunResult r = pgp({"-ka", (g_root / "plain.pub").string(), ring.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string backup = ring.string() + ".keybox" + (round ? ".1" : "");
        EXPECT_NE(r.err.find("the keybox as it was is kept in " + backup + "."), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(backup), keybox);
        EXPECT_NE(Slurp(ring).substr(8, 4), "KBXf");
        kept.push_back(keybox);
    }
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_EQ(Slurp(ring.string() + ".keybox"), kept[0]);
}

// The secret ring itself as the target, as PGP 2.x users add their secret key: binary and armored.
TEST_F(V3, AddsSecretKeyToTheSecretRing) {
    std::string armored = Gpg1({"--enarmor"}, Slurp(g_root / "plain.sec"), pub(), sec()).out;
    for (size_t p; (p = armored.find("ARMORED FILE")) != std::string::npos;)
        armored.replace(p, 12, "SECRET KEY BLOCK");
    struct Case {
        const char* what;
        std::string file;
    };
    const std::vector<Case> cases = {{"binary", (g_root / "plain.sec").string()},
                                     {"armored", file("v3sec.asc", armored)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "secring.pgp");
        std::string pubBefore = Slurp(dir / "pubring.pgp");
        RunResult r = pgp({"-ka", c.file, sec(), "+force=on"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("Secret keys added: 1"), std::string::npos) << r.err;
        EXPECT_NE(Gpg1({"--with-colons", "--list-secret-keys"}, "", pub(), sec()).out.find(g_plain.keyId),
                  std::string::npos);
        EXPECT_NE(pgp({"-kv", " ", sec()}).out.find("sec  1024/" + g_plain.keyId.substr(10)),
                  std::string::npos);
        EXPECT_EQ(Slurp(dir / "pubring.pgp"), pubBefore);  // only the named ring changes
    }
}

TEST_F(V3, DecryptsAndVerifiesPgp2Messages) {
    std::string text = "PGP 2.x wrote this.\n";
    std::string plain = file("p.txt", text);
    auto out = [&](const std::string& n) { return (dir / n).string(); };
    Gpg1({"--pgp2", "-e", "-r", g_old.keyId, "-o", out("e.pgp"), plain});
    Gpg1({"--pgp2", "-e", "-a", "-r", g_old.keyId, "-o", out("e.asc"), plain});
    Gpg1({"--pgp2", "-b", "-u", g_old.keyId, "-o", out("p.txt.sig"), plain});
    Gpg1({"--pgp2", "--clearsign", "-u", g_old.keyId, "-o", out("c.asc"), plain});
    // A signed message as PGP 2.x wrote it: the signature packet, then the literal data.
    Write(out("s.pgp"), Slurp(out("p.txt.sig")) + Literal("p.txt", text));
    // Signed and encrypted the same way (IDEA, compressed), by make_v3.py; gpg1 reads it from outside.
    Exec({"python3", MAKE_V3, "encrypt", (g_root / "old.pub").string(), out("s.pgp"), out("se.pgp")});
    RunResult outside = Gpg1({"-d", out("se.pgp")});
    ASSERT_TRUE(outside.Has("GOODSIG") && outside.Has("DECRYPTION_OKAY")) << outside.err;
    EXPECT_EQ(outside.out, text);
    std::string badSigned = Slurp(out("s.pgp"));
    badSigned[badSigned.size() - 3] ^= 0x20;
    Write(out("bad.pgp"), badSigned);
    // The armored message split into two parts, in one file and as .as1/.as2 siblings.
    std::string armored = Slurp(out("e.asc"));
    size_t body = armored.find("\n\n") + 2, mid = armored.find('\n', body + (armored.size() - body) / 2) + 1;
    size_t end = armored.find("-----END");
    std::string part1 = "-----BEGIN PGP MESSAGE, PART 01/02-----\n\n" + armored.substr(body, mid - body) +
                        "-----END PGP MESSAGE, PART 01/02-----\n";
    std::string part2 = "-----BEGIN PGP MESSAGE, PART 02/02-----\n\n" + armored.substr(mid, end - mid) +
                        "-----END PGP MESSAGE, PART 02/02-----\n";
    Write(out("parts.asc"), part1 + part2);
    Write(out("sib.as1"), part1);
    Write(out("sib.as2"), part2);

    struct Case {
        std::string input, result, verdict;
        int exit;
    } cases[] = {
        {"e.pgp", "e", "", 0},
        {"e.asc", "ea", "", 0},
        {"parts.asc", "parts", "", 0},
        {"sib.as1", "sib", "", 0},
        {"s.pgp", "s", "Good signature from user \"Old Timer <old@example.org>\"", 0},
        {"c.asc", "c", "Good signature from user \"Old Timer <old@example.org>\"", 0},
        {"se.pgp", "se", "Signed by key 0x" + g_old.keyId.substr(10) + ", fingerprint " + Groups(g_old.fpr),
         0},
        {"bad.pgp", "bad", "WARNING: bad signature", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        RunResult r = pgp({out(c.input), "-o", out(c.result + ".out")});
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.verdict), std::string::npos) << r.err;
        if (c.exit == 0) {
            EXPECT_EQ(Slurp(out(c.result + ".out")), text);
        }
    }
    RunResult v = pgp({out("p.txt.sig")});
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_NE(v.err.find("Good signature from user \"Old Timer <old@example.org>\""), std::string::npos)
        << v.err;
    EXPECT_NE(v.err.find("fingerprint " + Groups(g_old.fpr)), std::string::npos) << v.err;

    // The verdicts on the report channel (descriptor 3), also where gpg1 checked them.
    auto reported = [&](const std::string& input, const std::vector<std::string>& more) {
        fs::path channel = dir / "vurdjob.tmp";
        RunRequest req;
        req.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 3>>\"$REPORT_TO\"", PGP_EXE, out(input)};
        req.argv.insert(req.argv.end(), more.begin(), more.end());
        req.captureStdout = true;
        req.stdinData = std::string();
        setenv("REPORT_TO", channel.c_str(), 1);
        setenv("VURD_REPORT_FD", "3", 1);
        vurd::pgp::Run(req);
        unsetenv("VURD_REPORT_FD");
        std::string text = Slurp(channel);
        fs::remove(channel);
        return text;
    };
    std::string id = "0x" + g_old.keyId.substr(8), date = " (?!0000)[0-9]{4}-[0-9]{2}-[0-9]{2} ";
    struct Report {
        std::string input;
        std::vector<std::string> more;
        std::string pattern;
    } reports[] = {
        {"s.pgp",
         {"-o", out("r1.out")},
         "^report signature good " + id + date + "Old Timer <old@example.org>\n"},
        {"c.asc",
         {"-o", out("r2.out")},
         "^report signature good " + id + date + "Old Timer <old@example.org>\n"},
        {"p.txt.sig",
         {},
         "^report signature good " + id + date + "Old Timer <old@example.org>\nreport signer " + id +
             " none " + g_old.fpr + "\n$"},
        {"bad.pgp",
         {"-o", out("r3.out")},
         "^report signature bad " + id + date + "Old Timer <old@example.org>\n"},
    };
    for (const auto& r : reports) {
        std::string text = reported(r.input, r.more);
        EXPECT_TRUE(std::regex_search(text, std::regex(r.pattern))) << r.input << ":\n" << text;
    }

    // The pass phrase of the version-3 key: a wrong one, and none without a terminal.
    setenv("PGPPASS", "not it", 1);
    RunResult wrong = pgp({out("e.pgp"), "-o", out("w.out")});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("wrong pass phrase"), std::string::npos) << wrong.err;
    unsetenv("PGPPASS");
    RunResult none = pgp({out("e.pgp"), "-o", out("n.out")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("a pass phrase is needed"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(out("w.out")) || fs::exists(out("n.out")));
}

TEST_F(V3, EncryptsAndSignsInPgp2Form) {
    std::string text = "to PGP 2.6\n";
    std::string plain = file("q.txt", text);
    RunResult e = pgp({"-ea", plain, "0x" + g_plain.keyId.substr(10), "+force=on"});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    // gpg1 in PGP 2 mode reads it: IDEA (algorithm 1), no integrity packet, a version-3 session key packet.
    RunResult d = Gpg1({"--pgp2", "-d", (dir / "q.txt.asc").string()});
    EXPECT_EQ(d.out, text) << d.err;
    EXPECT_TRUE(d.status.end() != std::find(d.status.begin(), d.status.end(), "DECRYPTION_INFO 0 1"));
    EXPECT_NE(
        Gpg1({"--list-packets", (dir / "q.txt.asc").string()}).out.find(":pubkey enc packet: version 3"),
        std::string::npos);

    RunResult sb = pgp({"-sb", plain, "-u", "0x" + g_old.keyId.substr(10)});
    ASSERT_EQ(sb.exitCode, 0) << sb.err;
    RunResult v = Gpg1({"--verify", (dir / "q.txt.sig").string(), plain});
    EXPECT_TRUE(v.Has("GOODSIG")) << v.err;
    EXPECT_NE(Gpg1({"--list-packets", (dir / "q.txt.sig").string()}).out.find("version 3"),
              std::string::npos);

    struct Refused {
        std::vector<std::string> args;
        std::string why;
    } refused[] = {
        {{"-e", plain, "0x" + g_plain.keyId.substr(10), "0x" + g_newFpr.substr(34)}, "both PGP 2.x"},
        {{"-es", plain, "0x" + g_plain.keyId.substr(10), "-u", "0x" + g_old.keyId.substr(10)}, "two steps"},
        {{"-s", plain, "-u", "0x" + g_old.keyId.substr(10)}, "only detached"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        RunResult r = pgp(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "q.txt.pgp"));
    }
}

// A PGP 2.x key pair in the secret ring alone (as PGP 2.x kept one, and as -ka puts one there): an
// IDEA message for it is decrypted and it signs, its public half taken from the secret key packet;
// no ring is changed and nothing is left in the temporary folder.
TEST_F(V3, PairInTheSecretRingAloneDecryptsAndSigns) {
    Write(dir / "pubring.pgp", Slurp(g_root / "new.ring"));  // no public key of Old Timer's
    const std::string pubBefore = Slurp(dir / "pubring.pgp"), secBefore = Slurp(dir / "secring.pgp");
    const std::string text = "for the secret ring alone\n";
    const std::string plain = file("alone.txt", text), message = (dir / "alone.pgp").string();
    ASSERT_EQ(Gpg1({"--pgp2", "-e", "-r", g_old.keyId, "-o", message, plain}).exitCode, 0);
    RunResult idea = Gpg1({"-d", "-o", "/dev/null", message});
    ASSERT_TRUE(idea.Has("DECRYPTION_INFO 0 1")) << idea.err;  // IDEA, as PGP 2.x wrote it
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string savedTmp = tmpdir ? tmpdir : "";
    fs::create_directory(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);

    RunResult d = pgp({message, "-o", (dir / "alone.out").string()});
    EXPECT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(Slurp(dir / "alone.out"), text);

    RunResult sb = pgp({"-sb", plain, "-u", "0x" + g_old.keyId.substr(10)});
    ASSERT_EQ(sb.exitCode, 0) << sb.err;
    RunResult v = Gpg1({"--verify", (dir / "alone.txt.sig").string(), plain});
    EXPECT_TRUE(v.Has("GOODSIG " + g_old.keyId)) << v.err;
    RunResult cs = pgp({"-sta", plain, "-u", "0x" + g_old.keyId.substr(10), "+clearsig=on"});
    ASSERT_EQ(cs.exitCode, 0) << cs.err;
    EXPECT_TRUE(Gpg1({"--verify", (dir / "alone.txt.asc").string()}).Has("GOODSIG " + g_old.keyId));

    if (tmpdir)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(Slurp(dir / "pubring.pgp"), pubBefore);
    EXPECT_EQ(Slurp(dir / "secring.pgp"), secBefore);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    // Its public key added later goes into the public ring, as any other.
    RunResult added = pgp({"-ka", (g_root / "old.pub").string(), pub()});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(pgp({"-kv", " ", pub()}).out.find("/" + g_old.keyId.substr(10) + " "), std::string::npos);
}

TEST_F(V3, KeyCommandsWorkOrSayWhy) {
    std::string id = "0x" + g_plain.keyId.substr(10), old = "0x" + g_old.keyId.substr(10), real = "0x3ECA45";
    ASSERT_EQ(pgp({"-ka", FIXTURES "/pgp263ia-public-key.asc", pub()}).exitCode, 0);
    // Extract (armored): gpg1 imports it elsewhere.
    ASSERT_EQ(pgp({"-kxa", id, (dir / "plain").string(), pub()}).exitCode, 0);
    fs::path other = dir / "x";
    MakeHome(other);
    RunResult imp = Exec({"gpg1", "--homedir", other.string(), "--batch", "--allow-weak-digest-algos",
                          "--status-fd", "{STATUSFD}", "--import", (dir / "plain.asc").string()});
    EXPECT_TRUE(imp.Has("IMPORT_OK")) << imp.err;
    // Trust in someone else's key.
    RunResult t = pgp({"-ke", real, pub()}, "4\n");
    ASSERT_EQ(t.exitCode, 0) << t.err;
    EXPECT_NE(Exec({"gpg1", "--homedir", dir.string(), "--trustdb-name", (dir / "pubring.trust1").string(),
                    "--export-ownertrust"})
                  .out.find("B9C52E567F77A205A3A956879F89139E00000000:5:"),
              std::string::npos);
    // Disable and enable it again.
    ASSERT_EQ(pgp({"-kd", real, pub(), "+force=on"}).exitCode, 0);
    EXPECT_NE(pgp({"-kv", real, pub()}).out.find("*** KEY DISABLED ***"), std::string::npos);
    ASSERT_EQ(pgp({"-kd", real, pub(), "+force=on"}).exitCode, 0);
    EXPECT_EQ(pgp({"-kv", real, pub()}).out.find("*** KEY DISABLED ***"), std::string::npos);
    // Refused, with the reason; the ring stays as it was.
    std::string before = Slurp(pub());
    struct Refused {
        std::vector<std::string> args;
        std::string why;
    } refused[] = {
        {{"-ks", real, "-u", old, pub(), "+force=on"}, "is not signed"},
        {{"-krs", real, "-u", old, pub(), "+force=on"}, "are not removed"},
        {{"-kd", old, pub(), "+force=on"}, "is not revoked"},
        {{"-ke", old, pub(), "+force=on"}, "are not changed"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        RunResult r = pgp(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    EXPECT_EQ(Slurp(pub()), before);
    // Remove: gone for gpg1 too, the others stay.
    ASSERT_EQ(pgp({"-kr", real, pub(), "+force=on"}).exitCode, 0);
    std::string left = Gpg1({"--with-colons", "--list-keys"}, "", pub(), dir / "none.pgp").out;
    EXPECT_EQ(left.find("A83ECA45"), std::string::npos) << left;
    EXPECT_NE(left.find(g_old.keyId), std::string::npos) << left;
}

TEST_F(V3, WithoutGpg1OtherWorkGoesOnAndPgp2MaterialIsRefused) {
    setenv("PATH", g_noGpg1Path.c_str(), 1);
    RunResult l = pgp({"-kvv", " ", pub()});
    EXPECT_EQ(l.exitCode, 0) << l.err;
    EXPECT_NE(l.out.find("/" + g_newFpr.substr(34) + " "), std::string::npos) << l.out;
    EXPECT_NE(l.err.find("install the package gnupg1"), std::string::npos) << l.err;
    std::string plain = file("r.txt", "x\n");
    RunResult e4 = pgp({"-e", plain, "0x" + g_newFpr.substr(34), "+force=on"});
    EXPECT_EQ(e4.exitCode, 0) << e4.err;
    RunResult a = pgp({"-ka", FIXTURES "/pgp263ia-public-key.asc", pub()});
    EXPECT_EQ(a.exitCode, 1);
    EXPECT_NE(a.err.find("install the package gnupg1"), std::string::npos) << a.err;
    setenv("PATH", path.c_str(), 1);
    Gpg1({"--pgp2", "-e", "-r", g_old.keyId, "-o", (dir / "m.pgp").string(), plain});
    setenv("PATH", g_noGpg1Path.c_str(), 1);
    RunResult d = pgp({(dir / "m.pgp").string(), "-o", (dir / "m.out").string()});
    EXPECT_EQ(d.exitCode, 1);
    EXPECT_NE(d.err.find("install the package gnupg1"), std::string::npos) << d.err;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Legacy);
    return RUN_ALL_TESTS();
}
