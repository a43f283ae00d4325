// Our certification checks against gpg's own verdicts ("--no-sig-cache --check-sigs") on one ring
// with every algorithm gpg makes (RSA, DSA, ECDSA on three NIST curves and Brainpool, Ed25519),
// several hashes, tampered and moved signatures, a revoked certification, a revoked key, an
// expiring certification, and Ed25519 certifications made here (r or s shorter than 32 bytes, one
// byte of r, of s or of the hashed part changed, R moved by a point of order 8, s + L).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>
#include <iostream>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "pgp/checks/certification.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/process.h"
#include "pgp/packets/hashes.h"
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

std::string Be(uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
}
const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
std::string FromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}
// An OpenPGP number of the unsigned big-endian bytes, as gpg writes it: leading zero bytes dropped.
std::string Mpi(std::string_view b) {
    while (!b.empty() && b[0] == 0) b.remove_prefix(1);
    size_t bits = b.empty() ? 0 : b.size() * 8 - static_cast<size_t>(__builtin_clz(ByteAt(b, 0)) - 24);
    return Be(bits, 2) + std::string(b);
}
std::string NewPacket(int tag, const std::string& body) {
    return std::string(1, static_cast<char>(0xC0 | tag)) + static_cast<char>(body.size()) +
           body;  // < 192 bytes
}

// The 32-byte secret of the first packet of an unprotected Ed25519 secret key (gpg's export of a key
// without pass phrase); "" when it is not one.
std::string Ed25519Seed(std::string_view exported) {
    Packet p;
    if (!NextPacket(exported, 0, p) || p.tag != 5) return "";
    std::string_view b = exported.substr(p.body, p.end - p.body);
    size_t pos = 6 + 1 + ByteAt(b, 6);                 // version, time, algorithm, curve OID
    pos += 2 + (ReadBe16(b, pos) + 7) / 8;             // the public point
    if (pos + 3 > b.size() || b[pos] != 0) return "";  // not protected
    size_t n = (ReadBe16(b, pos + 1) + 7) / 8;
    if (n > 32 || pos + 3 + n > b.size()) return "";
    return std::string(32 - n, '\0') + std::string(b.substr(pos + 3, n));
}

// The Ed25519 signature (r||s, 64 bytes) of msg by the key with secret `seed`; "" on failure.
std::string Ed25519Sign(const std::string& seed, std::string_view msg) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t n = sig.size();
    bool ok =
        key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n, Bytes(msg), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok && n == 64 ? sig : "";
}

// The Ed25519 signature of msg by the key with secret `seed` whose R is [r]B moved by a point of order 8,
// with s = r + h a for that R: [s]B - [h]A is [r]B, not R. A check that only asks that the two differ
// by a point of small order takes it; "" on failure.
std::string Ed25519SignWithRMoved(const std::string& seed, std::string_view msg) {
    const unsigned char order8[32] = {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
                                      0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
                                      0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a};
    unsigned char pk[32], sk[64], wide[64], a[32], r[32], h[32], s[32];
    std::string sig(64, '\0');
    auto* R = reinterpret_cast<unsigned char*>(sig.data());
    if (sodium_init() < 0 || crypto_sign_seed_keypair(pk, sk, Bytes(seed)) != 0) return "";
    crypto_hash_sha512(wide, Bytes(seed), 32);  // the secret scalar, clamped
    wide[0] &= 248;
    wide[31] = static_cast<unsigned char>((wide[31] & 127) | 64);
    std::fill(wide + 32, wide + 64, 0);
    crypto_core_ed25519_scalar_reduce(a, wide);
    crypto_hash_sha512(wide, Bytes(msg), msg.size());  // r from the message
    crypto_core_ed25519_scalar_reduce(r, wide);
    if (crypto_scalarmult_ed25519_base_noclamp(R, r) != 0 || crypto_core_ed25519_add(R, R, order8) != 0)
        return "";
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, R, 32);
    crypto_hash_sha512_update(&st, pk, 32);
    crypto_hash_sha512_update(&st, Bytes(msg), msg.size());
    crypto_hash_sha512_final(&st, wide);
    crypto_core_ed25519_scalar_reduce(h, wide);
    crypto_core_ed25519_scalar_mul(s, h, a);
    crypto_core_ed25519_scalar_add(s, s, r);
    std::memcpy(R + 32, s, 32);
    return sig;
}

// s + L (little-endian, 32 bytes) in place: the same point, an s that is not reduced.
void AddGroupOrder(std::string& rs) {
    const unsigned char l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
        unsigned v = static_cast<unsigned char>(rs[32 + i]) + l[i] + carry;
        rs[32 + i] = static_cast<char>(v & 0xff);
        carry = v >> 8;
    }
}

// What is changed in a certification after it is signed: nothing, a byte of r, a byte of s, or its
// date (with the first two bytes of the digest made to match the new one); or how it is signed: with
// R moved by a point of order 8, with s + L.
enum class Change { kNone, kR, kS, kDate, kRMoved, kSPlusL };

// A version-4 certification (class 0x10, SHA-256) of uidPacket on keyPacket by the Ed25519 key with
// secret `seed` and key ID `issuer` (8 bytes), dated `time` (hashed) with the issuer key ID unhashed.
// `raw` receives r||s as signed.
std::string Ed25519Certification(const std::string& seed, std::string_view issuer, std::string_view keyPacket,
                                 std::string_view uidPacket, uint32_t time, Change change, std::string& raw) {
    auto hashed = [](uint32_t t) { return std::string("\x04\x10\x16\x08\x00\x06\x05\x02", 8) + Be(t, 4); };
    auto digest = [&](const std::string& head) {
        std::string_view key = PacketBody(keyPacket, 6), uid = PacketBody(uidPacket, 13);
        Sha256 d;
        d.Update("\x99" + Be(key.size(), 2));
        d.Update(key);
        d.Update("\xb4" + Be(uid.size(), 4));
        d.Update(uid);
        d.Update(head);
        d.Update("\x04\xff" + Be(head.size(), 4));
        auto a = d.Final();
        return std::string(a.begin(), a.end());
    };
    std::string head = hashed(time), md = digest(head);
    raw = change == Change::kRMoved ? Ed25519SignWithRMoved(seed, md) : Ed25519Sign(seed, md);
    if (raw.size() != 64) return "";
    std::string rs = raw;
    if (change == Change::kSPlusL) AddGroupOrder(rs);
    if (change == Change::kR) rs[5] ^= 0x01;
    if (change == Change::kS) rs[37] ^= 0x01;
    if (change == Change::kDate) md = digest(head = hashed(time ^ 1));
    return NewPacket(2, head + std::string("\x00\x0a\x09\x10", 4) + std::string(issuer) + md.substr(0, 2) +
                            Mpi(rs.substr(0, 32)) + Mpi(rs.substr(32)));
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
    // An Ed25519 signer and a key made two days ago, for certifications made here at dates of our choice.
    const int64_t made = std::time(nullptr) - 2 * 86400;
    fpr["signer"] = h.Make("signer", "ed25519", "never", made);
    fpr["target"] = h.Make("target", "ed25519", "never", made);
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
    // signer's certifications of target, made here: the dates searched for an r or an s whose first
    // byte is zero (an OpenPGP number of 31 bytes or fewer), and ones changed after signing.
    struct Craft {
        const char* what;
        size_t zeroAt;  // the byte of r||s that must be zero; 64: none
        Change change;
    };
    const Craft crafts[] = {
        {"signer on target, r shorter", 0, Change::kNone},
        {"signer on target, s shorter", 32, Change::kNone},
        {"signer on target, a byte of r changed", 64, Change::kR},
        {"signer on target, a byte of s changed", 64, Change::kS},
        {"signer on target, its date changed", 64, Change::kDate},
        {"signer on target, R moved by a point of order 8", 64, Change::kRMoved},
        {"signer on target, s + L", 64, Change::kSPlusL},
    };
    std::string seed = Ed25519Seed(h.Gpg({"--export-secret-keys", fpr["signer"]}).out);
    ASSERT_EQ(seed.size(), 32u);
    const RawKey* target = nullptr;
    for (const RawKey& k : ring.keys)
        if (k.fingerprint == fpr["target"]) target = &k;
    ASSERT_TRUE(target && !target->uids.empty());
    std::map<std::string, std::string> craftedAs;  // packet -> what
    std::string crafted;
    for (size_t i = 0; i < std::size(crafts); ++i) {
        const Craft& c = crafts[i];
        std::string packet, raw;
        for (uint32_t t = uint32_t(made) + 1 + 20000 * uint32_t(i), tries = 0;
             packet.empty() && tries < 20000; ++t, ++tries) {
            std::string p = Ed25519Certification(seed, FromHex(fpr["signer"].substr(24)), target->keyPacket,
                                                 target->uids[0], t, c.change, raw);
            ASSERT_FALSE(p.empty()) << c.what;
            if (c.zeroAt == 64 || raw[c.zeroAt] == 0) packet = p;
        }
        ASSERT_FALSE(packet.empty()) << c.what;
        craftedAs[packet] = c.what;
        crafted += packet;
    }
    // Inserted last first, so that the offsets taken from the ring stay true.
    size_t targetUid = Offset(ring, target->uids[0]) + target->uids[0].size();
    if (targetUid > ed2Uid) {
        data.insert(targetUid, crafted);
        data.insert(ed2Uid, std::string(moved->packet));
    } else {
        data.insert(ed2Uid, std::string(moved->packet));
        data.insert(targetUid, crafted);
    }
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
            if (auto c = craftedAs.find(std::string(s.packet)); c != craftedAs.end()) what = c->second;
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
            // Every key gpg makes is one that the checks here may take.
            EXPECT_EQ(ClassifySigner(signer->second->keyPacket), SignerPoint::kSound) << what;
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
        {"rsa on ed", '-', false},
        {"dsa on ed", '!', true},
        {"p256 on ed", '!', true},
        {"p384 on ed", '!', true},
        {"p521 on ed", '!', true},
        {"brainpool on ed", '-', false},
        {"revoked on revoked", '!', true},
        {"ed on rsa", '!', true},
        {"dsa on rsa", '!', true},
        {"ed on dsa", '!', true},
        {"p521 on brainpool", '!', true},
        {"rsa on p384", '!', false},
        {"ed on ed2", '-', false},
        {"ed on p521", '!', true},
        {"dsa on p521", '!', true},
        {"rsa on rsa", '!', true},
        {"signer on target, r shorter", '!', true},
        {"signer on target, s shorter", '!', true},
        {"signer on target, a byte of r changed", '-', false},
        {"signer on target, a byte of s changed", '-', false},
        {"signer on target, its date changed", '-', false},
        {"signer on target, R moved by a point of order 8", '-', false},
        {"signer on target, s + L", '!', false},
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

TEST(PgpCertCheck, Ed25519PointInAnotherFormIsNeverGood) {
    // A key made here certifies its own user ID; the certification names no issuer fingerprint, so
    // the signer key packet given may differ from the certified one. Only the point as OpenPGP writes
    // it (0x40 and 32 bytes) verifies; every other form is left to gpg.
    const std::string seed(32, '\x07'), oid("\x09\x2B\x06\x01\x04\x01\xDA\x47\x0F\x01", 10);
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size());
    std::string pub(32, '\0');
    size_t n = pub.size();
    ASSERT_TRUE(k && EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(pub.data()), &n) == 1);
    EVP_PKEY_free(k);
    auto keyPacket = [&](const std::string& point) {
        return NewPacket(6, "\x04" + Be(1700000000, 4) + "\x16" + oid + Mpi(point));
    };
    const std::string key = keyPacket("\x40" + pub), uid = NewPacket(13, "Point <point@example.org>");
    std::string raw;
    const std::string sig =
        Ed25519Certification(seed, std::string(8, '\x01'), key, uid, 1700000100, Change::kNone, raw);
    ASSERT_FALSE(sig.empty());
    const struct {
        const char* what;
        std::string point;
        bool good;
    } cases[] = {
        {"as written", "\x40" + pub, true},
        {"another prefix", "\x41" + pub, false},
        {"no prefix", pub, false},
        {"a byte more", "\x40" + pub + '\x00', false},
        {"a byte less", "\x40" + pub.substr(0, 31), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerifyCertification(key, uid, sig, keyPacket(c.point), std::time(nullptr)), c.good)
            << c.what;
    // The class kept per key is the one taken: a key marked weak is never good here.
    EXPECT_TRUE(VerifyCertification(key, uid, sig, key, std::time(nullptr), SignerPoint::kSound));
    EXPECT_FALSE(VerifyCertification(key, uid, sig, key, std::time(nullptr), SignerPoint::kWeak));
}

TEST(PgpCertCheck, Ed25519SignerPointsOfEveryClass) {
    // Points as written (y little-endian, the top bit the sign of x). B is the base point, T8 one of
    // order 8; p = 2^255 - 19.
    const std::string oid("\x09\x2B\x06\x01\x04\x01\xDA\x47\x0F\x01", 10);
    auto keyPacket = [&](const std::string& hex) {
        return NewPacket(6, "\x04" + Be(1700000000, 4) + "\x16" + oid + Mpi("\x40" + FromHex(hex)));
    };
    const std::string ff30 = std::string(60, 'f');
    const struct {
        const char* what;
        std::string point;
        SignerPoint expected;
    } cases[] = {
        {"B", "58" + std::string(62, '6'), SignerPoint::kSound},
        {"-B", "58" + std::string(60, '6') + "e6", SignerPoint::kSound},
        {"2B", "c9a3f86aae465f0e56513864510f3997561fa2c9e85ea21dc2292309f3cd6022", SignerPoint::kSound},
        {"identity", "01" + std::string(62, '0'), SignerPoint::kWeak},
        {"order 2: (0, -1)", "ec" + ff30 + "7f", SignerPoint::kWeak},
        {"order 4: (sqrt(-1), 0)", std::string(62, '0') + "80", SignerPoint::kWeak},
        {"order 4: (-sqrt(-1), 0)", std::string(64, '0'), SignerPoint::kWeak},
        {"order 8: T8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
         SignerPoint::kWeak},
        {"order 8: -T8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
         SignerPoint::kWeak},
        {"mixed: B + T8", "98519eadf35b995233b51b5cd23e9cc5a28b639b5a4af0ec903cb960d81b7819",
         SignerPoint::kWeak},
        {"mixed: B + T4", "9bad33f580df7ecc49df5342bac8145d5bedc40f573d1b067f3c4ce449689a15",
         SignerPoint::kWeak},
        {"y = p (order 4 as y = 0)", "ed" + ff30 + "7f", SignerPoint::kWeak},
        {"y = p + 1 (the identity)", "ee" + ff30 + "7f", SignerPoint::kWeak},
        {"y = p + 18 (order 4), sign set", "ff" + ff30 + "ff", SignerPoint::kWeak},
        {"x = -0: the identity with the sign bit", "01" + std::string(60, '0') + "80", SignerPoint::kWeak},
        {"x = -0: (0, -1) with the sign bit", "ec" + ff30 + "ff", SignerPoint::kWeak},
        {"not on the curve (y = 2)", "02" + std::string(62, '0'), SignerPoint::kWeak},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifySigner(keyPacket(c.point)), c.expected) << c.what;
    // Keys that libcrypto does not check stand as they are.
    EXPECT_EQ(
        ClassifySigner(NewPacket(6, "\x04" + Be(1700000000, 4) + "\x01" + Mpi("\xc5\x01") + Mpi("\x03"))),
        SignerPoint::kSound);
    EXPECT_EQ(ClassifySigner(""), SignerPoint::kSound);
}
