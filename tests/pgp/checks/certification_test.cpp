// Our certification checks against gpg's own verdicts ("--no-sig-cache --check-sigs") on one ring
// with every algorithm gpg makes (RSA, DSA, ECDSA on three NIST curves and Brainpool, Ed25519),
// several hashes, tampered and moved signatures, a revoked certification, a revoked key and an
// expiring certification.
#include <gtest/gtest.h>
#include <unistd.h>
#include <iostream>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "pgp/checks/certification.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/process.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"

namespace fs = std::filesystem;
using namespace vurd::pgp;

namespace {

struct Home {
    fs::path dir;
    Home() {
        char tmpl[] = "/tmp/pgp-certcheck-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir / "gpg-agent.conf") << "default-cache-ttl 0\nmax-cache-ttl 0\n";
    }
    ~Home() {
        Gpgconf();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Gpgconf() {
        RunRequest r;
        r.argv = {"gpgconf", "--homedir", dir.string(), "--kill", "gpg-agent"};
        r.stdinData = std::string();
        Run(r);
    }
    RunResult Gpg(std::vector<std::string> args, std::string in = "") {
        RunRequest r;
        r.argv = {"gpg",
                  "--homedir",
                  dir.string(),
                  "--batch",
                  "--yes",
                  "--no-permission-warning",
                  "--pinentry-mode",
                  "loopback",
                  "--passphrase",
                  "",
                  "--trust-model",
                  "always"};
        r.argv.insert(r.argv.end(), args.begin(), args.end());
        r.captureStdout = true;
        r.stdinData = in;
        return Run(r);
    }
    // Makes a key "NAME <NAME@example.org>"; returns its fingerprint.
    std::string Make(const std::string& name, const std::string& algo, const std::string& expire = "never",
                     int64_t at = 0) {
        std::vector<std::string> a;
        if (at) a = {"--faked-system-time", std::to_string(at) + "!"};
        a.insert(a.end(),
                 {"--quick-generate-key", name + " <" + name + "@example.org>", algo, "sign,cert", expire});
        EXPECT_EQ(Gpg(a).exitCode, 0) << name;
        RunResult r = Gpg({"--with-colons", "--list-keys", "=" + name + " <" + name + "@example.org>"});
        size_t p = r.out.find("\nfpr:");
        return p == std::string::npos ? "" : r.out.substr(p + 13, 40);
    }
    void Certify(const std::string& signer, const std::string& key, std::vector<std::string> opts = {}) {
        opts.insert(opts.end(), {"-u", signer, "--quick-sign-key", key});
        RunResult r = Gpg(opts);
        EXPECT_EQ(r.exitCode, 0) << signer << " on " << key << r.err;
    }
};

std::string UidText(std::string_view packet) {
    Packet p;
    NextPacket(packet, 0, p);
    return std::string(packet.substr(p.body, p.end - p.body));
}

size_t Offset(const RawRing& r, std::string_view part) {
    return static_cast<size_t>(part.data() - r.data.data());
}

}  // namespace

TEST(PgpCertCheck, AgreesWithGpgOnEveryCertification) {
    Home h;
    std::map<std::string, std::string> fpr;  // name -> fingerprint
    for (auto [name, algo] :
         std::vector<std::pair<std::string, std::string>>{{"rsa", "rsa2048"},
                                                          {"dsa", "dsa2048"},
                                                          {"p256", "nistp256"},
                                                          {"p384", "nistp384"},
                                                          {"p521", "nistp521"},
                                                          {"brainpool", "brainpoolP256r1"},
                                                          {"ed", "ed25519"},
                                                          {"ed2", "ed25519"},
                                                          {"revoked", "ed25519"}})
        fpr[name] = h.Make(name, algo);
    for (auto& [name, f] : fpr) ASSERT_EQ(f.size(), 40u) << name;

    // Every ordinary signer certifies ed and rsa; a few more with other hashes and options.
    // The revoked key certifies nothing: gpg 2.2.40 aborts (double free) in "--no-sig-cache
    // --check-sigs" at a certification by a revoked key (likewise by an expired key or one from the
    // future), so there is no verdict to compare with; our listing shows those "?", as gpg's plain
    // "--check-sigs" does ("not checked due to a missing key").
    for (const char* s : {"rsa", "dsa", "p256", "p384", "p521", "brainpool", "ed"}) {
        if (std::string(s) != "ed") h.Certify(fpr[s], fpr["ed"]);
        if (std::string(s) != "rsa") h.Certify(fpr[s], fpr["rsa"]);
    }
    h.Certify(fpr["ed"], fpr["dsa"], {"--cert-digest-algo", "SHA512"});
    h.Certify(fpr["p521"], fpr["brainpool"], {"--cert-digest-algo", "SHA512"});
    h.Certify(fpr["rsa"], fpr["p384"], {"--default-cert-expire", "1y"});
    h.Certify(fpr["ed"], fpr["p521"]);
    h.Certify(fpr["dsa"], fpr["p521"]);
    ASSERT_EQ(h.Gpg({"--quick-revoke-sig", fpr["dsa"], fpr["ed"]}).exitCode, 0);
    {
        std::ifstream in(h.dir / "openpgp-revocs.d" / (fpr["revoked"] + ".rev"));
        std::stringstream ss;
        ss << in.rdbuf();
        std::string rev = ss.str();
        ASSERT_EQ(h.Gpg({"--import"}, rev.substr(rev.find(":-----BEGIN") + 1)).exitCode, 0);
    }

    // The exported ring, then changed bytes: a bit of one signature value, a bit of a hashed
    // subpacket area, and ed's certification of p521 copied onto ed2's user ID.
    RawRing ring;
    ring.data = h.Gpg({"--export"}).out;
    ASSERT_TRUE(ParseRawRing(ring));
    auto find = [&](const std::string& key, const std::string& signer) -> const RawSig* {
        for (const RawKey& k : ring.keys)
            if (k.fingerprint == fpr[key])
                for (const RawSig& s : k.sigs)
                    if (s.issuer == fpr[signer].substr(24)) return &s;
        return nullptr;
    };
    const RawSig* value = find("ed", "rsa");
    const RawSig* hashed = find("ed", "brainpool");
    const RawSig* moved = find("p521", "ed");
    ASSERT_TRUE(value && hashed && moved);
    std::string data = ring.data;
    data[Offset(ring, value->packet) + value->packet.size() - 3] ^= 0x10;
    data[Offset(ring, hashed->packet) + 10] ^= 0x01;
    size_t ed2Uid = 0;
    for (const RawKey& k : ring.keys)
        if (k.fingerprint == fpr["ed2"]) ed2Uid = Offset(ring, k.uids[0]) + k.uids[0].size();
    ASSERT_GT(ed2Uid, 0u);
    data.insert(ed2Uid, std::string(moved->packet));
    fs::path file = h.dir / "changed.gpg";
    std::ofstream(file, std::ios::binary) << data;

    // gpg's verdicts on the changed ring, by key, user ID, signer and time.
    RunResult listed = h.Gpg({"--no-default-keyring", "--keyring", file.string(), "--no-sig-cache",
                              "--with-colons", "--check-sigs"});
    std::map<std::tuple<std::string, std::string, std::string, std::string>, char> gpgSays;
    for (const Key& k : ParseColons(listed.out, std::time(nullptr)))
        for (const Signature& s : k.sigs)
            gpgSays[{k.fingerprint, k.userIds[s.uidIndex], s.signerKeyId, s.created}] = s.check;

    RawRing changed;
    changed.data = data;
    ASSERT_TRUE(ParseRawRing(changed));
    std::map<std::string, const RawKey*> byId;
    for (const RawKey& k : changed.keys) byId[k.keyId] = &k;
    std::map<std::string, std::string> nameOf;
    for (auto& [name, f] : fpr) nameOf[f] = name;
    struct Seen {
        char gpg;
        bool ours;
    };
    std::map<std::string, Seen> seen;  // "signer on key"
    std::set<int> algorithms;
    size_t total = 0;
    for (const RawKey& k : changed.keys)
        for (const RawSig& s : k.sigs) {
            auto signer = byId.find(s.issuer);
            ASSERT_NE(signer, byId.end());
            std::string uid = UidText(k.uids[s.uidIndex]);
            auto g = gpgSays.find({k.fingerprint, uid, s.issuer, s.created});
            ASSERT_NE(g, gpgSays.end()) << UidText(k.uids[s.uidIndex]) << " " << s.issuer;
            char verdict = g->second;
            bool ours = VerifyCertification(k.keyPacket, k.uids[s.uidIndex], s.packet,
                                            signer->second->keyPacket, std::time(nullptr));
            std::string what = nameOf[signer->second->fingerprint] + " on " + nameOf[k.fingerprint];
            ++total;
            std::cerr << what << " " << verdict << ours << " hash "
                      << int(static_cast<unsigned char>(s.packet[5])) << "\n";
            // Never good unless gpg says good too.
            EXPECT_FALSE(ours && verdict != '!') << what << ": gpg says " << verdict;
            if (ours) {
                Packet kp;
                ASSERT_TRUE(NextPacket(signer->second->keyPacket, 0, kp));
                algorithms.insert(static_cast<unsigned char>(signer->second->keyPacket[kp.body + 5]));
            }
            if (signer->second != &k || !seen.count(what)) seen[what] = {verdict, ours};
        }
    EXPECT_GT(total, 25u);

    // What each case gives: gpg's verdict, and whether we found it good ourselves.
    struct Case {
        const char* what;
        char gpg;
        bool ours;
    };
    const Case cases[] = {
        {"rsa on ed", '-', false},         {"dsa on ed", '!', true},         {"p256 on ed", '!', true},
        {"p384 on ed", '!', true},         {"p521 on ed", '!', true},        {"brainpool on ed", '-', false},
        {"revoked on revoked", '!', true}, {"ed on rsa", '!', true},         {"dsa on rsa", '!', true},
        {"ed on dsa", '!', true},          {"p521 on brainpool", '!', true}, {"rsa on p384", '!', false},
        {"ed on ed2", '-', false},         {"ed on p521", '!', true},        {"dsa on p521", '!', true},
        {"rsa on rsa", '!', true},
    };
    for (const Case& c : cases) {
        auto it = seen.find(c.what);
        ASSERT_NE(it, seen.end()) << c.what;
        EXPECT_EQ(it->second.gpg, c.gpg) << c.what;
        EXPECT_EQ(it->second.ours, c.ours) << c.what;
    }
    EXPECT_EQ(algorithms, (std::set<int>{1, 17, 19, 22}));
}

TEST(PgpCertCheck, MalformedPacketsAreNeverGood) {
    // Short, empty and foreign packets: no check, no crash.
    const std::string key = "\x99\x00\x06\x04\x00\x00\x00\x00\x16", uid = std::string("\xb4\x01x", 3);
    const std::string sigs[] = {"", "\x88\x00",
                                std::string("\x88\x0a\x04\x13\x16\x08\x00\x00\x00\x00\x00\x00", 12),
                                std::string("\x88\x06\x03\x05\x13\x00\x00\x00", 8)};
    for (const std::string& s : sigs) EXPECT_FALSE(VerifyCertification(key, uid, s, key, 0)) << s.size();
    EXPECT_FALSE(VerifyCertification("", "", "", "", 0));
}
