// Ed25519 signer keys whose points libcrypto takes and libgcrypt (and so gpg) may not: small order,
// a part of small order, y >= p, x = -0. Each key is crafted (craft_v4.py) with a self-signature and a
// certification on an RSA key that an ordinary Ed25519 key certifies too; pgp's marks in the listing
// of that ring, and of the ring that a plain -ka of the same key file makes, against gpg's own
// "--check-sigs" of the same ring; and which certifications are checked here and which by gpg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pgp/checks/signature_checks.h"
#include "pgp/engines/gpg.h"
#include "pgp/engines/listed_keys.h"
#include "pgp/engines/process.h"
#include "pgp/engines/rings.h"

namespace fs = std::filesystem;
using vurd::pgp::RunRequest;
using vurd::pgp::RunResult;

namespace {

RunResult Exec(std::vector<std::string> argv) {
    RunRequest r;
    r.argv = std::move(argv);
    r.captureStdout = true;
    r.stdinData = std::string();
    return vurd::pgp::Run(r);
}

class Ed25519Points : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/pgp-edpoints-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("PGPPATH", dir.c_str(), 1);
        unsetenv("GNUPGHOME");
    }
    void TearDown() override {
        for (const char* home : {"", "judge"})
            Exec({"gpgconf", "--homedir", (dir / home).string(), "--kill", "all"});
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The key file of one case: T (RSA) certified by N (an ordinary Ed25519 key) and by W.
    std::map<std::string, std::string> craft(const std::string& point, const std::string& sigs) {
        std::ofstream(dir / "keys.json") << R"({"seed": 11, "keys": [
            {"name": "T", "created": 1700000000, "uid": "Target <t@example.org>"},
            {"name": "N", "created": 1700000001, "uid": "Plain <n@example.org>", "algo": "ed25519"},
            {"name": "W", "created": 1700000002, "uid": "Weak <w@example.org>", "algo": "ed25519",
             "point": ")" << point << R"(", "sigs": ")"
                                         << sigs << R"("}],
          "certs": [{"signer": "N", "target": "T", "time": 1700000100},
                    {"signer": "W", "target": "T", "time": 1700000100}]})";
        RunResult r = Exec({"python3", CRAFT, (dir / "keys.json").string(), (dir / "keys.pgp").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::map<std::string, std::string> fprs;
        std::istringstream in(r.out);
        for (std::string n, f; in >> n >> f;) fprs[n] = f;
        return fprs;
    }
    // pgp's mark for the signature by `signer` under the key `target` in `listing` ("" if none); both
    // fingerprints, of which the listing shows six digits.
    static std::string pgpMark(const std::string& listing, std::string target, std::string signer) {
        target = target.substr(34);
        signer = signer.substr(34);
        size_t at = listing.find("/" + target + " ");
        if (at == std::string::npos) return "";
        size_t end = listing.find("\npub", at);
        std::string block = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t sig = block.find("\nsig");
        for (; sig != std::string::npos; sig = block.find("\nsig", sig + 1))
            if (block.compare(sig + 11, signer.size(), signer) == 0) return block.substr(sig + 4, 1);
        return "";
    }
    // gpg's mark for it in its own check of a copy of `ring`, '%' (an error) shown as pgp shows it: '?'.
    std::string gpgMark(const fs::path& ring, const std::string& target, const std::string& signer) {
        fs::path home = dir / "judge";
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(ring, home / "copy.pgp", fs::copy_options::overwrite_existing);
        RunResult r = Exec({"gpg", "--homedir", home.string(), "--batch", "--no-default-keyring", "--keyring",
                            (home / "copy.pgp").string(), "--with-colons", "--check-sigs", target});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("sig:", 0) == 0 && line.find(signer.substr(24) + ":") != std::string::npos)
                return line[4] == '%' ? "?" : line.substr(4, 1);
        return "";
    }
};

struct Case {
    const char* point;
    const char* sigs;    // what the signatures are made for: "libcrypto" only, or "both" checks
    const char* byWeak;  // the mark of W's certification on T, as gpg gives it ("": no listing)
};

// libgcrypt 1.10 stops gpg (and any process that asks it) with the identity and the point of order 2:
// there gpg lists nothing, and pgp's listing of that ring fails with it; never a "!".
TEST_F(Ed25519Points, MarksAgreeWithGpg) {
    const Case cases[] = {
        {"plain", "libcrypto", "!"},
        {"identity", "libcrypto", ""},
        {"order2", "libcrypto", ""},
        {"order4", "libcrypto", "?"},
        {"order8", "libcrypto", "?"},
        {"mixed", "libcrypto", "?"},
        {"y_ge_p", "libcrypto", "?"},
        {"minus_zero", "libcrypto", "?"},
        // [H]A clears the small part too: libgcrypt takes these, and gpg says good.
        {"order8", "both", "!"},
        {"mixed", "both", "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + ", signatures for " + c.sigs);
        TearDown();
        SetUp();
        auto fpr = craft(c.point, c.sigs);
        const fs::path file = dir / "keys.pgp", ring = dir / "pubring.pgp";
        // The key file as a ring (the check cache beside it), cold and then warm; then a ring made by -ka.
        for (const char* step : {"cold", "warm", "-ka"}) {
            SCOPED_TRACE(step);
            fs::path listed = std::string(step) == "-ka" ? ring : file;
            if (listed == ring) Exec({PGP_EXE, "-ka", file.string(), ring.string()});
            RunResult l = Exec({PGP_EXE, "-kvvc", " ", listed.string()});
            const std::string byWeak = pgpMark(l.out, fpr["T"], fpr["W"]);
            EXPECT_EQ(byWeak, gpgMark(listed, fpr["T"], fpr["W"])) << l.out << l.err;
            EXPECT_EQ(pgpMark(l.out, fpr["W"], fpr["W"]), gpgMark(listed, fpr["W"], fpr["W"])) << l.out;
            if (listed == file) {
                EXPECT_EQ(byWeak, c.byWeak) << l.out << l.err;
            }
            if (*c.byWeak) {
                EXPECT_EQ(pgpMark(l.out, fpr["T"], fpr["N"]), "!") << l.out << l.err;
            }
        }
    }
}

// The certifications of an ordinary Ed25519 key are found good here (libcrypto); those of a key of mixed
// order go to gpg, which calls these good too (their hash clears the small part as well).
TEST_F(Ed25519Points, OrdinaryKeysHereWeakOnesByGpg) {
    auto fpr = craft("mixed", "both");
    vurd::pgp::Environment env;
    env.pgpDir = env.gnupgHome = dir.string();
    const vurd::pgp::Engine engine(env, vurd::pgp::Config{});
    const std::string ring = (dir / "keys.pgp").string();
    std::vector<vurd::pgp::Key> keys = engine.ListRing(ring, false);
    ASSERT_EQ(keys.size(), 3u);
    std::vector<const vurd::pgp::Key*> wanted;
    for (const auto& k : keys) wanted.push_back(&k);
    vurd::pgp::CheckStats stats = vurd::pgp::CheckSignatures(engine, ring, keys, wanted);
    EXPECT_EQ(stats.signatures, 5u);
    EXPECT_EQ(stats.checked, 5u);
    EXPECT_EQ(stats.checkedHere, 3u);  // T's and N's self-signatures, N's certification of T
    EXPECT_GE(stats.gpgRuns, 1u);      // W's self-signature and its certification of T
    for (const auto& k : keys)
        for (const auto& sig : k.sigs)
            EXPECT_EQ(sig.check, '!') << k.fingerprint << " by " << sig.signerKeyId;
}

// Checked a key at a time, as the listing key by key does in batches, the marks are those of the whole
// ring's check: cold (each key with its signers read as a small ring, gpg for the weak key's
// signatures) and again from the cache that this left, which then holds every result.
TEST_F(Ed25519Points, KeyByKeyAsTheWholeRing) {
    auto fpr = craft("mixed", "both");
    vurd::pgp::Environment env;
    env.pgpDir = env.gnupgHome = dir.string();
    const vurd::pgp::Engine engine(env, vurd::pgp::Config{});
    const std::string ring = (dir / "keys.pgp").string();
    std::vector<vurd::pgp::Key> whole = engine.ListRing(ring, false);
    std::vector<const vurd::pgp::Key*> wanted;
    for (const auto& k : whole) wanted.push_back(&k);
    vurd::pgp::CheckSignatures(engine, ring, whole, wanted);
    fs::remove(vurd::pgp::SigCacheFor(ring));
    // "early": each key also given while "gpg lists" (looked up at once when the ring's table is read by
    // then, else afterwards: the same marks either way).
    for (const std::string step : {"cold", "warm", "early"}) {
        SCOPED_TRACE(step);
        std::vector<vurd::pgp::Key> keys = engine.ListRing(ring, false);
        ASSERT_EQ(keys.size(), whole.size());
        vurd::pgp::ListedKeys listed;
        vurd::pgp::RingChecks checks(engine, ring);
        for (const auto& k : keys) {
            listed.Add(k);
            if (step == "early") checks.Early(k, true);
        }
        listed.Seal();
        checks.Listed(listed);
        EXPECT_EQ(checks.CachedResults(), step == "cold" ? 0u : 5u);
        for (auto& k : keys) {
            std::vector<vurd::pgp::Key> one = {k};
            checks.Check(one, {true});
            k = one[0];
        }
        const vurd::pgp::CheckStats stats = checks.Finish();
        EXPECT_EQ(stats.signatures, 5u);
        // Cold, a key's self-signature checked earlier as its proof as a signer comes from the cache.
        EXPECT_EQ(stats.checked + stats.fromCache, 5u);
        EXPECT_EQ(stats.checked == 0, step != "cold");
        EXPECT_EQ(stats.cacheWritten, step == "cold");
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(keys[i].sigs.size(), whole[i].sigs.size());
            for (size_t j = 0; j < keys[i].sigs.size(); ++j)
                EXPECT_EQ(keys[i].sigs[j].check, whole[i].sigs[j].check) << keys[i].fingerprint << " " << j;
        }
    }
}

}  // namespace
