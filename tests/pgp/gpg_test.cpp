// Runs our pgp against the real gpg in temporary homes. The keys are made once per run, each in
// its own home at the same time, then exported and imported into one PGP directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "pgp/engines/process.h"
#include "pgp/engines/ring_keys.h"
#include "pgp/engines/rings.h"
#include "pgp/packets/hashes.h"
#include "pgp/packets/key_file.h"
#include "pgp/packets/ring_file.h"
#include "pgp/report/report.h"
#include "pgp/session/session.h"

namespace fs = std::filesystem;
using vurd::pgp::Run;
using vurd::pgp::RunRequest;
using vurd::pgp::RunResult;

namespace {

fs::path g_root;                                         // all homes of this run
fs::path g_template;                                     // the PGP directory every test copies
std::string g_alice, g_bob, g_carol, g_dave, g_mallory;  // six-digit key IDs
std::map<std::string, std::string> g_fpr;                // fingerprints by name ("alice", ...)
std::string g_mallorySecret;                             // Mallory's exported secret key, armored
const char* kPass = "test pass";

// The file that runs as `name` (found on PATH); "" when there is none.
std::string ProgramPath(const std::string& name) {
    RunRequest which;
    which.argv = {"/bin/sh", "-c", "command -v " + name};
    which.stdinData = std::string();
    which.captureStdout = true;
    std::string path = vurd::pgp::Run(which).out;
    path.erase(path.find_last_not_of('\n') + 1);
    return path;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult Gpg(const fs::path& home, std::vector<std::string> args,
              std::optional<std::string> in = std::string()) {
    RunRequest r;
    r.argv = {"gpg",         "--homedir",  home.string(),     "--batch",  "--no-permission-warning",
              "--status-fd", "{STATUSFD}", "--pinentry-mode", "loopback", "--passphrase",
              kPass};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.captureStdout = true;
    r.stdinData = in;
    return vurd::pgp::Run(r);
}

void MakeHome(const fs::path& h) {
    fs::create_directories(h);
    fs::permissions(h, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(h / "gpg-agent.conf") << "default-cache-ttl 0\nmax-cache-ttl 0\n";
}

void KillAgent(const fs::path& home) {
    RunRequest r;
    r.argv = {"gpgconf", "--homedir", home.string(), "--kill", "gpg-agent"};
    r.stdinData = std::string();
    Run(r);
}

std::string FprOf(const fs::path& home) {
    RunResult r = Gpg(home, {"--with-colons", "--list-keys"});
    size_t p = r.out.find("\nfpr:");
    return r.out.substr(p + 13, 40);
}

// The first OpenPGP packet of binary key data (old or new packet format).
std::string FirstPacket(const std::string& d) {
    auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(d.at(i))); };
    size_t header = 0, length = 0;
    if (byte(0) & 0x40) {
        if (byte(1) < 192) {
            header = 2, length = byte(1);
        } else if (byte(1) < 224) {
            header = 3, length = ((byte(1) - 192) << 8) + byte(2) + 192;
        } else {
            header = 6, length = (byte(2) << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5);
        }
    } else {
        header = 1 + (size_t{1} << (byte(0) & 3));
        for (size_t i = 1; i < header; ++i) length = (length << 8) | byte(i);
    }
    return d.substr(0, header + length);
}

// A key that signs and encrypts, made fast: ed25519 with a cv25519 subkey.
std::string MakeKey(const fs::path& home, const std::string& uid) {
    MakeHome(home);
    Gpg(home, {"--quick-generate-key", uid, "ed25519", "sign,cert", "never"});
    std::string fpr = FprOf(home);
    Gpg(home, {"--quick-add-key", fpr, "cv25519", "encr", "never"});
    return fpr;
}

class GpgWorld : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/pgp-test-XXXXXX";
        g_root = mkdtemp(tmpl);
        struct Made {
            std::string name, uid, fpr;
        };
        std::vector<Made> made = {{"alice", "Alice <alice@example.org>", ""},
                                  {"bob", "Bob <bob@example.org>", ""},
                                  {"carol", "Carol <carol@example.org>", ""},
                                  {"dave", "Dave <dave@example.org>", ""},
                                  {"mallory", "Mallory <m@example.org>", ""}};
        std::vector<std::thread> threads;
        for (auto& m : made) threads.emplace_back([&m] { m.fpr = MakeKey(g_root / m.name, m.uid); });
        for (auto& t : threads) t.join();
        fs::path alice = g_root / "alice", mallory = g_root / "mallory", dave = g_root / "dave";
        Gpg(alice, {"--quick-add-uid", made[0].fpr, "Alice Work <alice@work.example>"});
        Gpg(alice, {"--quick-set-primary-uid", made[0].fpr, "Alice <alice@example.org>"});
        // Mallory, whose key is not given to us, signs Carol.
        Gpg(mallory, {"--import"}, Gpg(g_root / "carol", {"--export"}).out);
        Gpg(mallory, {"-u", made[4].fpr, "--quick-sign-key", made[2].fpr});
        std::string carol = Gpg(mallory, {"--export", made[2].fpr}).out;
        // Dave revokes his key.
        std::string rev = Slurp(dave / "openpgp-revocs.d" / (made[3].fpr + ".rev"));
        Gpg(dave, {"--import"}, rev.substr(rev.find(":-----BEGIN") + 1));
        std::string daveKey = Gpg(dave, {"--export"}).out;

        g_template = g_root / "pgpdir";
        MakeHome(g_template);
        std::string pub = (g_template / "pubring.pgp").string(), sec = (g_template / "secring.pgp").string();
        auto import = [&](const std::string& ring, const std::string& data) {
            Gpg(g_template,
                {"--no-default-keyring", "--keyring", ring, "--trustdb-name",
                 fs::path(ring).replace_extension(".trust").string(), "--import"},
                data);
        };
        std::string alicePub = Gpg(alice, {"--export"}).out;
        import(pub, alicePub + Gpg(g_root / "bob", {"--export"}).out + carol + daveKey);
        import(sec, alicePub);
        for (const char* trust : {"pubring.trust", "secring.trust"})
            Gpg(g_template, {"--trustdb-name", (g_template / trust).string(), "--import-ownertrust"},
                made[0].fpr + ":6:\n");
        Gpg(g_template, {"--import"}, Gpg(alice, {"--export-secret-keys"}).out);
        std::ofstream(g_template / "config.txt") << "language=en\r\nverbose=on\r\nCompletes_Needed=1\r\n"
                                                    "Marginals_Needed=2\r\nCert_Depth=4\r\n";
        for (const auto& m : made) g_fpr[m.name] = m.fpr;
        g_alice = made[0].fpr.substr(34);
        g_bob = made[1].fpr.substr(34);
        g_carol = made[2].fpr.substr(34);
        g_dave = made[3].fpr.substr(34);
        g_mallory = made[4].fpr.substr(34);
        g_mallorySecret = Gpg(mallory, {"--armor", "--export-secret-keys"}).out;
        for (auto& m : made) KillAgent(g_root / m.name);
        KillAgent(g_template);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
};

// Changes the last byte of the first signature on the key with this six-digit ID, in place.
bool FlipLastByteOfFirstSignature(const std::string& ringFile, const std::string& id) {
    vurd::pgp::RawRing ring;
    if (!vurd::pgp::ReadRawRing(ringFile, ring)) return false;
    bool changed = false;
    for (const auto& k : ring.keys)
        if (k.keyId.substr(10) == id && !k.sigs.empty()) {
            size_t at =
                static_cast<size_t>(k.sigs[0].packet.data() - ring.data.data()) + k.sigs[0].packet.size() - 1;
            ring.data[at] = static_cast<char>(ring.data[at] ^ 1);
            changed = true;
        }
    std::ofstream(ringFile, std::ios::binary | std::ios::trunc) << ring.data;
    return changed;
}

class Pgp : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = g_root / ("t-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::copy(g_template, dir, fs::copy_options::recursive);
        fs::remove_all(dir / "S.gpg-agent");
        setenv("PGPPATH", dir.c_str(), 1);
        unsetenv("GNUPGHOME");
        setenv("PGPPASS", kPass, 1);
    }
    void TearDown() override { KillAgent(dir); }
    RunResult pgp(std::vector<std::string> args, std::string input = "") {
        RunRequest r;
        r.argv = {PGP_EXE};
        r.argv.insert(r.argv.end(), args.begin(), args.end());
        r.captureStdout = true;
        r.stdinData = input;
        return vurd::pgp::Run(r);
    }
    // The owner trust kept for the public ring ("FINGERPRINT:LEVEL:" lines).
    std::string ownerTrust() {
        RunRequest q;
        q.argv = {"gpg",
                  "--homedir",
                  dir.string(),
                  "--trustdb-name",
                  (dir / "pubring.trust").string(),
                  "--export-ownertrust"};
        q.captureStdout = true;
        q.stdinData = std::string();
        return vurd::pgp::Run(q).out;
    }
    std::string pub() { return (dir / "pubring.pgp").string(); }
    std::string sec() { return (dir / "secring.pgp").string(); }
    std::string listing(const std::string& ring) { return pgp({"-kvvc", " ", ring}).out; }
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream((dir / name).string(), std::ios::binary) << text;
        return (dir / name).string();
    }
    // The lines of the listing that belong to the key with this ID.
    std::string block(const std::string& list, const std::string& id) {
        size_t p = list.find("/" + id + " ");
        if (p == std::string::npos) return "";
        p = list.rfind('\n', p) + 1;
        size_t e = list.find("\npub", p + 1);
        return list.substr(p, e == std::string::npos ? std::string::npos : e - p + 1);
    }
};

TEST_F(Pgp, ListingColumns) {
    RunResult r = pgp({"-kvvc", " ", pub()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nType bits/keyID   Date       User ID\n"), std::string::npos);
    EXPECT_NE(r.err.find("4 matching keys found."), std::string::npos);
    std::string a = block(r.out, g_alice);
    // Several user IDs, a fingerprint line, a good self-signature.
    EXPECT_EQ(a.substr(0, 29), "pub   255/" + g_alice + " " + a.substr(17, 10) + "  ");
    EXPECT_EQ(a.substr(29, a.find('\n') - 29), "Alice <alice@example.org>");
    EXPECT_NE(a.find("\n                             Alice Work <alice@work.example>\n"), std::string::npos);
    EXPECT_NE(a.find("\n          Key fingerprint =  "), std::string::npos);
    EXPECT_NE(a.find("\nsig!      " + g_alice + "             Alice <alice@example.org>\n"),
              std::string::npos);
    // A signer that is not in the ring.
    std::string c = block(r.out, g_carol);
    EXPECT_NE(c.find("\nsig?      "), std::string::npos);
    EXPECT_NE(c.find("             (Unknown signer, can't be checked)\n"), std::string::npos);
    // A revoked key stays a pub line with a marker.
    std::string d = block(r.out, g_dave);
    EXPECT_EQ(d.substr(0, 3), "pub");
    EXPECT_NE(d.find("\n                             *** KEY REVOKED ***\n"), std::string::npos);
    // The secret ring lists sec lines only; a pattern chooses keys.
    std::string s = listing(sec());
    EXPECT_NE(s.find("\nsec   255/" + g_alice + " "), std::string::npos);
    EXPECT_EQ(s.find("\nsig"), std::string::npos);
    RunResult one = pgp({"-kv", "bob", pub()});
    EXPECT_NE(one.out.find(g_bob), std::string::npos);
    EXPECT_EQ(one.out.find(g_alice), std::string::npos);
    EXPECT_NE(pgp({"-kv", "nobody", pub()}).exitCode, 0);
}

// The check results kept in pubring.sigcache: a listing from the cache is the listing gpg's
// checks give, a damaged cache is ignored and rebuilt, a changed signature is checked again.
TEST_F(Pgp, SignatureCheckCache) {
    fs::path cache = dir / "pubring.sigcache";
    ASSERT_FALSE(fs::exists(cache));
    RunResult cold = pgp({"-kvvc", " ", pub()});
    ASSERT_EQ(cold.exitCode, 0) << cold.err;
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(listing(pub()), cold.out);
    for (const std::string& junk : {std::string("garbage"), std::string(4096, '\0'), std::string()}) {
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << junk;
        EXPECT_EQ(listing(pub()), cold.out) << junk.size();
        EXPECT_EQ(listing(pub()), cold.out) << junk.size();
        EXPECT_GT(fs::file_size(cache), 100u);
    }
    // One byte of Alice's self-signature changed in the ring: that signature is bad now, although
    // the cache (and gpg's own marks in the ring) said good for the old bytes.
    std::string a = block(cold.out, g_alice);
    ASSERT_NE(a.find("\nsig!      " + g_alice + "             Alice <alice@example.org>\n"),
              std::string::npos);
    ASSERT_TRUE(FlipLastByteOfFirstSignature(pub(), g_alice));
    std::string changed = listing(pub());
    std::string b = block(changed, g_alice);
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(b, "\nsig!"), count(a, "\nsig!") - 1) << b;
    EXPECT_NE(b.find("\nsig-      " + g_alice + "             Alice <alice@example.org>\n"),
              std::string::npos)
        << b;
    // Every other key lists as before, and without a cache the same listing comes out.
    EXPECT_EQ(block(changed, g_bob), block(cold.out, g_bob));
    fs::remove(cache);
    EXPECT_EQ(listing(pub()), changed);
}

TEST_F(Pgp, BadRingsAndIds) {
    fs::create_directory(dir / "adir");
    struct Case {
        std::vector<std::string> args;
        std::string part;
    };
    std::vector<Case> cases = {
        {{"-kvvc", " ", (dir / "adir").string()}, "directory"},
        {{"-kvvc", " ", file("junk.pgp", "not a ring")}, "not a key ring"},
        {{"-kvvc", " ", file("nul.pgp", std::string(100, '\0'))}, "not a key ring"},
        {{"-kvvc", " ", (dir / "none.pgp").string()}, "does not exist"},
        {{"-kr", "0x", pub()}, "\"0x\" with no key ID"},
        {{"-kr", "0x1234", pub()}, "6, 8, 16 or 40"},
        {{"-kr", "0x000000", pub()}, "not found"},
        {{"-kq"}, "unknown key option"},
        {{"0xABCDEF", "-u", "0xABCDEF"}, "nothing to do"},
        {{"-ka", (dir / "missing.asc").string(), pub()}, "does not exist"},
        {{"-ka", file("garbage.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nxx\n"), pub()},
         "no keys found"},
        // A key packet alone: gpg reads it and takes nothing.
        {{"-ka", file("nouid.pgp", FirstPacket(Gpg(g_root / "mallory", {"--export"}).out)), pub()},
         "could be added: key "},
    };
    std::string before = Slurp(pub());
    for (const auto& c : cases) {
        RunResult r = pgp(c.args);
        EXPECT_NE(r.exitCode, 0) << c.args[0];
        EXPECT_NE(r.err.find(c.part), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Slurp(pub()), before);
}

TEST_F(Pgp, EncryptDecryptRoundTrips) {
    struct Case {
        std::vector<std::string> letters;
        std::string suffix, firstLine;
    };
    std::vector<Case> cases = {
        {{"-es"}, ".pgp", ""},
        {{"-wtaes", "+armorlines=720"}, ".asc", "-----BEGIN PGP MESSAGE-----"},
        {{"-tas", "+clearsig=on", "+armorlines=720"}, ".asc", "-----BEGIN PGP SIGNED MESSAGE-----"},
        {{"-eas", "+armorlines=3"}, ".asc", "-----BEGIN PGP MESSAGE, PART 01/"},
        {{"-ea", "+armorlines="}, ".asc", "-----BEGIN PGP MESSAGE-----"},
        {{"-s"}, ".pgp", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters[0]);
        std::string text = "Dear Bob,\nline two " + std::to_string(n) + "\n";
        std::string in = file("letter" + std::to_string(n++) + ".txt", text);
        std::vector<std::string> args = c.letters;
        args.insert(args.end(), {in, "0x" + g_alice, "-u", "0x" + g_alice});
        bool wiped = c.letters[0].find('w') != std::string::npos;
        if (wiped) fs::create_hard_link(in, in + ".link");  // shows what was left on the disk
        RunResult e = pgp(args);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        std::string out = in + c.suffix;
        ASSERT_TRUE(fs::exists(out));
        if (!c.firstLine.empty()) {
            EXPECT_EQ(Slurp(out).rfind(c.firstLine, 0), 0u) << Slurp(out).substr(0, 80);
        }
        EXPECT_EQ(fs::exists(in), !wiped);
        if (wiped) {
            EXPECT_EQ(Slurp(in + ".link"), std::string(text.size(), '\0'));
        }
        fs::remove(in);
        RunResult d = pgp({out});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        bool signed_ = c.letters[0].find('s') != std::string::npos;
        EXPECT_EQ(d.err.find("Good signature") != std::string::npos, signed_) << d.err;
        EXPECT_EQ(Slurp(in), text);
        // Clipboard form: -o names the output.
        std::string clip = (dir / "vurd2.tmp").string();
        fs::remove(clip);
        RunResult o = pgp({out, "-o", clip});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(Slurp(clip), text);
    }
    // Empty signer: -u followed by -o; the default secret key signs.
    std::string in = file("clip.txt", "clip text\n");
    RunResult e = pgp({"-tas", "+clearsig=on", "+armorlines=720", in, "0x" + g_alice, "-u", "-o",
                       (dir / "clip.out").string()});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(Slurp(dir / "clip.out").rfind("-----BEGIN PGP SIGNED MESSAGE-----", 0), 0u);
    EXPECT_EQ(e.err.find("recipients are ignored"), std::string::npos) << e.err;
}

TEST_F(Pgp, DetachedEyesOnlyAndRefusals) {
    std::string in = file("doc.txt", "signed text\n");
    ASSERT_EQ(pgp({"-sb", in, "-u", "0x" + g_alice}).exitCode, 0);
    RunResult v = pgp({in + ".sig"});
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_NE(v.err.find("Good signature"), std::string::npos);
    file("doc.txt", "changed text\n");
    RunResult bad = pgp({in + ".sig"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.err.find("bad signature"), std::string::npos) << bad.err;
    // A detached signature by a key that is not in the ring is a failure too.
    std::string other = file("other.txt", "by Mallory\n");
    Gpg(g_root / "mallory", {"--yes", "--detach-sign", "--output", other + ".sig", other});
    RunResult unknown = pgp({other + ".sig"});
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_NE(unknown.err.find("is not in the key ring"), std::string::npos) << unknown.err;

    std::string secretText = file("eyes.txt", "for your eyes\n");
    ASSERT_EQ(pgp({"-em", secretText, "0x" + g_alice, "-u"}).exitCode, 0);
    fs::remove(secretText);
    RunResult eyes = pgp({secretText + ".pgp"});
    EXPECT_EQ(eyes.exitCode, 0) << eyes.err;
    EXPECT_EQ(eyes.out, "for your eyes\n");
    EXPECT_FALSE(fs::exists(secretText));

    // Existing output, wrong pass phrase, garbage input: refused, nothing left behind.
    std::string m = file("m.txt", "m\n");
    ASSERT_EQ(pgp({"-e", m, "0x" + g_alice}).exitCode, 0);
    RunResult exists = pgp({m + ".pgp"});
    EXPECT_NE(exists.exitCode, 0);
    EXPECT_NE(exists.err.find("already exists"), std::string::npos) << exists.err;
    fs::remove(m);
    setenv("PGPPASS", "wrong", 1);
    RunResult wrong = pgp({m + ".pgp"});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_NE(wrong.err.find("pass phrase"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(m));
    setenv("PGPPASS", kPass, 1);
    std::string junk = file("junk.asc", "-----BEGIN PGP MESSAGE-----\n\nAAAA\n-----END PGP MESSAGE-----\n");
    EXPECT_NE(pgp({junk}).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir / "junk"));
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find("pgptmp"), std::string::npos) << e.path();
    }
    // A recipient key that no one trusted has certified: the question names the key.
    std::string toCarol = file("to-carol.txt", "c\n");
    RunResult uncertified = pgp({"-e", toCarol, "0x" + g_carol}, "n\n");
    EXPECT_NE(uncertified.exitCode, 0);
    EXPECT_NE(
        uncertified.err.find("Recipient key 0x" + g_carol + " Carol <carol@example.org> is not certified"),
        std::string::npos)
        << uncertified.err;
    EXPECT_FALSE(fs::exists(toCarol + ".pgp"));
    RunResult none = pgp({"-e", (dir / "missing.txt").string(), "0x" + g_alice});
    EXPECT_NE(none.err.find("does not exist"), std::string::npos);
}

TEST_F(Pgp, AddExtractRemove) {
    std::string asc = (dir / "bob.asc").string(), bin = (dir / "bob.pgp").string();
    ASSERT_EQ(pgp({"-kxa", "0x" + g_bob, asc, pub()}).exitCode, 0);
    EXPECT_EQ(Slurp(asc).rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    ASSERT_EQ(pgp({"-kx", "0x" + g_bob, bin, pub()}).exitCode, 0);
    EXPECT_TRUE(Slurp(bin)[0] & 0x80);
    RunResult rm = pgp({"-kr", "0x" + g_bob, pub()}, "y\n");
    ASSERT_EQ(rm.exitCode, 0) << rm.err;
    EXPECT_EQ(listing(pub()).find(g_bob), std::string::npos);
    RunResult add = pgp({"-ka", asc, pub()});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_NE(listing(pub()).find("/" + g_bob + " "), std::string::npos);
    // A new ring is created by adding keys to it.
    std::string other = (dir / "other.pgp").string();
    ASSERT_EQ(pgp({"-ka", bin, other}).exitCode, 0);
    EXPECT_NE(listing(other).find("/" + g_bob + " "), std::string::npos);
    // Removing one's own key from both rings, as the window does.
    ASSERT_EQ(pgp({"-kr", "0x" + g_alice, pub()}, "y\n").exitCode, 0);
    ASSERT_EQ(pgp({"-kr", "0x" + g_alice, sec()}, "y\n").exitCode, 0);
    EXPECT_EQ(listing(pub()).find("/" + g_alice + " "), std::string::npos);
    EXPECT_EQ(listing(sec()).find("sec "), std::string::npos);
    // Declining keeps the key.
    EXPECT_NE(pgp({"-kr", "0x" + g_bob, pub()}, "n\n").exitCode, 0);
    EXPECT_NE(listing(pub()).find("/" + g_bob + " "), std::string::npos);
}

// A key file with a secret key, added on purpose: the secret part goes into the GnuPG home, the public part
// into the ring and into the secret ring that goes with it, and the key is one's own (ultimately trusted).
TEST_F(Pgp, AddSecretKey) {
    ASSERT_NE(g_mallorySecret.find("PRIVATE KEY BLOCK"), std::string::npos);
    std::string keyFile = file("mallory-sec.asc", g_mallorySecret);
    fs::create_directories(dir / "pair");
    fs::create_directories(dir / "lone");
    file("pair/secring.pgp", "");  // the window makes the chosen ring files empty
    struct Case {
        std::string ring, secretRing;
    };
    std::vector<Case> cases = {
        {(dir / "pair" / "pubring.pgp").string(), (dir / "pair" / "secring.pgp").string()},
        {(dir / "lone" / "pubring.pgp").string(), sec()},  // no secret ring beside it: PgpDir's
        {pub(), sec()},
        {pub(), sec()},  // added again: unchanged, still fine
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ring);
        // +force=on answers the "Add it as your own key?" question with yes (SecretKeyNeedsConsent).
        RunResult add = pgp({"-ka", keyFile, c.ring, "+force=on"});
        ASSERT_EQ(add.exitCode, 0) << add.err;
        EXPECT_NE(add.err.find("Secret keys: 1;"), std::string::npos) << add.err;
        EXPECT_NE(block(listing(c.ring), g_mallory).find("Mallory <m@example.org>"), std::string::npos);
        EXPECT_NE(listing(c.secretRing).find("\nsec   255/" + g_mallory + " "), std::string::npos);
    }
    EXPECT_EQ(Slurp(dir / "pair" / "secring.pgp").find("Alice"), std::string::npos);
    // Her key encrypts without the "not certified" question (none is answered here) and decrypts.
    std::string m = file("to-mallory.txt", "to Mallory\n");
    RunResult e = pgp({"-e", m, "0x" + g_mallory});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    fs::remove(m);
    RunResult d = pgp({m + ".pgp"});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(Slurp(m), "to Mallory\n");
}

TEST_F(Pgp, SignAndRemoveSignature) {
    RunResult s = pgp({"-ks", "0x" + g_bob, "-u", "0x" + g_alice, pub()}, "y\n");
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(s.out.find("trust:"), std::string::npos) << s.out;  // gpg's own key block is not shown
    std::string b = block(listing(pub()), g_bob);
    EXPECT_NE(b.find("\nsig!      " + g_alice + "             Alice <alice@example.org>\n"),
              std::string::npos)
        << b;
    RunResult r = pgp({"-krs", "0x" + g_bob, "-u", "0x" + g_alice, pub()}, "y\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    b = block(listing(pub()), g_bob);
    EXPECT_EQ(b.find("sig!      " + g_alice), std::string::npos) << b;
    EXPECT_NE(b.find("sig!      " + g_bob), std::string::npos) << b;  // the self-signature stays
    EXPECT_NE(pgp({"-krs", "0x" + g_bob, "-u", "0x" + g_alice, pub()}, "y\n").exitCode, 0);
}

TEST_F(Pgp, TrustDisableRevokeAddUserId) {
    RunResult t = pgp({"-ke", "0x" + g_bob, pub()}, "4\n");
    ASSERT_EQ(t.exitCode, 0) << t.err;
    EXPECT_NE(ownerTrust().find(":5:"), std::string::npos);

    ASSERT_EQ(pgp({"-kd", "0x" + g_bob, pub()}, "y\n").exitCode, 0);
    EXPECT_NE(block(listing(pub()), g_bob).find("*** KEY DISABLED ***"), std::string::npos);
    ASSERT_EQ(pgp({"-kd", "0x" + g_bob, pub()}, "y\n").exitCode, 0);
    EXPECT_EQ(block(listing(pub()), g_bob).find("*** KEY DISABLED ***"), std::string::npos);

    RunResult u = pgp({"-ke", "0x" + g_alice, pub()}, "y\nAlice Third <third@example.org>\nn\n");
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_NE(block(listing(pub()), g_alice)
                  .find("\n                             Alice Third <third@example.org>\n"),
              std::string::npos);
    EXPECT_NE(listing(sec()).find("Alice Third"), std::string::npos);

    RunResult rv = pgp({"-kd", "0x" + g_alice, pub()}, "y\n");
    ASSERT_EQ(rv.exitCode, 0) << rv.err;
    EXPECT_NE(block(listing(pub()), g_alice).find("*** KEY REVOKED ***"), std::string::npos);
}

TEST_F(Pgp, GenerateKey) {
    RunResult g = pgp({"-kg", "384", "17"}, "Gina <gina@example.org>\n");
    ASSERT_EQ(g.exitCode, 0) << g.err;
    EXPECT_NE(g.err.find("RSA key of 2048 bits (384 asked: keys smaller than 2048 bits are too weak today)"),
              std::string::npos)
        << g.err;
    std::string p = listing(pub()), s = listing(sec());
    size_t at = p.find("Gina <gina@example.org>");
    ASSERT_NE(at, std::string::npos) << p;
    std::string line = p.substr(p.rfind('\n', at) + 1, at - p.rfind('\n', at) - 1);
    EXPECT_EQ(line.substr(0, 10), "pub  2048/");
    EXPECT_NE(s.find("sec  2048/" + line.substr(10, 6)), std::string::npos) << s;
    EXPECT_NE(pgp({"-kg", "x1", "17"}).exitCode, 0);
}

// Bytes that could move the cursor or rewrite the screen: C0 but tab and line feed, DEL, C1 in UTF-8,
// bytes that are not UTF-8. Returns "" or the offending offset.
std::string ControlIn(const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        bool bad = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f ||
                   (c == 0xc2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) < 0xa0) ||
                   (c >= 0x80 && c < 0xc2) || c > 0xf4;
        if (bad) return "control byte " + std::to_string(c) + " at " + std::to_string(i);
        if (c >= 0xc2) i += c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
    }
    return "";
}

// Runs pgp on a pseudo-terminal: each answer is typed when its question has appeared. Returns the
// exit status and everything shown.
// With `channel`, pgp's reports go to that file (descriptor 3).
std::pair<int, std::string> OnTerminal(const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& answers,
                                       const fs::path& channel = {}) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (!channel.empty()) {
            int fd = open(channel.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd < 0 || dup2(fd, 3) < 0) _exit(126);
            setenv("VURD_REPORT_FD", "3", 1);
        }
        std::vector<char*> argv = {const_cast<char*>(PGP_EXE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PGP_EXE, argv.data());
        _exit(127);
    }
    std::string shown;
    size_t next = 0, from = 0;
    char buf[4096];
    while (true) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: pgp has ended
        shown.append(buf, static_cast<size_t>(n));
        if (next < answers.size()) {
            size_t at = shown.find(answers[next].first, from);
            if (at != std::string::npos) {
                std::string line = answers[next].second + "\n";
                EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
                from = at + answers[next].first.size();
                ++next;
            }
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(next, answers.size()) << shown;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown};
}

// ---- the report channel: pgp's results for the window, one line each on descriptor 3 ----

// pgp run with the report channel on descriptor 3 (a file opened for appending, as the batch
// interpreter gives it); `report` holds what pgp reported.
struct Reported {
    RunResult run;
    std::string report;
};
Reported WithReports(const fs::path& channel, const std::vector<std::string>& args,
                     const std::string& input = "") {
    RunRequest r;
    r.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 3>>\"$REPORT_TO\"", PGP_EXE};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.captureStdout = true;
    r.stdinData = input;
    setenv("REPORT_TO", channel.c_str(), 1);
    setenv("VURD_REPORT_FD", "3", 1);
    Reported out{vurd::pgp::Run(r), ""};
    unsetenv("VURD_REPORT_FD");
    unsetenv("REPORT_TO");
    out.report = Slurp(channel);
    fs::remove(channel);
    return out;
}

// The date a signature made during `make` carries (either day when it ran over midnight UTC).
std::string DatePattern(const std::function<void()>& make) {
    std::string before = vurd::pgp::ReportDate(time(nullptr));
    make();
    std::string after = vurd::pgp::ReportDate(time(nullptr));
    return "(" + before + "|" + after + ")";
}

bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

// A key that can only sign (no encryption subkey), added to the public ring; its six-digit key ID.
std::string AddSignOnlyKey(const fs::path& dir, const std::string& pub) {
    fs::path home = dir / "signonly-home";
    MakeHome(home);
    Gpg(home, {"--quick-generate-key", "Sig Only <so@example.org>", "ed25519", "sign", "never"});
    std::string fpr = FprOf(home);
    Gpg(dir,
        {"--no-default-keyring", "--keyring", pub, "--trustdb-name", (dir / "pubring.trust").string(),
         "--import"},
        Gpg(home, {"--export"}).out);
    KillAgent(home);
    return fpr.substr(34);
}

TEST_F(Pgp, ReportsSignatureVerdicts) {
    fs::path channel = dir / "vurdjob.tmp";
    std::string text = file("letter.txt", "Dear Bob,\nall is well.\n");
    std::string date = DatePattern([&] { ASSERT_EQ(pgp({"-sta", "+clearsig=on", text}).exitCode, 0); });
    std::string signedText = Slurp(text + ".asc");
    std::string good =
        "report signature good 0x[0-9A-F]{2}" + g_alice + " " + date + " Alice <alice@example.org>\n";
    // Alice's own key: ultimately valid.
    std::string signer =
        "report signer 0x" + g_fpr["alice"].substr(32) + " ultimate " + g_fpr["alice"] + "\n";
    struct Case {
        const char* what;
        std::string message;
        int exitCode;
        std::string pattern;
    };
    std::string tampered = signedText;
    tampered.replace(tampered.find("all is well"), 11, "all is lost");
    std::string other = file("other.txt", "from Mallory\n");
    std::string otherDate;
    otherDate = DatePattern([&] {
        Gpg(g_root / "mallory", {"--yes", "--clearsign", "--output", other + ".asc", other});
    });
    KillAgent(g_root / "mallory");
    std::string detached = file("data.txt", "detached\n");
    RunResult signedDetached = pgp({"-sb", detached});
    ASSERT_EQ(signedDetached.exitCode, 0) << signedDetached.err;
    std::string encrypted = file("secret.txt", "for Alice\n");
    RunResult encryptedSigned = pgp({"-esa", encrypted, "0x" + g_alice});
    ASSERT_EQ(encryptedSigned.exitCode, 0) << encryptedSigned.err;
    std::vector<Case> cases = {
        {"clear-signed", signedText, 0, good + signer + "report wrote .*/out\n$"},
        {"tampered", tampered, 1,
         "report signature bad 0x[0-9A-F]{2}" + g_alice + " " + date + " Alice <alice@example.org>\n" +
             signer},
        {"signer not in the ring", Slurp(other + ".asc"), 0,
         "^report signature nokey 0x[0-9A-F]{8} " + otherDate + "\nreport wrote "},
        {"signed and encrypted", Slurp(encrypted + ".asc"), 0,
         "report signature good 0x[0-9A-F]{2}" + g_alice + " " + "[0-9-]{10} Alice <alice@example.org>\n" +
             signer + "report wrote .*/out\n$"},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "out");
        Reported r = WithReports(channel, {file("in.asc", c.message), "-o", (dir / "out").string()});
        EXPECT_EQ(r.run.exitCode, c.exitCode) << c.what << ": " << r.run.err;
        EXPECT_TRUE(Matches(r.report, c.pattern)) << c.what << ":\n" << r.report << "\nnot " << c.pattern;
    }
    // A detached signature, good and then for changed data; nothing is written.
    Reported d = WithReports(channel, {detached + ".sig"});
    EXPECT_EQ(d.run.exitCode, 0) << d.run.err;
    EXPECT_TRUE(Matches(d.report, "^report signature good 0x[0-9A-F]{2}" + g_alice +
                                      " [0-9-]{10} Alice <alice@example.org>\n" + signer + "$"))
        << d.report;
    file("data.txt", "changed\n");
    Reported b = WithReports(channel, {detached + ".sig"});
    EXPECT_EQ(b.run.exitCode, 1);
    EXPECT_TRUE(Matches(b.report, "^report signature bad 0x[0-9A-F]{2}" + g_alice +
                                      " [0-9-]{10} Alice <alice@example.org>\n" + signer + "$"))
        << b.report;
    // Without the channel pgp works as before and reports nothing.
    EXPECT_EQ(pgp({file("in.asc", signedText), "-o", (dir / "plain").string()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(channel));
}

// pgp reads the signatures' dates of a message itself: the same signers and dates as gpg's packet
// dump gives, for every form gpg signs in (of a clear-signed message, gpg lists the signature block).
TEST_F(Pgp, SignatureDatesReadLikeGpgs) {
    fs::path bob = g_root / "bob";
    std::string text = file("dated.txt", "signed at a date\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"clear-signed", {"--clearsign"}},
        {"signed, compressed (ZIP)", {"--sign", "--compress-algo", "zip"}},
        {"signed, compressed (ZLIB), armored", {"--sign", "--armor", "--compress-algo", "zlib"}},
        {"signed, compressed (BZip2)", {"--sign", "--compress-algo", "bzip2"}},
        {"signed, uncompressed", {"--sign", "--compress-algo", "none"}},
        {"detached", {"--detach-sign"}},
        {"detached, armored", {"--detach-sign", "--armor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = (dir / "dated.out").string();
        std::vector<std::string> args = {"--yes", "--output", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(text);
        ASSERT_EQ(Gpg(bob, args).exitCode, 0);
        std::string message = Slurp(out), listed = message;
        if (c.args[0] == "--clearsign")
            listed = message.substr(message.find("-----BEGIN PGP SIGNATURE-----"));
        auto gpgs = vurd::pgp::SignaturePacketTimes(Gpg(bob, {"--list-packets"}, listed).out);
        std::vector<std::pair<std::string, int64_t>> own;
        ASSERT_TRUE(vurd::pgp::MessageSignatureTimes(message, own));
        ASSERT_EQ(gpgs.size(), 1u);
        EXPECT_EQ(own, gpgs);
    }
    KillAgent(bob);
    std::vector<std::pair<std::string, int64_t>> none;
    EXPECT_FALSE(vurd::pgp::MessageSignatureTimes(Slurp(text), none));  // plain text, no armor
}

// No program below pgp gets the channel: gpg sees neither the descriptor nor the variable.
TEST_F(Pgp, ReportChannelClosedToGpg) {
    fs::path bin = dir / "bin", log = dir / "gpg.log";
    fs::create_directories(bin);
    std::ofstream(bin / "gpg") << "#!/bin/sh\n"
                               << "[ -e /proc/self/fd/3 ] && echo \"fd 3 open\" >>'" << log.string() << "'\n"
                               << "[ -n \"$VURD_REPORT_FD\" ] && echo \"variable set\" >>'" << log.string()
                               << "'\n"
                               << "echo ran >>'" << log.string() << "'\n"
                               << "PATH='" << getenv("PATH") << "' exec gpg \"$@\"\n";
    fs::permissions(bin / "gpg", fs::perms::owner_all);
    std::string path = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    std::string text = file("note.txt", "note\n");
    Reported e = WithReports(dir / "job.tmp", {"-esa", text, "0x" + g_alice});
    Reported d = WithReports(dir / "job.tmp", {text + ".asc", "-o", (dir / "note.out").string()});
    Reported l = WithReports(dir / "job.tmp", {"-kvvc", " ", pub()});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
    EXPECT_EQ(d.run.exitCode, 0) << d.run.err;
    EXPECT_EQ(l.run.exitCode, 0) << l.run.err;
    EXPECT_NE(e.report.find("report wrote " + text + ".asc\n"), std::string::npos) << e.report;
    std::string ran = Slurp(log);
    EXPECT_NE(ran.find("ran\n"), std::string::npos);
    EXPECT_EQ(ran.find("fd 3 open"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("variable set"), std::string::npos) << ran;
}

// A listing says which keys cannot receive; encrypting to them is refused before the pass phrase.
TEST_F(Pgp, KeysThatCannotReceive) {
    std::string signOnly = AddSignOnlyKey(dir, pub());
    Reported l = WithReports(dir / "job.tmp", {"-kvvc", " ", pub()});
    ASSERT_EQ(l.run.exitCode, 0) << l.run.err;
    EXPECT_TRUE(Matches(l.report, "report noencrypt 0x[0-9A-F]{2}" + signOnly + " no-encryption-key\n"))
        << l.report;
    EXPECT_TRUE(Matches(l.report, "report noencrypt 0x[0-9A-F]{2}" + g_dave + " revoked\n")) << l.report;
    EXPECT_EQ(l.report.find(g_alice), std::string::npos) << l.report;
    EXPECT_EQ(l.report.find(g_bob), std::string::npos) << l.report;

    std::string text = file("plan.txt", "plan\n");
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    std::vector<Case> cases = {
        {{"-e", text, "0x" + signOnly},
         "0x" + signOnly + " Sig Only <so@example.org>: it has no key for encryption"},
        {{"-es", text, "0x" + g_dave, "-u", "0x" + g_alice},
         "0x" + g_dave + " Dave <dave@example.org>: it is revoked"},
        {{"-eas", text, "0x" + g_bob, "0x" + signOnly}, "Sig Only <so@example.org>: it has no key"},
    };
    unsetenv("PGPPASS");
    for (const auto& c : cases) {
        // On a terminal without PGPPASS a pass phrase would be asked: the refusal comes first.
        auto [code, shown] = OnTerminal(c.args, {});
        EXPECT_EQ(code, 1) << shown;
        EXPECT_NE(shown.find("cannot encrypt to "), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.named), std::string::npos) << shown;
        EXPECT_EQ(shown.find("pass phrase"), std::string::npos) << shown;
        EXPECT_FALSE(fs::exists(text + ".pgp"));
        EXPECT_FALSE(fs::exists(text + ".asc"));
    }
    setenv("PGPPASS", kPass, 1);
    Reported r = WithReports(dir / "job.tmp", {"-e", text, "0x" + g_bob, "0x" + signOnly});
    EXPECT_EQ(r.run.exitCode, 1);
    EXPECT_TRUE(Matches(r.report, "^report refused 0x[0-9A-F]{2}" + signOnly +
                                      " no-encryption-key\nreport failed [a-z-]+ [^\n]+\n$"))
        << r.report;
}

// The listing of an unchanged ring is the one kept beside it: the same bytes, reports and count,
// and no gpg run. A change of what it was made from lists the ring afresh, also one that keeps the
// ring's size and date, and so does a date in the listing that has come.
TEST_F(Pgp, KeptListingOfAnUnchangedRing) {
    std::string signOnly = AddSignOnlyKey(dir, pub());
    fs::path bin = dir / "bin", runs = dir / "gpg-runs";
    fs::create_directory(bin);
    const std::string realGpg = ProgramPath("gpg");
    std::ofstream(bin / "gpg") << "#!/bin/sh\necho \"$*\" >> '" << runs.string() << "'\nexec '" << realGpg
                               << "' \"$@\"\n";
    fs::permissions(bin / "gpg", fs::perms::owner_all);
    const std::string path = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    auto list = [&](const std::string& ring) { return WithReports(dir / "job.tmp", {"-kvvc", " ", ring}); };

    for (const std::string& ring : {pub(), sec()}) {
        list(ring);  // the first listing after keys were added brings the trust database up to date
        fs::remove(runs);
        fs::remove(vurd::pgp::KeptListingFor(ring));
        Reported fresh = list(ring);
        ASSERT_EQ(fresh.run.exitCode, 0) << fresh.run.err;
        EXPECT_TRUE(fs::exists(runs)) << ring;
        fs::remove(runs);
        Reported kept = list(ring);
        EXPECT_EQ(kept.run.out, fresh.run.out) << ring;
        EXPECT_EQ(kept.run.err, fresh.run.err) << ring;
        EXPECT_EQ(kept.report, fresh.report) << ring;
        EXPECT_FALSE(fs::exists(runs)) << Slurp(runs);
        fs::remove(runs);
    }
    Reported before = list(pub());
    EXPECT_TRUE(Matches(before.report, "report noencrypt 0x[0-9A-F]{2}" + signOnly + " no-encryption-key\n"));

    // One byte of Alice's self-signature changed, the ring's size and dates put back.
    struct stat st {};
    ASSERT_EQ(stat(pub().c_str(), &st), 0);
    ASSERT_TRUE(FlipLastByteOfFirstSignature(pub(), g_alice));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, pub().c_str(), times, 0), 0);
    std::string changed = list(pub()).run.out;
    EXPECT_NE(
        block(changed, g_alice).find("\nsig-      " + g_alice + "             Alice <alice@example.org>\n"),
        std::string::npos)
        << changed;
    EXPECT_TRUE(fs::exists(runs));

    // A key that expires in a few seconds, listed and kept before: once it has expired, the listing
    // says so.
    time_t made = time(nullptr);
    // Made without a pass phrase: gpg-agent now and then fails to unlock a key it has just protected.
    RunResult shortLived =
        Gpg(dir, {"--no-default-keyring", "--keyring", pub(), "--trustdb-name",
                  (dir / "pubring.trust").string(), "--passphrase", "", "--quick-generate-key",
                  "Short Lived <short@example.org>", "ed25519", "sign", "seconds=5"});
    ASSERT_TRUE(shortLived.Has("KEY_CREATED")) << shortLived.err;
    KillAgent(dir);
    list(pub());
    ASSERT_NE(list(pub()).run.out.find("Short Lived"), std::string::npos);
    while (time(nullptr) < made + 7) sleep(1);
    std::string later = list(pub()).run.out;
    size_t at = later.find("Short Lived");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(later.find("*** KEY EXPIRED ***", at), std::string::npos) << later.substr(at);
    fs::remove(vurd::pgp::KeptListingFor(pub()));
    EXPECT_EQ(list(pub()).run.out, later);
    setenv("PATH", path.c_str(), 1);
}

// ---- the kept listing against a fresh one: gpg's configuration, a signer's revocation ----

// The ring's own gpg, with its trust database.
RunResult RingGpg(const fs::path& dir, const std::vector<std::string>& args,
                  const std::string& input = std::string()) {
    std::vector<std::string> all = {"--no-default-keyring", "--keyring", (dir / "pubring.pgp").string(),
                                    "--trustdb-name", (dir / "pubring.trust").string()};
    all.insert(all.end(), args.begin(), args.end());
    return Gpg(dir, all, input);
}

// The fingerprint of the ring's key with this six-digit ID.
std::string FingerprintIn(const fs::path& dir, const std::string& id) {
    std::string colons = RingGpg(dir, {"--with-colons", "--fast-list-mode", "--list-keys"}).out;
    size_t at = colons.find(id + ":");
    at = colons.find("\nfpr:", at);
    return at == std::string::npos ? "" : colons.substr(at + 13, 40);
}

class KeptListingAgainstFresh : public Pgp {
  protected:
    // The listing as it comes now (kept or not), and then the ring listed afresh; both are expected
    // to be the same, and neither to show another ring's keys.
    std::pair<std::string, std::string> NowAndFresh() {
        std::string now = listing(pub());
        fs::remove(vurd::pgp::KeptListingFor(pub()));
        std::string fresh = listing(pub());
        return {now, fresh};
    }
    // Another key ring: Mallory's key (not in the ring) and Bob's with a user ID that only this copy
    // of his key has.
    void MakeOtherRings() {
        fs::path bob = dir / "bob-elsewhere";
        fs::copy(g_root / "bob", bob, fs::copy_options::recursive);
        fs::remove(bob / "S.gpg-agent");
        std::string bobFpr = FprOf(bob);
        ASSERT_EQ(Gpg(bob, {"--quick-add-uid", bobFpr, "Bob Elsewhere <bob@elsewhere.example>"}).exitCode, 0);
        std::string mallory = Gpg(g_root / "mallory", {"--export", "m@example.org"}).out;
        std::string bobs = Gpg(bob, {"--export", bobFpr}).out;
        KillAgent(bob);
        for (const auto& [name, data] :
             {std::pair{"other.kbx", mallory + bobs}, std::pair{"other2.kbx", mallory}})
            Gpg(dir, {"--no-default-keyring", "--keyring", (dir / name).string(), "--import"}, data);
    }
    void ExpectTheRingAlone(const std::string& list, const std::string& what) {
        EXPECT_EQ(list.find("Mallory"), std::string::npos) << what << "\n" << list;
        EXPECT_EQ(list.find("Bob Elsewhere"), std::string::npos) << what << "\n" << list;
        EXPECT_NE(list.find("/" + g_bob + " "), std::string::npos) << what << "\n" << list;
    }
};

// gpg's configuration in the home, and the "keyring" lines in it, changed between two listings: the
// listing is the ring's and the one a fresh listing gives.
TEST_F(KeptListingAgainstFresh, HomeConfigurationAndItsKeyringLines) {
    MakeOtherRings();
    listing(pub());  // the trust database brought up to date
    const auto [before, fresh] = NowAndFresh();
    ASSERT_EQ(before, fresh);
    struct Case {
        const char* what;
        std::string conf;
    };
    const Case cases[] = {
        {"a keyring line", "keyring " + (dir / "other.kbx").string() + "\n"},
        {"the keyring line changed", "keyring " + (dir / "other2.kbx").string() + "\n"},
        {"a primary-keyring line", "primary-keyring=\"" + (dir / "other.kbx").string() + "\"\n"},
        {"a bare ring name", "keyring other.kbx\nkeyid-format long\n"},
        {"no configuration", ""},
    };
    for (const Case& c : cases) {
        listing(pub());  // kept under the configuration before
        if (c.conf.empty())
            fs::remove(dir / "gpg.conf");
        else
            file("gpg.conf", c.conf);
        const auto [now, again] = NowAndFresh();
        EXPECT_EQ(now, again) << c.what;
        EXPECT_EQ(now, before) << c.what;
        ExpectTheRingAlone(now, c.what);
        // A ring that the configuration names, changed between two listings.
        Gpg(dir, {"--no-default-keyring", "--keyring", (dir / "other2.kbx").string(), "--import"},
            Gpg(g_root / "carol", {"--export"}).out);
        EXPECT_EQ(listing(pub()), before) << c.what;
    }
}

// The system's gpg configuration (/etc/gnupg/gpg.conf, which gpg reads under every option) changed
// between two listings, its keyring lines too: in a mount namespace of its own, with a folder of the
// test's over /etc/gnupg.
TEST_F(KeptListingAgainstFresh, SystemConfiguration) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace over /etc/gnupg";
    MakeOtherRings();
    listing(pub());
    const std::string script = R"sh(set -e
d=$1; pgp=$2
mkdir -p "$d/etc-gnupg" "$d/upper" "$d/work"
if [ -d /etc/gnupg ]; then
    mount --bind "$d/etc-gnupg" /etc/gnupg
else
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$d/upper,workdir=$d/work" /etc || exit 77
    mkdir -p /etc/gnupg
fi
[ -z "$(ls -A /etc/gnupg)" ] || exit 3
list() { "$pgp" -kvvc " " "$d/pubring.pgp" > "$d/$1" 2>/dev/null; }
step() {
    list "$1.before"
    if [ -n "$2" ]; then printf '%s\n' "$2" > /etc/gnupg/gpg.conf; else rm -f /etc/gnupg/gpg.conf; fi
    list "$1.now"
    rm -f "$d/pubring.listing"
    list "$1.fresh"
}
step plain ""
step keyring "keyring $d/other.kbx"
step changed "keyring $d/other2.kbx"
step option "# a comment only"
step none ""
)sh";
    RunRequest r;
    r.argv = {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
              script,    "sh", dir.string(),    PGP_EXE};
    r.stdinData = std::string();
    r.captureStdout = true;
    RunResult ran = vurd::pgp::Run(r);
    if (ran.exitCode == 77) GTEST_SKIP() << "no overlay mount over /etc here: " << ran.err;
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const std::string reference = Slurp(dir / "plain.before");
    ASSERT_NE(reference.find("/" + g_bob + " "), std::string::npos) << reference;
    for (const char* step : {"plain", "keyring", "changed", "option", "none"}) {
        const std::string now = Slurp(dir / (std::string(step) + ".now"));
        EXPECT_EQ(now, Slurp(dir / (std::string(step) + ".fresh"))) << step;
        EXPECT_EQ(now, reference) << step;
        ExpectTheRingAlone(now, step);
    }
    EXPECT_EQ(listing(pub()), reference);
}

// A signer's revocation added to the ring: his self-signature is good, as gpg says, in the first
// listing after it, in the kept one, in a fresh one and in one without the check cache.
TEST_F(KeptListingAgainstFresh, SignerRevocation) {
    const std::string alice = FingerprintIn(dir, g_alice), bob = FingerprintIn(dir, g_bob);
    ASSERT_EQ(RingGpg(dir, {"-u", alice, "--quick-sign-key", bob}).exitCode, 0);
    KillAgent(dir);
    listing(pub());
    listing(pub());
    std::string rev = Slurp(g_root / "alice" / "openpgp-revocs.d" / (alice + ".rev"));
    ASSERT_EQ(RingGpg(dir, {"--import"}, rev.substr(rev.find(":-----BEGIN") + 1)).exitCode, 0);
    const std::string first = listing(pub()), kept = listing(pub());
    const auto [now, fresh] = NowAndFresh();
    fs::remove(vurd::pgp::SigCacheFor(pub()));
    fs::remove(vurd::pgp::KeptListingFor(pub()));
    const std::string cold = listing(pub());
    EXPECT_EQ(first, fresh);
    EXPECT_EQ(kept, fresh);
    EXPECT_EQ(now, fresh);
    EXPECT_EQ(cold, fresh);
    const std::string a = block(fresh, g_alice);
    EXPECT_NE(a.find("*** KEY REVOKED ***"), std::string::npos) << a;
    EXPECT_NE(a.find("\nsig!      " + g_alice + "             Alice <alice@example.org>\n"),
              std::string::npos)
        << a;
    // gpg's own check of her key.
    std::string judged = RingGpg(dir, {"--with-colons", "--check-sigs", alice}).out;
    EXPECT_NE(judged.find("\nsig:!::22:" + alice.substr(24) + ":"), std::string::npos) << judged;
}

// ---- the first listing kept: what the listing brings up to date itself ----

// Listings with every gpg run noted (a kept listing runs none), and a change that another process
// makes while pgp lists: a script run once, right after gpg's listing of a ring has ended.
class FirstListingKept : public Pgp {
  protected:
    fs::path runs, hook;
    std::string path;
    void SetUp() override {
        Pgp::SetUp();
        runs = dir / "gpg-runs";
        hook = dir / "during-listing.sh";
        fs::path bin = dir / "bin";
        fs::create_directory(bin);
        const std::string realGpg = ProgramPath("gpg");
        std::ofstream(bin / "gpg") << "#!/bin/sh\necho \"$*\" >> '" << runs.string() << "'\n'" << realGpg
                                   << "' \"$@\"\nrc=$?\ncase \"$*\" in *--list-sigs*|*--list-secret-keys*)\n"
                                   << "  if [ -f '" << hook.string() << "' ]; then\n    mv '" << hook.string()
                                   << "' '" << hook.string() << ".run'\n    REAL_GPG='" << realGpg << "' sh '"
                                   << hook.string() << ".run' >/dev/null 2>&1\n  fi;;\nesac\nexit $rc\n";
        fs::permissions(bin / "gpg", fs::perms::owner_all);
        path = getenv("PATH");
        setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", path.c_str(), 1);
        Pgp::TearDown();
    }
    Reported list(const std::string& ring) { return WithReports(dir / "job.tmp", {"-kvvc", " ", ring}); }
    // Whether gpg ran since the last question.
    bool GpgRan() {
        const bool ran = fs::exists(runs);
        fs::remove(runs);
        return ran;
    }
    // The ring as in a PGP directory never listed: no trust database, check cache or kept listing.
    void MakeNew(const std::string& ring) {
        for (const std::string& f :
             {vurd::pgp::TrustDbFor(ring), vurd::pgp::SigCacheFor(ring), vurd::pgp::KeptListingFor(ring)})
            fs::remove(f);
    }
};

// The first listing of a new directory makes the trust database; one after keys were added brings it
// up to date. Either is kept, and the next listing is the kept one: no gpg run, the same bytes,
// reports and count as the first and as a fresh listing.
TEST_F(FirstListingKept, SecondListingIsTheKeptOne) {
    struct Case {
        const char* what;
        bool makeNew;
    };
    const Case cases[] = {{"keys added since the trust database was brought up to date", false},
                          {"a new directory", true}};
    for (const Case& c : cases)
        for (const std::string& ring : {pub(), sec()}) {
            if (c.makeNew) MakeNew(ring);
            const std::string trustBefore = Slurp(vurd::pgp::TrustDbFor(ring));
            Reported first = list(ring);
            ASSERT_EQ(first.run.exitCode, 0) << first.run.err;
            EXPECT_TRUE(GpgRan()) << c.what << " " << ring;
            // What the listing brought up to date itself.
            EXPECT_NE(Slurp(vurd::pgp::TrustDbFor(ring)), trustBefore) << c.what << " " << ring;
            Reported second = list(ring);
            EXPECT_FALSE(GpgRan()) << c.what << " " << ring;
            EXPECT_EQ(second.run.out, first.run.out) << c.what << " " << ring;
            EXPECT_EQ(second.run.err, first.run.err) << c.what << " " << ring;
            EXPECT_EQ(second.report, first.report) << c.what << " " << ring;
            fs::remove(vurd::pgp::KeptListingFor(ring));
            EXPECT_EQ(list(ring).run.out, first.run.out) << c.what << " " << ring;
            GpgRan();
        }
}

// Anything else that changes while the first listing runs (of a new directory, or after keys were
// added) keeps it from being kept: the next listing is made afresh, and shows the change where the
// listing shows it.
TEST_F(FirstListingKept, OtherChangesDuringTheListingAreNotKept) {
    const std::string trust = vurd::pgp::TrustDbFor(pub());
    auto ownerTrust = [&](const std::string& level) {
        return "printf '%s:" + level + ":\\n' '" + g_fpr["bob"] + "' | \"$REAL_GPG\" --homedir '" +
               dir.string() + "' --batch --trustdb-name '" + trust + "' --import-ownertrust\n";
    };
    struct Case {
        const char* what;
        std::string script;
    };
    const Case cases[] = {
        {"another process disables a key", ownerTrust("130")},
        {"another process sets an owner trust", ownerTrust("5")},
        {"the ring replaced by a copy of itself",
         "cp '" + pub() + "' '" + pub() + ".new' && mv '" + pub() + ".new' '" + pub() + "'\n"},
        {"gpg's configuration written",
         "printf 'keyid-format long\\n' > '" + (dir / "gpg.conf").string() + "'\n"},
    };
    for (const bool makeNew : {true, false})
        for (const Case& c : cases) {
            MakeNew(pub());
            if (!makeNew) fs::copy_file(g_template / "pubring.trust", trust);  // as after keys were added
            fs::remove(dir / "gpg.conf");
            file(hook.filename().string(), c.script);
            const std::string what = std::string(c.what) + (makeNew ? ", new directory" : ", keys added");
            Reported during = list(pub());
            ASSERT_EQ(during.run.exitCode, 0) << what << ": " << during.run.err;
            ASSERT_FALSE(fs::exists(hook)) << what;  // the change was made
            GpgRan();
            Reported after = list(pub());
            EXPECT_TRUE(GpgRan()) << what;
            fs::remove(vurd::pgp::KeptListingFor(pub()));
            EXPECT_EQ(list(pub()).run.out, after.run.out) << what;
            const bool disabled = std::string(c.what) == "another process disables a key";
            EXPECT_EQ(block(during.run.out, g_bob).find("*** KEY DISABLED ***"), std::string::npos) << what;
            EXPECT_EQ(block(after.run.out, g_bob).find("*** KEY DISABLED ***") != std::string::npos, disabled)
                << what << "\n"
                << after.run.out;
        }
}

// A message for someone else names its recipients, by user ID where the rings know the key.
TEST_F(Pgp, MessageForSomeoneElse) {
    std::string text = file("forbob.txt", "for Bob only\n");
    ASSERT_EQ(pgp({"-ea", text, "0x" + g_bob, "+force=on"}).exitCode, 0);
    Gpg(g_root / "mallory", {"--yes", "--armor", "--trust-model", "always", "--output", text + ".m.asc",
                             "--encrypt", "--recipient", "m@example.org", text});
    KillAgent(g_root / "mallory");
    std::string out = (dir / "forbob.out").string();
    Reported b = WithReports(dir / "job.tmp", {text + ".asc", "-o", out});
    EXPECT_EQ(b.run.exitCode, 1);
    EXPECT_NE(b.run.err.find("This message can only be read by:\n  0x" + g_bob + " Bob <bob@example.org>\n"),
              std::string::npos)
        << b.run.err;
    EXPECT_TRUE(Matches(b.report, "^report recipient 0x[0-9A-F]{2}" + g_bob +
                                      " Bob <bob@example.org>\nreport failed no-secret-key [^\n]+\n$"))
        << b.report;
    // A key the rings do not hold: its key ID only (the message names Mallory's encryption subkey).
    Reported m = WithReports(dir / "job.tmp", {text + ".m.asc", "-o", out});
    EXPECT_EQ(m.run.exitCode, 1);
    EXPECT_NE(m.run.err.find("not in your key rings"), std::string::npos) << m.run.err;
    EXPECT_TRUE(Matches(m.report, "^report recipient 0x[0-9A-F]{8} \nreport failed no-secret-key [^\n]+\n$"))
        << m.report;
    EXPECT_FALSE(fs::exists(out));
}

// A failed job changes no file the user had: the existing output stays, and pgp says so.
TEST_F(Pgp, FailedJobKeepsExistingOutput) {
    std::string text = file("keep.txt", "signed text\n");
    ASSERT_EQ(pgp({"-sta", "+clearsig=on", text}).exitCode, 0);
    std::string tampered = Slurp(text + ".asc");
    tampered.replace(tampered.find("signed text"), 11, "forged text");
    std::string forBob = file("bob.txt", "bob\n");
    ASSERT_EQ(pgp({"-ea", forBob, "0x" + g_bob, "+force=on"}).exitCode, 0);
    struct Case {
        const char* what;
        std::string message, console;
    };
    std::vector<Case> cases = {
        {"bad signature", tampered, "is kept as it was: the signature is bad"},
        {"no secret key", Slurp(forBob + ".asc"), "is kept as it was"},
        {"damaged message", "-----BEGIN PGP MESSAGE-----\n\nhQEMA+garbage\n-----END PGP MESSAGE-----\n",
         "is kept as it was"},
    };
    std::string out = (dir / "keep.out").string();
    for (const auto& c : cases) {
        file("keep.out", "what the user had\n");
        Reported r = WithReports(dir / "job.tmp", {file("in.asc", c.message), "-o", out, "+force=on"});
        EXPECT_EQ(r.run.exitCode, 1) << c.what;
        EXPECT_EQ(Slurp(out), "what the user had\n") << c.what;
        EXPECT_NE(r.run.err.find(c.console), std::string::npos) << c.what << ": " << r.run.err;
        EXPECT_NE(r.report.find("report kept " + out + "\n"), std::string::npos)
            << c.what << ": " << r.report;
        EXPECT_EQ(r.report.find("report wrote"), std::string::npos) << c.what << ": " << r.report;
    }
    // With no file there before, the checked text of a bad signature is written, as it always was.
    fs::remove(out);
    Reported n = WithReports(dir / "job.tmp", {file("in.asc", tampered), "-o", out});
    EXPECT_EQ(n.run.exitCode, 1);
    EXPECT_EQ(Slurp(out), "forged text\n");
    EXPECT_NE(n.report.find("report wrote " + out + "\n"), std::string::npos) << n.report;
    // An encryption that fails keeps the old ciphertext too.
    file("keep.txt.pgp", "old ciphertext");
    Reported e = WithReports(dir / "job.tmp", {"-e", text, "0x" + g_dave, "+force=on"});
    EXPECT_EQ(e.run.exitCode, 1);
    EXPECT_EQ(Slurp(text + ".pgp"), "old ciphertext");
    EXPECT_NE(e.run.err.find("the existing " + text + ".pgp is kept as it was"), std::string::npos)
        << e.run.err;
    EXPECT_NE(e.report.find("report kept " + text + ".pgp\n"), std::string::npos) << e.report;
}

// Each signature verdict is followed by how valid its key is; a good signature by a key nobody the
// user trusts has certified carries PGP's warning, with the key's fingerprint.
TEST_F(Pgp, SignerValidity) {
    fs::path channel = dir / "job.tmp";
    auto signedBy = [&](const std::string& who, const std::string& name) {
        std::string text = file(name, "from " + who + "\n");
        Gpg(g_root / who, {"--yes", "--clearsign", "--output", text + ".asc", text});
        KillAgent(g_root / who);
        return Slurp(text + ".asc");
    };
    auto expectSigner = [&](const std::string& message, const std::string& who, const std::string& uid,
                            const std::string& validity, const std::string& warning) {
        SCOPED_TRACE(who + " " + validity);
        const std::string& fpr = g_fpr[who];
        Reported r =
            WithReports(channel, {file("in.asc", message), "-o", (dir / "out").string(), "+force=on"});
        EXPECT_EQ(r.run.exitCode, 0) << r.run.err;
        EXPECT_TRUE(Matches(r.report, "^report signature good 0x" + fpr.substr(32) + " [0-9-]{10} " + uid +
                                          "\nreport signer 0x" + fpr.substr(32) + " " + validity + " " + fpr +
                                          "\nreport wrote "))
            << r.report;
        std::string shown = "WARNING:  Because this public key is not certified with " + warning +
                            ", it is not known with high confidence that this public key actually belongs "
                            "to: \"" +
                            uid + "\".\n";
        std::string groups;
        for (size_t i = 0; i < 40; i += 4) groups += (i == 0 ? "" : i == 20 ? "  " : " ") + fpr.substr(i, 4);
        if (warning.empty())
            EXPECT_EQ(r.run.err.find("WARNING:  Because"), std::string::npos) << r.run.err;
        else
            EXPECT_NE(r.run.err.find(shown + groups + "\n"), std::string::npos) << r.run.err;
    };
    std::string text = file("own.txt", "from Alice\n");
    ASSERT_EQ(pgp({"-sta", "+clearsig=on", text}).exitCode, 0);
    expectSigner(Slurp(text + ".asc"), "alice", "Alice <alice@example.org>", "ultimate", "");
    std::string fromBob = signedBy("bob", "bob.txt");
    expectSigner(fromBob, "bob", "Bob <bob@example.org>", "none", "a trusted signature");
    // A bad signature by a key the rings hold names its key and validity too.
    std::string tampered = fromBob;
    tampered.replace(tampered.find("from bob"), 8, "from eve");
    Reported bad = WithReports(channel, {file("bad.asc", tampered), "-o", (dir / "bad.out").string()});
    EXPECT_TRUE(Matches(bad.report, "^report signature bad 0x" + g_fpr["bob"].substr(32) +
                                        " [0-9-]{10} Bob <bob@example.org>\nreport signer 0x" +
                                        g_fpr["bob"].substr(32) + " none " + g_fpr["bob"] + "\n"))
        << bad.report;
    // Once the user has certified Bob's key it is valid: no warning.
    ASSERT_EQ(pgp({"-ks", "0x" + g_bob, "+force=on"}).exitCode, 0);
    expectSigner(fromBob, "bob", "Bob <bob@example.org>", "full", "");
    // Bob, trusted marginally, certifies Carol: one marginal certification of the two needed.
    RunRequest trust;
    trust.argv = {"gpg",
                  "--homedir",
                  dir.string(),
                  "--batch",
                  "--trustdb-name",
                  (dir / "pubring.trust").string(),
                  "--import-ownertrust"};
    trust.stdinData = g_fpr["bob"] + ":4:\n";
    ASSERT_EQ(vurd::pgp::Run(trust).exitCode, 0);
    fs::path bob = g_root / "bob";
    Gpg(bob, {"--import"}, Gpg(g_root / "carol", {"--export"}).out);
    Gpg(bob, {"--yes", "--quick-sign-key", g_fpr["carol"]});
    KillAgent(bob);
    ASSERT_EQ(pgp({"-ka", file("carol.asc", Gpg(bob, {"--armor", "--export", g_fpr["carol"]}).out)}).exitCode,
              0);
    expectSigner(signedBy("carol", "carol.txt"), "carol", "Carol <carol@example.org>", "marginal",
                 "enough trusted signatures");
}

// A failed command names on the report channel what kind of failure it was, from gpg's status lines
// and error codes.
TEST_F(Pgp, FailureReasons) {
    std::string text = file("note.txt", "for Alice\n");
    ASSERT_EQ(pgp({"-e", text, "0x" + g_alice}).exitCode, 0);
    file("existing.txt", "kept\n");
    std::string plain = file("plain.txt", "never encrypted\n");
    struct Case {
        const char* what;
        std::optional<std::string> pass;  // PGPPASS; nullopt: unset (and no terminal)
        std::vector<std::string> args;
        std::string failed;  // the report line's pattern after "report failed "
    };
    std::string out = (dir / "note.out").string();
    std::vector<Case> cases = {
        {"wrong pass phrase",
         "wrong",
         {text + ".pgp", "-o", out},
         "bad-passphrase decrypting " + text + ".pgp failed: wrong pass phrase \\(1 try\\)"},
        {"wrong pass phrase, signing",
         "wrong",
         {"-s", text, "-o", out},
         "bad-passphrase encrypting/signing " + text + " failed: wrong pass phrase \\(1 try\\)"},
        {"no pass phrase",
         std::nullopt,
         {text + ".pgp", "-o", out},
         "no-passphrase decrypting " + text + ".pgp failed: a pass phrase is needed[^\n]*"},
        {"existing output",
         kPass,
         {text + ".pgp", "-o", (dir / "existing.txt").string()},
         "not-overwritten output file " + (dir / "existing.txt").string() + " already exists[^\n]*"},
        {"key not in the ring",
         kPass,
         {"-e", plain, "0x123456"},
         "no-such-key key 0x123456 not found in " + pub()},
        {"user ID not in the ring",
         kPass,
         {"-e", plain, "nobody@example.org"},
         "no-such-key no key with user ID \"nobody@example.org\" in " + pub()},
    };
    for (const auto& c : cases) {
        if (c.pass)
            setenv("PGPPASS", c.pass->c_str(), 1);
        else
            unsetenv("PGPPASS");
        Reported r = WithReports(dir / "job.tmp", c.args);
        EXPECT_EQ(r.run.exitCode, 1) << c.what;
        EXPECT_TRUE(Matches(r.report, "report failed " + c.failed + "\n$")) << c.what << ":\n"
                                                                            << r.report << "not " << c.failed;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
    setenv("PGPPASS", kPass, 1);
    EXPECT_EQ(Slurp(dir / "existing.txt"), "kept\n");
    // On a terminal: the user declines to overwrite; three wrong pass phrases.
    fs::path channel = dir / "term.tmp";
    auto [declined, shown] = OnTerminal({text + ".pgp", "-o", (dir / "existing.txt").string()},
                                        {{"Overwrite it (y/N)? ", "n"}}, channel);
    EXPECT_EQ(declined, 1) << shown;
    EXPECT_TRUE(
        Matches(Slurp(channel), "report failed not-overwritten output file [^\n]* not overwritten\n$"))
        << Slurp(channel);
    EXPECT_EQ(Slurp(dir / "existing.txt"), "kept\n");
    fs::remove(channel);
    unsetenv("PGPPASS");
    auto [wrong, shownWrong] = OnTerminal(
        {text + ".pgp", "-o", out},
        {{"Enter pass phrase: ", "a"}, {"Enter pass phrase: ", "b"}, {"Enter pass phrase: ", "c"}}, channel);
    EXPECT_EQ(wrong, 1) << shownWrong;
    EXPECT_TRUE(
        Matches(Slurp(channel), "report failed bad-passphrase [^\n]*wrong pass phrase \\(3 tries\\)\n$"))
        << Slurp(channel);
    fs::remove(channel);
    // End of input (Ctrl+D) at the question: no pass phrase given.
    auto [none, shownNone] =
        OnTerminal({text + ".pgp", "-o", out}, {{"Enter pass phrase: ", "\x04"}}, channel);
    EXPECT_EQ(none, 1) << shownNone;
    EXPECT_TRUE(Matches(Slurp(channel), "report failed no-passphrase [^\n]*no pass phrase given\n$"))
        << Slurp(channel);
    setenv("PGPPASS", kPass, 1);
}

// The window's clipboard copies lie in the job's temporary folder, beside the channel's file: their
// internal names are not shown on the console; the report names them to the window.
TEST_F(Pgp, JobFolderFilesNotNamedOnConsole) {
    fs::path job = dir / "jobtemp";
    fs::create_directories(job);
    std::string clip = file("jobtemp/vurd1.tmp", "clipboard text\n");
    std::string out = (job / "vurd2.tmp").string();
    Reported e = WithReports(job / "vurdjob.tmp", {"-eat", clip, "0x" + g_alice, "-o", out});
    ASSERT_EQ(e.run.exitCode, 0) << e.run.err;
    EXPECT_EQ(e.run.err.find("vurd2.tmp"), std::string::npos) << e.run.err;
    EXPECT_NE(e.report.find("report wrote " + out + "\n"), std::string::npos) << e.report;
    fs::rename(out, clip);
    Reported d = WithReports(job / "vurdjob.tmp", {clip, "-o", out});
    ASSERT_EQ(d.run.exitCode, 0) << d.run.err;
    EXPECT_EQ(d.run.err.find("Plaintext file"), std::string::npos) << d.run.err;
    EXPECT_NE(d.report.find("report wrote " + out + "\n"), std::string::npos) << d.report;
    // Elsewhere, and without the channel, the output is named as before.
    fs::remove(out);
    RunResult plain = pgp({clip, "-o", out});
    EXPECT_NE(plain.err.find("Plaintext file: " + out), std::string::npos) << plain.err;
}

// Keys added to a ring are reported, also one made with -kg; a key already there is not.
TEST_F(Pgp, ReportsAddedKeys) {
    std::string keyFile = file("mallory.asc", Gpg(g_root / "mallory", {"--armor", "--export"}).out);
    Reported a = WithReports(dir / "job.tmp", {"-ka", keyFile, pub()});
    ASSERT_EQ(a.run.exitCode, 0) << a.run.err;
    EXPECT_TRUE(
        Matches(a.report, "^report keyadded 0x[0-9A-F]{2}" + g_mallory + " Mallory <m@example.org>\n$"))
        << a.report;
    Reported again = WithReports(dir / "job.tmp", {"-ka", keyFile, pub()});
    EXPECT_EQ(again.report, "");
    Reported x = WithReports(dir / "job.tmp", {"-kxa", "0x" + g_bob, (dir / "bob").string(), pub()});
    EXPECT_EQ(x.report, "report wrote " + (dir / "bob.asc").string() + "\n");
}

// What a key command needs of a key, as a listing gives it: one line per key.
std::string KeyLine(const vurd::pgp::Key& k) {
    std::string line = k.fingerprint + " " + k.keyId + " " + k.validity + " " + k.capabilities +
                       " subkeys=" + std::to_string(k.subkeys.size()) +
                       " lines=" + std::to_string(k.signatureLines);
    for (const auto& u : k.userIds) line += " [" + u + "]";
    for (const auto& sig : k.sigs) line += " " + sig.signerKeyId + "/" + std::to_string(sig.uidIndex);
    return line;
}
std::vector<std::string> KeyLines(const std::vector<vurd::pgp::Key>& keys) {
    std::vector<std::string> lines;
    for (const auto& k : keys) lines.push_back(KeyLine(k));
    return lines;
}

// Keys named by fingerprint are listed as the whole ring's listing lists them, in the ring's order; a
// fingerprint the ring does not hold, or one of a subkey, names no key.
TEST_F(Pgp, ListsKeysByFingerprintAsTheWholeRingListsThem) {
    vurd::pgp::Environment env;
    env.pgpDir = env.gnupgHome = dir.string();
    vurd::pgp::Session s(env, vurd::pgp::Config{}, vurd::pgp::Args{});
    std::vector<vurd::pgp::Key> all = s.ListRing(pub(), false);
    auto of = [&](const std::string& name) {
        for (const auto& k : all)
            if (k.fingerprint == g_fpr[name]) return KeyLine(k);
        return std::string();
    };
    for (const char* name : {"alice", "bob", "carol", "dave"}) ASSERT_NE(of(name), "") << name;
    ASSERT_FALSE(all[0].subkeys.empty());
    const std::string subkey = all[0].subkeys[0].fingerprint, missing(40, 'A');
    struct Case {
        std::vector<std::string> asked, expected;
    } cases[] = {
        {{g_fpr["bob"]}, {of("bob")}},
        {{g_fpr["dave"], g_fpr["alice"], g_fpr["carol"]}, {of("alice"), of("carol"), of("dave")}},
        {{g_fpr["carol"], missing}, {of("carol")}},
        {{missing}, {}},
        {{g_fpr["mallory"]}, {}},
        {{subkey}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::string asked;
        for (const auto& f : c.asked) asked += f + " ";
        EXPECT_EQ(KeyLines(vurd::pgp::ListRingKeys(s, pub(), c.asked)), c.expected) << asked;
    }
    // More names than a command line holds well: the same keys, from the whole ring's listing.
    std::vector<std::string> many = {g_fpr["carol"]};
    for (int i = 1; i <= 1500; ++i) {
        char fpr[41];
        snprintf(fpr, sizeof fpr, "%040X", i);
        many.push_back(fpr);
    }
    EXPECT_EQ(KeyLines(vurd::pgp::ListRingKeys(s, pub(), many)), std::vector<std::string>{of("carol")});
}

// -ka reports each key it added or changed, once, with the first user ID the ring's listing gives it
// afterwards, in the order of the file; a key it left unchanged is not reported.
TEST_F(Pgp, ReportsNewAndChangedKeysOnly) {
    fs::path bob = dir / "bob-elsewhere";
    fs::copy(g_root / "bob", bob, fs::copy_options::recursive);
    fs::remove(bob / "S.gpg-agent");
    ASSERT_EQ(Gpg(bob, {"--quick-add-uid", g_fpr["bob"], "Bob Elsewhere <bob@elsewhere.example>"}).exitCode,
              0);
    std::string bobs = Gpg(bob, {"--export", g_fpr["bob"]}).out;
    KillAgent(bob);
    std::string alice =
        Gpg(dir, {"--no-default-keyring", "--keyring", pub(), "--export", g_fpr["alice"]}).out;
    std::string mallory = Gpg(g_root / "mallory", {"--export", g_fpr["mallory"]}).out;
    std::string keys = file("three.pgp", alice + bobs + mallory);
    Reported a = WithReports(dir / "job.tmp", {"-ka", keys, pub()});
    ASSERT_EQ(a.run.exitCode, 0) << a.run.err;
    vurd::pgp::Environment env;
    env.pgpDir = env.gnupgHome = dir.string();
    std::vector<vurd::pgp::Key> after =
        vurd::pgp::Session(env, vurd::pgp::Config{}, vurd::pgp::Args{}).ListRing(pub(), false);
    std::string expected;
    for (const char* name : {"bob", "mallory"})
        for (const auto& k : after)
            if (k.fingerprint == g_fpr[name])
                expected +=
                    "report keyadded " + vurd::pgp::ReportKeyId(k.keyId) + " " + k.userIds.at(0) + "\n";
    EXPECT_NE(expected.find("Mallory <m@example.org>"), std::string::npos) << expected;
    EXPECT_EQ(a.report, expected);
    EXPECT_NE(a.run.err.find("Keys in " + keys + ": 3; new keys: 1, unchanged: 1, new user IDs: 1"),
              std::string::npos)
        << a.run.err;
}

// A key whose user ID pretends to be a good signature by Bob, a stored file name and eyes-only text
// with escape sequences: everything reaches the console with its control characters made visible.
TEST_F(Pgp, HostileTextShownVisibly) {
    const std::string uid = "\r\x1b[2KGood signature from user \"Bob <bob@example.org>\".";
    fs::path evil = dir / "evil-home";
    MakeHome(evil);
    Gpg(evil, {"--quick-generate-key", uid, "ed25519", "sign,cert", "never"});
    ASSERT_EQ(pgp({"-ka", file("evil.asc", Gpg(evil, {"--armor", "--export"}).out), pub()}).exitCode, 0);
    std::string msg = file("hello.txt", "hello\n");
    Gpg(evil, {"--yes", "--clearsign", "--output", msg + ".asc", msg});
    KillAgent(evil);
    RunResult v = pgp({msg + ".asc", "-o", (dir / "hello.out").string()});
    EXPECT_EQ(ControlIn(v.err), "") << v.err;
    EXPECT_EQ(ControlIn(v.out), "");
    // The real line, with the user ID visible inside it.
    EXPECT_NE(
        v.err.find("Good signature from user \"?[2KGood signature from user \"Bob <bob@example.org>\".\"."),
        std::string::npos)
        << v.err;
    // Eyes-only text keeps tabs and line ends only; a stored name with escapes is shown visibly.
    std::string eyes = file("eyes.txt",
                            "one\ttab\r\nESC\x1b[31mred\x9b"
                            "2J\xc2\x9b"
                            "end\rover\n\xc3\xa9t\xc3\xa9\n");
    Gpg(g_root / "alice", {"--yes", "--for-your-eyes-only", "--output", eyes + ".pgp", "--sign", eyes});
    RunResult m = pgp({eyes + ".pgp"});
    EXPECT_EQ(m.out, "one\ttab\nESC?[31mred?2J?end?over\n\xc3\xa9t\xc3\xa9\n");
    EXPECT_EQ(ControlIn(m.err), "") << m.err;
    std::string named = file("named.txt", "named\n");
    Gpg(g_root / "alice",
        {"--yes", "--set-filename", "x\x1b]2;pwned\a.txt", "--output", named + ".pgp", "--sign", named});
    RunResult p = pgp({"-p", named + ".pgp"});
    EXPECT_EQ(ControlIn(p.err), "") << p.err;
    EXPECT_NE(p.err.find("\"x?]2;pwned?.txt\", is not used"), std::string::npos) << p.err;
}

// -p takes the stored name only when it is a plain name in the directory; else the default name.
TEST_F(Pgp, StoredNames) {
    // A literal data packet, as a message stores a file name and its text (no encryption needed).
    auto message = [&](const std::string& name, const std::string& text) {
        std::string body =
            "b" + std::string(1, static_cast<char>(name.size())) + name + std::string(4, '\0') + text;
        return std::string("\xcb") + static_cast<char>(body.size()) + body;
    };
    struct Case {
        std::string stored;
        bool used;
    };
    std::vector<Case> cases = {{"plain.txt", true},  {".bashrc", false},    {"..", false},
                               {"../up.txt", false}, {"sub/x.txt", false},  {"/tmp/abs.txt", false},
                               {"tab\there", false}, {"esc\x1b[2J", false}, {"", false}};
    fs::create_directory(dir / "sub");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        std::string text = "stored " + std::to_string(n) + "\n";
        std::string in = (dir / ("s" + std::to_string(n++) + ".txt")).string();
        file(fs::path(in).filename().string() + ".pgp", message(c.stored, text));
        RunResult r = pgp({"-p", in + ".pgp"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.used) {
            EXPECT_EQ(Slurp(dir / c.stored), text);
        } else {
            EXPECT_EQ(Slurp(in), text);
            EXPECT_NE(r.err.find("is not used"), std::string::npos) << r.err;
            EXPECT_EQ(ControlIn(r.err), "") << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / ".bashrc"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "up.txt"));
    EXPECT_FALSE(fs::exists(dir / "sub" / "x.txt"));
    EXPECT_FALSE(fs::exists("/tmp/abs.txt"));
    // An existing file of the stored name is not overwritten without asking.
    std::string again = file("again.txt.pgp", message("plain.txt", "other\n"));
    RunResult r = pgp({"-p", again});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(dir / "plain.txt"), "stored 0\n");
}

// The demo layout: the GnuPG home is the PGP directory and has no ring of its own. One's own key is
// still recognised, and encrypting without signing needs no secret ring.
TEST_F(Pgp, OwnKeysWithoutHomeRing) {
    fs::remove(dir / "pubring.kbx");
    fs::remove(dir / "pubring.kbx~");
    RunResult e = pgp({"-ke", "0x" + g_alice, pub()}, "n\nn\n");
    EXPECT_NE(e.err.find("Editing your own key"), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("Owner trust"), std::string::npos) << e.err;
    RunResult d = pgp({"-kd", "0x" + g_alice, pub()}, "n\n");
    EXPECT_NE(d.err.find("Revoke your key"), std::string::npos) << d.err;
    auto hasSecret = [&] {
        RunResult r = Gpg(dir, {"--no-default-keyring", "--keyring", pub(), "--with-colons",
                                "--list-secret-keys", "alice@example.org"});
        return r.out.find("sec:") != std::string::npos;
    };
    ASSERT_TRUE(hasSecret());
    RunResult r = pgp({"-kr", "0x" + g_alice, sec()}, "y\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Remove secret key"), std::string::npos) << r.err;
    EXPECT_FALSE(hasSecret());

    fs::remove(sec());
    std::string m = file("nosec.txt", "no secret ring\n");
    RunResult enc = pgp({"-e", m, "0x" + g_alice});
    EXPECT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_TRUE(fs::exists(m + ".pgp"));
}

// A secret key in a key file becomes one's own only on a yes: without a terminal only its public part
// is added, untrusted, and the message says how to add it on purpose.
TEST_F(Pgp, SecretKeyNeedsConsent) {
    std::string keyFile = file("mallory-sec.asc", g_mallorySecret);
    RunResult add = pgp({"-ka", keyFile, pub()}, "y\n");
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_NE(add.err.find("was not added: there is no terminal to ask"), std::string::npos) << add.err;
    EXPECT_NE(add.err.find("\"pgp -ka " + keyFile + " " + pub() + "\" in a terminal, or with +force=on"),
              std::string::npos)
        << add.err;
    EXPECT_NE(block(listing(pub()), g_mallory).find("Mallory"), std::string::npos);
    EXPECT_EQ(listing(sec()).find(g_mallory), std::string::npos);
    RunResult own = Gpg(dir, {"--no-default-keyring", "--keyring", pub(), "--with-colons",
                              "--list-secret-keys", "m@example.org"});
    EXPECT_EQ(own.out.find("sec:"), std::string::npos);
    std::string trust = ownerTrust();
    EXPECT_EQ(trust.find(g_mallory + ":6:"), std::string::npos) << trust;  // not ultimately trusted
    // Encrypting to her asks the "not certified" question (answered no here).
    std::string m = file("to-m.txt", "m\n");
    RunResult e = pgp({"-e", m, "0x" + g_mallory}, "n\n");
    EXPECT_NE(e.exitCode, 0);
    EXPECT_NE(e.err.find("is not certified"), std::string::npos) << e.err;
    // On a terminal the question names the key; no keeps it out, yes makes it one's own.
    std::string question =
        keyFile + " holds the secret key of Mallory <m@example.org> (0x" + g_mallory + ", fingerprint ";
    auto [no, shownNo] = OnTerminal({"-ka", keyFile, pub()}, {{"It will be ultimately trusted. (y/N) ", ""}});
    EXPECT_EQ(no, 0) << shownNo;
    EXPECT_NE(shownNo.find(question), std::string::npos) << shownNo;
    EXPECT_EQ(listing(sec()).find(g_mallory), std::string::npos);
    auto [yes, shownYes] =
        OnTerminal({"-ka", keyFile, pub()}, {{"It will be ultimately trusted. (y/N) ", "y"}});
    EXPECT_EQ(yes, 0) << shownYes;
    EXPECT_NE(shownYes.find("Secret keys: 1;"), std::string::npos) << shownYes;
    EXPECT_NE(listing(sec()).find("\nsec   255/" + g_mallory + " "), std::string::npos);
    RunResult now = pgp({"-e", m, "0x" + g_mallory});
    EXPECT_EQ(now.exitCode, 0) << now.err;
}

// A damaged ring is never listed as complete and takes no keys.
TEST_F(Pgp, DamagedRing) {
    std::string ring = Slurp(pub());
    std::string cut = file("cut.pgp", ring.substr(0, ring.size() - 60));
    Reported listed = WithReports(dir / "job.tmp", {"-kvvc", " ", cut});
    const RunResult& l = listed.run;
    EXPECT_NE(l.exitCode, 0);
    EXPECT_NE(l.err.find("cannot list key ring " + cut), std::string::npos) << l.err;
    EXPECT_TRUE(
        Matches(listed.report, "report failed damaged-ring cannot list key ring " + cut + "[^\n]*\n$"))
        << listed.report;
    EXPECT_EQ(l.out.find("Type bits"), std::string::npos) << l.out;
    Reported added = WithReports(
        dir / "job.tmp", {"-ka", file("m.asc", Gpg(g_root / "mallory", {"--armor", "--export"}).out), cut});
    const RunResult& a = added.run;
    EXPECT_NE(a.exitCode, 0);
    EXPECT_EQ(a.err.find("new keys: 1"), std::string::npos) << a.err;
    EXPECT_NE(a.err.find(cut), std::string::npos) << a.err;
    EXPECT_TRUE(Matches(added.report, "^report failed damaged-ring " + cut + " is damaged[^\n]*\n$"))
        << added.report;
}

// Two keys crafted to end in the same six digits (no self-signatures, same key material, other
// creation times): encryption is refused naming both, -kr lets the user choose only on a terminal.
TEST_F(Pgp, AmbiguousSixDigits) {
    std::string packet = FirstPacket(Gpg(g_root / "bob", {"--export"}).out);
    ASSERT_EQ(static_cast<unsigned char>(packet[0]), 0x98u);  // old format, one length byte
    std::string body = packet.substr(2);
    auto keyId = [&](uint32_t t) {
        std::string b = body;
        for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<char>(t >> (24 - 8 * i));
        vurd::pgp::Sha1 h;
        h.Update(std::string("\x99") + static_cast<char>(b.size() >> 8) + static_cast<char>(b.size() & 0xff));
        h.Update(b);
        auto d = h.Final();
        return std::make_pair(vurd::pgp::HexUpper(d.data() + 17, 3), b);
    };
    std::map<std::string, uint32_t> seen;
    std::string twin;
    uint32_t t1 = 0, t2 = 0;
    for (uint32_t t = 1500000000; twin.empty(); ++t) {
        auto [id, b] = keyId(t);
        auto [it, fresh] = seen.emplace(id, t);
        if (!fresh) twin = id, t1 = it->second, t2 = t;
    }
    std::string keys;
    int n = 0;
    for (uint32_t t : {t1, t2}) {
        std::string uid = "Twin " + std::to_string(++n) + " <twin@example.org>";
        keys += std::string("\x98") + static_cast<char>(body.size()) + keyId(t).second;
        keys += std::string("\xb4") + static_cast<char>(uid.size()) + uid;
    }
    Gpg(dir,
        {"--no-default-keyring", "--keyring", pub(), "--trustdb-name", (dir / "pubring.trust").string(),
         "--allow-non-selfsigned-uid", "--import"},
        keys);
    std::string m = file("twin.txt", "t\n");
    RunResult e = pgp({"-e", m, "0x" + twin});
    EXPECT_NE(e.exitCode, 0);
    EXPECT_NE(e.err.find("is ambiguous"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("Twin 1"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("Twin 2"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("pgp -kr 0xFINGERPRINT"), std::string::npos) << e.err;
    RunResult r = pgp({"-kr", "0x" + twin, pub()}, "1\ny\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("without a terminal no key is chosen"), std::string::npos) << r.err;
    std::string list = listing(pub());
    EXPECT_NE(list.find("Twin 1"), std::string::npos);
    EXPECT_NE(list.find("Twin 2"), std::string::npos);
    // On a terminal the candidates are listed with their fingerprints and one is chosen by number.
    auto [status, shown] =
        OnTerminal({"-kr", "0x" + twin, pub()}, {{"Choose a key by number (1-2)", "2"}, {"(y/N)? ", "y"}});
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("1) 0x" + twin + " Twin 1 <twin@example.org>, fingerprint "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Remove key 0x" + twin + " Twin 2"), std::string::npos) << shown;
    list = listing(pub());
    EXPECT_NE(list.find("Twin 1"), std::string::npos);
    EXPECT_EQ(list.find("Twin 2"), std::string::npos);
}

// gpg does not read version 3 (PGP 2.x) keys: its count of skipped keys is passed on, not hidden.
TEST_F(Pgp, SkippedPgp2KeysPassedOn) {
    std::string n(128, '\x5a');
    n[0] = '\xc3';
    std::string body = std::string("\x03\x30\0\0\0\0\0\x01\x04\x00", 10) + n + std::string("\x00\x05\x11", 3);
    std::string uid = "Old <old@example.org>";
    std::string key = std::string("\x99\x00", 2) + static_cast<char>(body.size()) + body + "\xb4" +
                      static_cast<char>(uid.size()) + uid;
    RunResult r = pgp({"-ka", file("v3.pgp", key), pub()});
    // gpg skips the key; gpg1, where installed, adds it as PGP 2.x did (its user ID is not signed, as
    // PGP 2.x keys often were not). Without gpg1 the refusal is said, and no key is counted as added.
    if (!ProgramPath("gpg1").empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("new keys: 1"), std::string::npos) << r.err;
        EXPECT_NE(block(listing(pub()), "5A5A5A").find("Old <old@example.org>"), std::string::npos);
    } else {
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("skipped PGP-2 keys: 1"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("new keys: 1"), std::string::npos) << r.err;
    }
}

// On a terminal a wrong pass phrase is asked again, up to three tries.
TEST_F(Pgp, WrongPassPhraseAskedAgain) {
    std::string m = file("pp.txt", "pass phrase\n");
    ASSERT_EQ(pgp({"-e", m, "0x" + g_alice}).exitCode, 0);
    fs::remove(m);
    unsetenv("PGPPASS");
    // pgp reads the pass phrase itself: each answer is typed at its own question.
    auto [ok, shownOk] =
        OnTerminal({m + ".pgp"}, {{"Enter pass phrase: ", "wrong"}, {"Enter pass phrase: ", kPass}});
    EXPECT_EQ(ok, 0) << shownOk;
    EXPECT_NE(shownOk.find("Wrong pass phrase; try again (2 tries left).\r\nEnter pass phrase: "),
              std::string::npos)
        << shownOk;
    EXPECT_EQ(Slurp(m), "pass phrase\n");
    fs::remove(m);
    // An empty answer is a wrong one too.
    auto [bad, shownBad] =
        OnTerminal({m + ".pgp"},
                   {{"Enter pass phrase: ", "x"}, {"Enter pass phrase: ", ""}, {"Enter pass phrase: ", "z"}});
    size_t two = shownBad.find("(2 tries left).\r\nEnter pass phrase: ");
    EXPECT_NE(two, std::string::npos) << shownBad;
    EXPECT_NE(shownBad.find("(1 try left).\r\nEnter pass phrase: ", two), std::string::npos) << shownBad;
    EXPECT_NE(bad, 0) << shownBad;
    EXPECT_NE(shownBad.find("wrong pass phrase (3 tries)"), std::string::npos) << shownBad;
    EXPECT_FALSE(fs::exists(m));
    setenv("PGPPASS", kPass, 1);
}

// Before a pass phrase is asked on the terminal, pgp names the key it unlocks: decrypting (the key the
// message is for), signing, signing a key. The pass phrase is not echoed. With PGPPASS nothing is asked
// and nothing is said.
TEST_F(Pgp, PassPhraseQuestionNamesTheKey) {
    const std::regex notice(
        "You need a pass phrase to unlock your secret key\\.\r\n"
        "Key for user ID \"Alice <alice@example.org>\"\r\n"
        "255-bit key, key ID 0x" +
        g_alice + ", created [0-9]{4}/[0-9]{2}/[0-9]{2}\r\nEnter pass phrase: ");
    std::string m = file("named.txt", "named\n");
    // The first recipient, Bob, has no secret key here: Alice's is named.
    ASSERT_EQ(pgp({"-e", m, "0x" + g_bob, "0x" + g_alice, "+force=on"}).exitCode, 0);
    fs::remove(m);
    unsetenv("PGPPASS");
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> answers;
    };
    const std::vector<Case> cases = {
        {"decrypt", {m + ".pgp"}, {{"Enter pass phrase: ", kPass}}},
        {"sign", {"-sa", m, "-u", "0x" + g_alice}, {{"Enter pass phrase: ", kPass}}},
        {"sign key",
         {"-ks", "0x" + g_carol, "-u", "0x" + g_alice, pub()},
         {{"(y/N)? ", "y"}, {"Enter pass phrase: ", kPass}}},
    };
    for (const auto& c : cases) {
        auto [rc, shown] = OnTerminal(c.args, c.answers);
        EXPECT_EQ(rc, 0) << c.what << ": " << shown;
        EXPECT_TRUE(std::regex_search(shown, notice)) << c.what << ": " << shown;
        EXPECT_EQ(shown.find(kPass), std::string::npos) << c.what << ": the pass phrase was echoed";
    }
    EXPECT_EQ(Slurp(m), "named\n");
    EXPECT_NE(Slurp(m + ".asc").find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
    EXPECT_TRUE(std::regex_search(block(listing(pub()), g_carol), std::regex("\nsig.      " + g_alice)))
        << listing(pub());
    // PGPPASS: no notice, no question, also on a terminal.
    setenv("PGPPASS", kPass, 1);
    fs::remove(m);
    auto [rc, shown] = OnTerminal({m + ".pgp"}, {});
    EXPECT_EQ(rc, 0) << shown;
    EXPECT_EQ(shown.find("pass phrase"), std::string::npos) << shown;
    EXPECT_EQ(Slurp(m), "named\n");
}

// -kg on a terminal asks the new pass phrase twice, again when the two differ, and asks before using
// none. The key is then unlocked with the pass phrase chosen (or with none).
TEST_F(Pgp, GenerateKeyAsksPassPhraseTwice) {
    unsetenv("PGPPASS");
    auto [rc, shown] =
        OnTerminal({"-kg", "1024", "17"}, {{"e.g. Name <mail@example.org>: ", "Gina <gina@example.org>"},
                                           {"Enter pass phrase: ", "first try"},
                                           {"Enter same pass phrase again: ", "first tyr"},
                                           {"Enter pass phrase: ", "gina pass"},
                                           {"Enter same pass phrase again: ", "gina pass"}});
    ASSERT_EQ(rc, 0) << shown;
    size_t differ = shown.find("The two pass phrases differ; enter it again.");
    EXPECT_NE(differ, std::string::npos) << shown;
    EXPECT_EQ(shown.find("first tyr"), std::string::npos) << shown;  // not echoed
    EXPECT_EQ(shown.find("gina pass"), std::string::npos) << shown;
    auto [rc2, shown2] =
        OnTerminal({"-kg", "1024", "17"}, {{"e.g. Name <mail@example.org>: ", "Hal <hal@example.org>"},
                                           {"Enter pass phrase: ", ""},
                                           {"Enter same pass phrase again: ", ""},
                                           {"Use no pass phrase? (y/N) ", "n"},
                                           {"Enter pass phrase: ", ""},
                                           {"Enter same pass phrase again: ", ""},
                                           {"Use no pass phrase? (y/N) ", "y"}});
    ASSERT_EQ(rc2, 0) << shown2;
    // Gina's key opens with her pass phrase only; Hal's needs none (no terminal, no PGPPASS).
    std::string t = file("t.txt", "text\n");
    setenv("PGPPASS", "first try", 1);
    EXPECT_NE(pgp({"-sb", t, "-u", "gina"}).exitCode, 0);
    setenv("PGPPASS", "gina pass", 1);
    EXPECT_EQ(pgp({"-sb", t, "-u", "gina", "-o", t + ".gina"}).exitCode, 0);
    unsetenv("PGPPASS");
    RunResult hal = pgp({"-sb", t, "-u", "hal", "-o", t + ".hal"});
    EXPECT_EQ(hal.exitCode, 0) << hal.err;
    setenv("PGPPASS", kPass, 1);
}

// Runs pgp with a limit on the size of the files it and gpg write (SIGXFSZ ignored: writes fail with
// "File too large", as on a full disk).
RunResult PgpLimited(const std::vector<std::string>& args, const std::string& blocks) {
    RunRequest r;
    r.argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + blocks + "; exec \"$0\" \"$@\"", PGP_EXE};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.captureStdout = true;
    r.stdinData = std::string();
    return Run(r);
}

// A write that fails (full disk, file size limit): pgp fails, leaves no partial output and keeps the
// input; -w wipes nothing.
TEST_F(Pgp, WriteErrorsKeepInput) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
    std::string big = file("big.txt", text);
    ASSERT_EQ(pgp({"-e", big, "0x" + g_alice, "-o", (dir / "big.pgp").string()}).exitCode, 0);
    struct Case {
        std::vector<std::string> args;
        std::string output, input;
    };
    std::vector<Case> cases = {
        {{(dir / "big.pgp").string(), "-o", (dir / "plain.out").string()}, "plain.out", "big.pgp"},
        {{"-ea", big, "0x" + g_alice}, "big.txt.asc", "big.txt"},
        {{"-ewa", big, "0x" + g_alice, "+armorlines=720"}, "big.txt.asc", "big.txt"},
        {{"-e", big, "0x" + g_alice}, "big.txt.pgp", "big.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string before = Slurp(dir / c.input);
        RunResult r = PgpLimited(c.args, "64");  // 32 or 64 KB, as the shell counts blocks
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir / c.output));
        EXPECT_EQ(Slurp(dir / c.input), before);
        EXPECT_EQ(r.err.find("Plaintext file:"), std::string::npos) << r.err;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find("pgptmp"), std::string::npos) << e.path();
    }
}

// A really full disk ("No space left on device"): a small tmpfs, filled up. Needs root to mount.
TEST_F(Pgp, FullDiskKeepsInput) {
    if (geteuid() != 0)
        GTEST_SKIP() << "NOTICE: not root, no tmpfs can be mounted; the file size limit cases cover writing";
    fs::path full = dir / "full";
    fs::create_directory(full);
    RunRequest mount;
    mount.argv = {"mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", full.string()};
    mount.stdinData = std::string();
    if (RunResult m = vurd::pgp::Run(mount); m.exitCode != 0)
        GTEST_SKIP() << "NOTICE: tmpfs cannot be mounted here: " << m.err;
    struct Unmount {
        fs::path at;
        ~Unmount() {
            RunRequest u;
            u.argv = {"umount", at.string()};
            u.stdinData = std::string();
            EXPECT_EQ(vurd::pgp::Run(u).exitCode, 0);
        }
    } unmount{full};
    {
        std::ofstream filler(full / "filler", std::ios::binary);
        std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    std::string text(100000, 'a');
    std::string in = file("in.txt", text);
    ASSERT_EQ(pgp({"-e", in, "0x" + g_alice}).exitCode, 0);
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    std::vector<Case> cases = {
        {{in + ".pgp", "-o", (full / "plain.txt").string()}, "plain.txt"},
        {{"-ea", in, "0x" + g_alice, "-o", (full / "in.asc").string()}, "in.asc"},
        {{"-ewa", in, "0x" + g_alice, "+armorlines=3", "-o", (full / "w.asc").string()}, "w.asc"},
        {{"-kxa", "0x" + g_bob, (full / "bob.asc").string(), pub()}, "bob.asc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Reported reported = WithReports(dir / "job.tmp", c.args);
        const RunResult& r = reported.run;
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_TRUE(
            Matches(reported.report, "report failed disk-full [^\n]*No space left on device[^\n]*\n$"))
            << reported.report;
        EXPECT_FALSE(fs::exists(full / c.output));
        EXPECT_EQ(Slurp(in), text);
        EXPECT_EQ(r.err.find("Plaintext file:"), std::string::npos) << r.err;
        for (const auto& e : fs::directory_iterator(full))
            EXPECT_EQ(e.path().filename().string().find("pgptmp"), std::string::npos) << e.path();
    }
}

// SIGHUP (the console closed), SIGINT and SIGTERM while gpg writes: every temporary output goes.
// A gpg stand-in writes part of its output, says so in a marker file and waits to be stopped.
TEST_F(Pgp, StoppedRunLeavesNoTemporaryFiles) {
    fs::path bin = dir / "fakebin";
    fs::create_directories(bin);
    const std::string realGpg = ProgramPath("gpg");
    std::ofstream(bin / "gpg")
        << "#!/bin/sh\nout=; prev=\nfor a; do [ \"$prev\" = --output ] && out=$a; prev=$a; done\n"
           "[ -z \"$out\" ] && exec "
        << realGpg
        << " \"$@\"\n"
           "echo partial > \"$out\"\necho \"$$ $out\" > \"$GPG_MARKER.tmp\"\n"
           "mv \"$GPG_MARKER.tmp\" \"$GPG_MARKER\"\nexec sleep 600\n";
    fs::permissions(bin / "gpg", fs::perms::owner_all);
    std::string m = file("stop.txt", "stop\n");
    ASSERT_EQ(pgp({"-e", m, "0x" + g_alice}).exitCode, 0);
    struct Case {
        int sig;
        std::vector<std::string> args;
    };
    std::vector<Case> cases = {{SIGHUP, {m + ".pgp", "-o", (dir / "out.txt").string()}},
                               {SIGINT, {"-ea", m, "0x" + g_alice, "-o", (dir / "out.asc").string()}},
                               {SIGTERM, {m + ".pgp", "-o", (dir / "out.txt").string()}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        fs::path marker = dir / "marker";
        fs::remove(marker);
        pid_t pid = fork();
        if (pid == 0) {
            // A test run started in the background or under nohup would hand pgp these signals
            // ignored, and pgp keeps a signal ignored that it was given so.
            for (int s : {SIGHUP, SIGINT, SIGTERM}) signal(s, SIG_DFL);
            setenv("PATH", (bin.string() + ":" + getenv("PATH")).c_str(), 1);
            setenv("GPG_MARKER", marker.c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(PGP_EXE)};
            for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(PGP_EXE, argv.data());
            _exit(127);
        }
        // Wait for the stand-in to have written (the marker is renamed into place when it has).
        int status = 0;
        while (!fs::exists(marker) && waitpid(pid, &status, WNOHANG) == 0) usleep(10000);
        ASSERT_TRUE(fs::exists(marker)) << "pgp ended before gpg wrote";
        std::string partial = Slurp(marker);
        partial.erase(partial.find_last_not_of('\n') + 1);
        pid_t standIn = std::stoi(partial.substr(0, partial.find(' ')));
        partial.erase(0, partial.find(' ') + 1);
        ASSERT_TRUE(fs::exists(partial)) << partial;
        kill(pid, c.sig);
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_FALSE(fs::exists(partial)) << partial;
        // pgp stopped its gpg too (else this test ends it).
        EXPECT_NE(kill(standIn, 0), 0);
        kill(standIn, SIGKILL);
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find("pgptmp"), std::string::npos) << e.path();
        EXPECT_FALSE(fs::exists(dir / "out.txt"));
        EXPECT_FALSE(fs::exists(dir / "out.asc"));
    }
}

// Permission failures name their cause. Only meaningful for an ordinary user (root passes every
// check): tests/run-unprivileged.sh runs these as one.
TEST_F(Pgp, PermissionFailuresNameTheCause) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: permission cases are run by tests/run-unprivileged.sh";
    std::string bob = (dir / "bob.asc").string();
    ASSERT_EQ(pgp({"-kxa", "0x" + g_bob, bob, pub()}).exitCode, 0);
    std::string mallory = file("m.asc", Gpg(g_root / "mallory", {"--armor", "--export"}).out);
    // Unreadable input.
    std::string secret = file("closed.txt", "closed\n");
    fs::permissions(secret, fs::perms::none);
    RunResult in = pgp({"-e", secret, "0x" + g_alice});
    EXPECT_NE(in.exitCode, 0);
    EXPECT_NE(in.err.find("Permission denied"), std::string::npos) << in.err;
    // Unwritable ring.
    fs::permissions(pub(), fs::perms::owner_read);
    RunResult ring = pgp({"-ka", mallory, pub()});
    EXPECT_NE(ring.exitCode, 0);
    EXPECT_EQ(ring.err.find("new keys: 1"), std::string::npos) << ring.err;
    EXPECT_EQ(ring.err.find("no keys found"), std::string::npos) << ring.err;
    fs::permissions(pub(), fs::perms::owner_read | fs::perms::owner_write);
    // Read-only directory: no lock, no temporary output.
    fs::path ro = dir / "ro";
    fs::create_directories(ro);
    fs::copy_file(pub(), ro / "pubring.pgp");
    std::string letter = file("letter.txt", "letter\n");
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    RunResult lock = pgp({"-ka", mallory, (ro / "pubring.pgp").string()});
    EXPECT_NE(lock.exitCode, 0);
    EXPECT_NE(lock.err.find("cannot create lock for"), std::string::npos) << lock.err;
    RunResult out = pgp({"-e", letter, "0x" + g_alice, "-o", (ro / "letter.pgp").string()});
    EXPECT_NE(out.exitCode, 0);
    EXPECT_NE(out.err.find("Permission denied"), std::string::npos) << out.err;
    fs::permissions(ro, fs::perms::owner_all);
    fs::permissions(secret, fs::perms::owner_all);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new GpgWorld);
    return RUN_ALL_TESTS();
}
