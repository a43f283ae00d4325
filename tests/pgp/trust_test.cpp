// Crafted key files and rings (craft_v4.py) against pgp, with gpg as the judge: secret keys hidden in
// compressed packets or as subkeys, and certifications whose "!" gpg would not give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pgp/engines/process.h"

namespace fs = std::filesystem;
using vurd::pgp::RunRequest;
using vurd::pgp::RunResult;

namespace {

// Gives each test a fresh directory that serves as PGPPATH, as gpg's home and as the place for
// crafted files. The helpers run pgp, gpg and the crafting script as separate programs, so a test
// sees what a user would: exit codes, output and files.
class Trust : public ::testing::Test {
  protected:
    fs::path dir;
    // The settings go into this process's environment, from which the started programs inherit
    // them. GNUPGHOME is removed so that a value from the caller's shell cannot lead gpg to
    // another home.
    void SetUp() override {
        char tmpl[] = "/tmp/pgp-trust-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("PGPPATH", dir.c_str(), 1);
        unsetenv("GNUPGHOME");
        setenv("PGPPASS", "x", 1);
    }
    // The agent goes first: one started for this home would otherwise outlive the test, with its
    // sockets in a deleted directory. The error code keeps remove_all from throwing when a file
    // disappears while it works.
    void TearDown() override {
        Run({"gpgconf", "--homedir", dir.string(), "--kill", "gpg-agent"});
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Static, so that code without a fixture object can call it as well, such as the local Unmount
    // struct in the full-disk test.
    static RunResult Run(std::vector<std::string> argv, std::string in = "") {
        RunRequest r;
        r.argv = std::move(argv);
        r.captureStdout = true;
        r.stdinData = in;
        return vurd::pgp::Run(r);
    }
    RunResult pgp(std::vector<std::string> args) {
        args.insert(args.begin(), PGP_EXE);
        return Run(args);
    }
    // Writes the crafted packets of `recipe` to `name`; the fingerprints by key name.
    std::map<std::string, std::string> craft(const std::string& recipe, const std::string& name) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the recipe before python3 opens it.
        std::ofstream(dir / (name + ".json")) << recipe;
        RunResult r = Run({"python3", CRAFT, (dir / (name + ".json")).string(), (dir / name).string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::map<std::string, std::string> fprs;
        // The script prints pairs of a key name and a fingerprint, divided by white space; the
        // loop ends at the first incomplete pair. A name that is not in the map later yields an
        // empty string through operator[], on which substr(34) throws.
        std::istringstream in(r.out);
        for (std::string n, f; in >> n >> f;) fprs[n] = f;
        return fprs;
    }
    // Counts the agent's *.key files. If the directory does not exist yet, the error code makes
    // the iterator an end iterator, so the count is 0 rather than an exception.
    size_t storedSecrets() {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "private-keys-v1.d", ec))
            n += e.path().extension() == ".key";
        return n;
    }
    // gpg's mark for the signature by `signer` on the key `target` ("!", "-", "?", "%").
    std::string gpgMark(const std::string& ring, const std::string& target, const std::string& signer) {
        // gpg judges a copy of the ring in a home of its own, so whatever it writes there cannot
        // affect pgp's files. The home is open to its owner only, since gpg warns about looser
        // permissions, and the copy is replaced on each call because the ring may have changed.
        fs::path home = dir / "judge";
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(ring, home / "copy.pgp", fs::copy_options::overwrite_existing);
        RunResult r = Run({"gpg", "--homedir", home.string(), "--batch", "--no-default-keyring", "--keyring",
                           (home / "copy.pgp").string(), "--with-colons", "--check-sigs", target});
        std::istringstream in(r.out);
        // A line begins "sig:!:", so the character at index 4 is the mark. The signer is found by
        // its long key ID, digits 24 to 39 of the fingerprint, with colons on both sides so that
        // it fills a whole field. With no such line the result is empty, which equals no mark.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("sig:", 0) == 0 && line.find(":" + signer.substr(24) + ":") != std::string::npos)
                return line.substr(4, 1);
        return "";
    }
};

// A secret key, wherever it hides in a key file, is not stored without a yes; the public parts are.
TEST_F(Trust, SecretKeysAtAnyDepthNeedTheQuestion) {
    const std::string keys =
        R"("keys": [{"name": "pub", "created": 1600000000, "uid": "Pub <p@example.org>"},
                    {"name": "sec", "created": 1600000100, "uid": "Sec <s@example.org>",
                     "subkey": "secret"}])";
    struct Case {
        const char* what;
        std::string layout;
        bool ownKeyOnYes;  // a secret primary key: on yes it becomes one's own
    };
    const std::vector<Case> cases = {
        {"alone, ZLIB-compressed", R"("order": ["sec"], "secret": ["sec"], "compress": 2)", true},
        {"after a public key, ZIP-compressed", R"("secret": ["sec"], "compress": 1)", true},
        {"after a public key, not compressed", R"("secret": ["sec"])", true},
        {"a secret subkey under a public primary key", R"("order": ["pub", "sec"], "compress": 2)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one test body, so the directory is renewed by hand; keys added in one
        // case would otherwise be found in the next. The fixture's own TearDown later removes the
        // last directory.
        TearDown();
        SetUp();
        auto fprs = craft("{" + keys + ", " + c.layout + "}", "keys.pgp");
        std::string ring = (dir / "pubring.pgp").string();
        RunResult add = pgp({"-ka", (dir / "keys.pgp").string(), ring});
        EXPECT_EQ(add.exitCode, 0) << add.err;
        // Of the 40 digits of a fingerprint, substr(34) leaves the last six, the short key ID that
        // pgp shows.
        EXPECT_NE(add.err.find("Sec <s@example.org> (0x" + fprs["sec"].substr(34) + ", fingerprint"),
                  std::string::npos)
            << add.err;
        EXPECT_NE(add.err.find("was not added: there is no terminal to ask"), std::string::npos) << add.err;
        EXPECT_EQ(storedSecrets(), 0u);
        // The blank fills the place of the user ID, so that the ring's name can follow it. The
        // public part must be listed here although the secret part was refused, and the secret
        // ring listed below must not show the key.
        RunResult l = pgp({"-kvv", " ", ring});
        EXPECT_NE(l.out.find("Sec <s@example.org>"), std::string::npos) << l.out << l.err;
        RunResult own = pgp({"-kvv", " ", (dir / "secring.pgp").string()});
        EXPECT_EQ(own.out.find("Sec <s@example.org>"), std::string::npos) << own.out;
        // +force=on is the yes: then it is stored and listed as one's own.
        if (!c.ownKeyOnYes) continue;
        RunResult yes = pgp({"-ka", (dir / "keys.pgp").string(), ring, "+force=on"});
        EXPECT_EQ(yes.exitCode, 0) << yes.err;
        EXPECT_GT(storedSecrets(), 0u);
    }
}

// Each certification's "!" only where gpg's own check of the same ring gives it. The ring is crafted:
// one target key per case, each with one certification.
TEST_F(Trust, CheckMarksAgreeWithGpg) {
    // The times decide the cases. "expired" ends at 1500000000 + 86400 = 1500086400, long before
    // it signs t2 at 1650000000. The certification of t3 is from 1550000000, while t3 was made at
    // 1600000000. "other" signs none of the targets; its fingerprint is only named in the
    // signatures on t6 and t7.
    const std::string recipe = R"({"seed": 7, "keys": [
        {"name": "good", "created": 1500000000, "uid": "Good <g@example.org>"},
        {"name": "other", "created": 1500000000, "uid": "Other <o@example.org>"},
        {"name": "expired", "created": 1500000000, "uid": "Expired <e@example.org>", "expires": 86400},
        {"name": "badself", "created": 1500000000, "uid": "Badself <b@example.org>", "selfsig": "bad"},
        {"name": "nouid", "created": 1500000000, "uid": null},
        {"name": "t1", "created": 1600000000, "uid": "T1 <t1@example.org>"},
        {"name": "t2", "created": 1600000000, "uid": "T2 <t2@example.org>"},
        {"name": "t3", "created": 1600000000, "uid": "T3 <t3@example.org>"},
        {"name": "t4", "created": 1600000000, "uid": "T4 <t4@example.org>"},
        {"name": "t5", "created": 1600000000, "uid": "T5 <t5@example.org>"},
        {"name": "t6", "created": 1600000000, "uid": "T6 <t6@example.org>"},
        {"name": "t7", "created": 1600000000, "uid": "T7 <t7@example.org>"}],
      "certs": [
        {"signer": "good", "target": "t1", "time": 1650000000},
        {"signer": "expired", "target": "t2", "time": 1650000000},
        {"signer": "good", "target": "t3", "time": 1550000000},
        {"signer": "badself", "target": "t4", "time": 1650000000},
        {"signer": "nouid", "target": "t5", "time": 1650000000},
        {"signer": "good", "target": "t6", "time": 1650000000, "hashed_fpr": ["other"],
         "unhashed_fpr": ["good"], "keyid_hashed": true},
        {"signer": "good", "target": "t7", "time": 1650000000, "hashed_fpr": ["other"],
         "unhashed_fpr": ["good"]}]})";
    auto fprs = craft(recipe, "pubring.pgp");
    std::string ring = (dir / "pubring.pgp").string();
    struct Case {
        const char* what;
        std::string target, signer;
        char expected;
    };
    const std::vector<Case> cases = {
        {"a good certification", "t1", "good", '!'},
        {"by a key that had expired when it signed", "t2", "expired", '?'},
        {"an expired key's own self-signature", "expired", "expired", '!'},
        {"dated before the key it certifies", "t3", "good", '?'},
        {"by a key whose self-signature is bad", "t4", "badself", '?'},
        {"by a key without user ID", "t5", "nouid", '?'},
        {"hashed issuer fingerprint naming another key, after the signer's key ID", "t6", "good", '-'},
        {"hashed issuer fingerprint naming another key, key ID unhashed", "t7", "good", '-'},
    };
    // Cold (no cache) and warm (from the cache) alike.
    for (int round = 0; round < 2; ++round) {
        // The first run checks the signatures itself and leaves a cache beside the ring; the
        // second finds that cache. The ring is not changed in between, so the marks have to be the
        // same.
        RunResult l = pgp({"-kvvc", " ", ring});
        ASSERT_EQ(l.exitCode, 0) << l.err;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (round ? ", warm" : ", cold"));
            std::string id = fprs[c.target].substr(34), signer = fprs[c.signer].substr(34);
            // The block runs from the target's ID on its "pub" line to the next "pub" line, or to
            // the end for the last key. Without this limit a signature by the same signer on
            // another key could be taken, as "good" signs several.
            size_t at = l.out.find("/" + id + " ");
            ASSERT_NE(at, std::string::npos) << l.out;
            size_t end = l.out.find("\npub", at);
            std::string block = l.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            size_t sig = block.find("      " + signer + "  ");
            ASSERT_NE(sig, std::string::npos) << block;
            // The listing has "sig", the mark, six blanks and the signer's ID. The search text
            // begins with those six blanks, so the character before the match is the mark.
            char mark = block[sig - 1];
            EXPECT_EQ(mark, c.expected) << block;
            std::string judge = gpgMark(ring, fprs[c.target], fprs[c.signer]);
            // The mark is held against the table and against gpg, so a wrong expectation in the
            // table shows up too. gpg's "%", an error during the check, has no sign of its own in
            // pgp's listing and counts as "?".
            EXPECT_EQ(std::string(1, mark), judge == "%" ? "?" : judge) << "gpg: " << judge;
        }
    }
}

// A signer revoked after its certification was checked and kept in the cache: "?" as gpg shows it.
TEST_F(Trust, RevokedSignerIsNotTakenFromTheCache) {
    const std::string keys = R"("seed": 9, "keys": [
        {"name": "signer", "created": 1500000000, "uid": "Signer <s@example.org>"},
        {"name": "target", "created": 1600000000, "uid": "Target <t@example.org>"}],
      "certs": [{"signer": "signer", "target": "target", "time": 1650000000}])";
    auto fprs = craft("{" + keys + "}", "pubring.pgp");
    std::string ring = (dir / "pubring.pgp").string(), id = fprs["signer"].substr(34);
    RunResult before = pgp({"-kvvc", " ", ring});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    EXPECT_NE(before.out.find("sig!      " + id + "             Signer"), std::string::npos) << before.out;
    // Without the cache file the second listing would check everything afresh, and the test would
    // say nothing about cached results.
    ASSERT_TRUE(fs::exists(dir / "pubring.sigcache"));
    // The same keys again, the signer now with a revocation of its own key.
    std::string revoked = keys;
    // Replacing zero characters inserts the new property before the signer's "uid". The seed stays
    // the same, so the keys do too. The revocation is 100 seconds later than the certification,
    // and the mark still has to change.
    revoked.replace(revoked.find("\"uid\": \"Signer"), 0, "\"revoked\": 1650000100, ");
    // Only the ring is written anew; pubring.sigcache from the first listing stays beside it and
    // still holds the earlier result.
    craft("{" + revoked + "}", "pubring.pgp");
    RunResult after = pgp({"-kvvc", " ", ring});
    ASSERT_EQ(after.exitCode, 0) << after.err;
    EXPECT_NE(after.out.find("*** KEY REVOKED ***"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("sig?      " + id + "             Signer"), std::string::npos) << after.out;
    EXPECT_EQ(gpgMark(ring, fprs["target"], fprs["signer"]), "?");
}

}  // namespace

namespace {

// Binary mode keeps each byte as it is, which the comparison of rings before and after needs.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char* kTwoKeys = R"({"seed": 11, "keys": [
    {"name": "a", "created": 1600000000, "uid": "A <a@example.org>"},
    {"name": "b", "created": 1600000000, "uid": "B <b@example.org>"}]})";

// A ring that pgp cannot list (cut short, as a keybox and as a packet ring) takes no keys: not a byte
// of it changes, and the message says why.
TEST_F(Trust, DamagedRingIsNotWritten) {
    craft(kTwoKeys, "two.pgp");
    std::string key = (dir / "new.pgp").string();
    craft(R"({"seed": 12, "keys": [{"name": "n", "created": 1600000000, "uid": "N <n@example.org>"}]})",
          "new.pgp");
    // The same two keys as a keybox, by gpg's import.
    std::string kbx = (dir / "two.kbx").string();
    RunResult made = Run({"gpg", "--homedir", dir.string(), "--batch", "--no-default-keyring", "--keyring",
                          kbx, "--import", (dir / "two.pgp").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const std::string& name : {std::string("two.pgp"), std::string("two.kbx")}) {
        SCOPED_TRACE(name);
        std::string whole = Slurp(dir / name);
        // The cut below takes 60 bytes off the end; for a shorter file the unsigned subtraction
        // would wrap round and nothing would be cut.
        ASSERT_GT(whole.size(), 100u);
        std::string cutName = "cut-" + name;
        std::ofstream(dir / cutName, std::ios::binary) << whole.substr(0, whole.size() - 60);
        std::string cut = (dir / cutName).string(), before = Slurp(cut);
        // The second form adds +force=on, the yes to pgp's questions: it must not get past the
        // refusal of a damaged ring.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-ka", key, cut},
              std::vector<std::string>{"-ka", key, cut, "+force=on"}}) {
            RunResult r = pgp(args);
            EXPECT_NE(r.exitCode, 0) << r.err;
            EXPECT_NE(r.err.find(cut + " is damaged, so nothing was written to it"), std::string::npos)
                << r.err;
            std::string after = Slurp(cut);
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the
            // binary rings.
            EXPECT_TRUE(after == before) << before.size() << " bytes became " << after.size();
        }
    }
}

// A full disk is named as such, not as a directory that cannot be written. Needs root to mount.
TEST_F(Trust, FullDiskNamesTheCause) {
    if (geteuid() != 0) GTEST_SKIP() << "NOTICE: not root, no tmpfs can be mounted";
    fs::path full = dir / "full";
    fs::create_directory(full);
    RunResult m = Run({"mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", full.string()});
    if (m.exitCode != 0) GTEST_SKIP() << "NOTICE: tmpfs cannot be mounted here: " << m.err;
    // The destructor unmounts on every way out of the test body, also after a failed check. That
    // is before TearDown, which could not remove the directory while it is a mount point.
    struct Unmount {
        fs::path at;
        ~Unmount() { EXPECT_EQ(Run({"umount", at.string()}).exitCode, 0); }
    } unmount{full};
    // The ring has to be written while there is still room. The key to be added lies outside the
    // small file system, so reading it does not depend on the space there.
    craft(kTwoKeys, "full/pubring.pgp");
    craft(R"({"seed": 12, "keys": [{"name": "n", "created": 1600000000, "uid": "N <n@example.org>"}]})",
          "new.pgp");
    {
        std::ofstream filler(full / "filler", std::ios::binary);
        std::string block(4096, 'x');
        // Flushing after each 4096-byte block brings a failed write into the stream's state at
        // once, which ends the loop when the 256k are used up.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    std::string ring = (full / "pubring.pgp").string();
    // Listing with -kvvc has something to write as well, the signature cache beside the ring, so
    // both commands meet the full disk.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-kvvc", " ", ring},
          std::vector<std::string>{"-ka", (dir / "new.pgp").string(), ring}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = pgp(args);
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not writable"), std::string::npos) << r.err;
    }
}

}  // namespace
