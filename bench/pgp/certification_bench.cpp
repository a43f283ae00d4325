// Times one Ed25519 certification check (VerifyCertification: the hash, then the signature, with the
// signer's point class given as a listing keeps it per key), the cost that bounds a first listing, and
// the test of a signer's point (ClassifySigner), made once per signer key. gpg makes two fresh keys in a
// temporary home, one certifies the other, and the exported certification is checked over and over.
// Beside them the floor: the signature alone, as OpenSSL's libcrypto checks it with a key made once
// (EVP_DigestVerify) and as libsodium does, on a 32-byte message (a SHA-256 digest, as a certification
// signs). Each on one thread and on two at once (run it under taskset -c A,B):
//   pgp_certification_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pgp/checks/certification.h"
#include "pgp/engines/process.h"
#include "pgp/packets/ring_file.h"

namespace fs = std::filesystem;
using namespace vurd::pgp;

namespace {

// The two keys' ring and the certification in it; `sig` is null when gpg failed.
struct Certified {
    RawRing ring;
    const RawKey* key = nullptr;
    const RawKey* signer = nullptr;
    const RawSig* sig = nullptr;
};

RunResult Gpg(const fs::path& home, std::vector<std::string> args) {
    RunRequest r;
    r.argv = {"gpg",          "--homedir", home.string(), "--batch", "--yes", "--pinentry-mode", "loopback",
              "--passphrase", ""};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.captureStdout = true;
    r.stdinData = std::string();
    return Run(r);
}

// Fills `out` once; false when gpg or the ring failed.
bool Make(Certified& out) {
    char tmpl[] = "/tmp/pgp-certbench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    fs::path home = tmpl;
    std::ofstream(home / "gpg-agent.conf") << "default-cache-ttl 0\nmax-cache-ttl 0\n";
    for (const char* name : {"Signer <signer@example.org>", "Key <key@example.org>"})
        Gpg(home, {"--quick-generate-key", name, "ed25519", "sign,cert", "never"});
    // --quick-sign-key takes the certified key by fingerprint.
    std::string listed = Gpg(home, {"--with-colons", "--list-keys", "=Key <key@example.org>"}).out;
    size_t fpr = listed.find("\nfpr:");
    if (fpr == std::string::npos) return false;
    Gpg(home, {"-u", "=Signer <signer@example.org>", "--quick-sign-key", listed.substr(fpr + 13, 40)});
    out.ring.data = Gpg(home, {"--export"}).out;
    RunRequest kill;
    kill.argv = {"gpgconf", "--homedir", home.string(), "--kill", "gpg-agent"};
    kill.stdinData = std::string();
    Run(kill);
    std::error_code ec;
    fs::remove_all(home, ec);
    if (!ParseRawRing(out.ring)) return false;
    for (const RawKey& k : out.ring.keys)
        for (const RawSig& s : k.sigs)
            for (const RawKey& other : out.ring.keys)
                if (&other != &k && s.issuer == other.keyId) {
                    out.key = &k;
                    out.signer = &other;
                    out.sig = &s;
                }
    return out.sig != nullptr;
}

const Certified& Ed25519Certification() {
    static Certified c;
    static const bool made = Make(c);
    (void)made;
    return c;
}

void BM_VerifyEd25519Certification(benchmark::State& state) {
    const Certified& c = Ed25519Certification();
    if (!c.sig) return state.SkipWithError("gpg made no certification");
    int64_t now = std::time(nullptr);
    const SignerPoint point = ClassifySigner(c.signer->keyPacket);
    if (!VerifyCertification(c.key->keyPacket, c.key->uids[c.sig->uidIndex], c.sig->packet,
                             c.signer->keyPacket, now, point))
        return state.SkipWithError("the certification does not verify");
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifyCertification(c.key->keyPacket, c.key->uids[c.sig->uidIndex],
                                                     c.sig->packet, c.signer->keyPacket, now, point));
}

void BM_ClassifyEd25519Signer(benchmark::State& state) {
    const Certified& c = Ed25519Certification();
    if (!c.sig) return state.SkipWithError("gpg made no certification");
    if (ClassifySigner(c.signer->keyPacket) != SignerPoint::kSound)
        return state.SkipWithError("gpg's key is not taken");
    for (auto _ : state) benchmark::DoNotOptimize(ClassifySigner(c.signer->keyPacket));
}

// An Ed25519 key, a message of 32 bytes and its signature, made once.
struct Signed {
    unsigned char pk[32], sk[64], message[32], sig[64];
    bool ok = false;
};
const Signed& Ed25519Signed() {
    static Signed s = [] {
        Signed out;
        std::fill(std::begin(out.message), std::end(out.message), 0x5a);
        out.ok = sodium_init() >= 0 && crypto_sign_keypair(out.pk, out.sk) == 0 &&
                 crypto_sign_detached(out.sig, nullptr, out.message, 32, out.sk) == 0;
        return out;
    }();
    return s;
}

// libcrypto's own rate: the key made once, a context made and set up for every check (an Ed25519
// check in libcrypto takes the message whole, once per set-up).
void BM_Ed25519FloorLibcrypto(benchmark::State& state) {
    const Signed& s = Ed25519Signed();
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, s.pk, 32);
    if (!s.ok || !key) return state.SkipWithError("no key");
    auto verify = [&] {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, s.sig, 64, s.message, 32) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    };
    if (!verify()) state.SkipWithError("the signature does not verify");
    for (auto _ : state) benchmark::DoNotOptimize(verify());
    EVP_PKEY_free(key);
}

void BM_Ed25519FloorLibsodium(benchmark::State& state) {
    const Signed& s = Ed25519Signed();
    if (!s.ok || crypto_sign_verify_detached(s.sig, s.message, 32, s.pk) != 0)
        return state.SkipWithError("the signature does not verify");
    for (auto _ : state) benchmark::DoNotOptimize(crypto_sign_verify_detached(s.sig, s.message, 32, s.pk));
}

}  // namespace

BENCHMARK(BM_Ed25519FloorLibcrypto)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_Ed25519FloorLibsodium)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();
// One thread, and two at once (a first listing checks on every CPU it may use).
BENCHMARK(BM_VerifyEd25519Certification)
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime();
BENCHMARK(BM_ClassifyEd25519Signer)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK_MAIN();
