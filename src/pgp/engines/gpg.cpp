#include "pgp/engines/gpg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "pgp/base/messages.h"
#include "pgp/engines/gpg1.h"
#include "pgp/engines/rings.h"

namespace vurd::pgp {

Engine::Engine(Environment env, Config cfg) : env_(std::move(env)), cfg_(std::move(cfg)) {
    tty_ = isatty(0) && isatty(2);
    const char* p = std::getenv("PGPPASS");
    if (p) pgpPass_ = p;
}

RunResult Engine::Gpg(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                      RunRequest request, bool batch) const {
    std::vector<std::string> a = {env_.gpgProgram,
                                  "--homedir",
                                  env_.gnupgHome,
                                  "--no-greeting",
                                  "--no-permission-warning",
                                  "--status-fd",
                                  "{STATUSFD}",
                                  "--no-default-keyring",
                                  "--auto-key-locate",
                                  "local",
                                  "--no-auto-key-retrieve",
                                  "--pinentry-mode",
                                  "loopback",
                                  "--trust-model",
                                  "pgp"};
    V3RingGuard guard(rings);  // gpg would drop PGP 2.x keys from the rings it rewrites
    for (const auto& r : guard.rings()) {
        a.push_back("--keyring");
        a.push_back(Absolute(r));
    }
    if (!rings.empty()) {
        a.push_back("--trustdb-name");
        a.push_back(Absolute(TrustDbFor(rings.front())));
    }
    if (cfg_.completesNeeded > 0) {
        a.push_back("--completes-needed");
        a.push_back(std::to_string(cfg_.completesNeeded));
    }
    if (cfg_.marginalsNeeded > 0) {
        a.push_back("--marginals-needed");
        a.push_back(std::to_string(cfg_.marginalsNeeded));
    }
    if (cfg_.certDepth >= 0) {
        a.push_back("--max-cert-depth");
        a.push_back(std::to_string(cfg_.certDepth));
    }
    if (!batch) {
        // The caller answers gpg's questions itself (or gpg asks on the terminal).
    } else if (pgpPass_ || request.passphrase) {  // PGPPASS, or a pass phrase pgp asked itself
        a.push_back("--batch");
        a.push_back("--passphrase-fd");
        a.push_back("{PASSFD}");
        if (!request.passphrase) request.passphrase = *pgpPass_;
    } else if (!tty_) {
        a.push_back("--batch");
    }
    a.insert(a.end(), extra.begin(), extra.end());
    request.argv = a;
    if (!request.stdinData) request.stdinData = std::string();
    RunResult result = Run(request);
    if (request.passphrase) ForgetSecret(*request.passphrase);
    guard.MergeBack();
    return result;
}

std::vector<Key> Engine::ListRing(const std::string& ring, bool secret) const {
    std::string problem = CheckRingFile(ring, false);
    if (!problem.empty()) throw Failure{problem};
    struct stat st {};
    if (stat(ring.c_str(), &st) == 0 && st.st_size == 0) return {};
    RunRequest req;
    req.captureStdout = true;
    // A damaged ring or trouble with its lock gpg says only in words (no status line): in English.
    req.englishMessages = true;
    std::vector<std::string> extra = {"--with-colons", "--fixed-list-mode", "--with-fingerprint"};
    if (secret) {
        extra.push_back("--list-secret-keys");
    } else {
        extra.push_back("--fast-list-mode");
        extra.push_back("--list-sigs");
    }
    ColonStream keys(static_cast<int64_t>(std::time(nullptr)));  // parsed as it comes
    req.stdoutSink = [&keys](const char* d, size_t n) { keys.Feed(d, n); };
    RunResult r = Gpg({ring}, extra, req);
    // A listing gpg did not finish is never shown as the ring's keys. (PGP 2.x keys that gpg
    // skips are listed through gpg1, or named as not listed, by WithV3Keys.)
    if (r.exitCode != 0 || r.Has("ERROR") || r.Has("FAILURE") ||
        r.err.find("keydb_search") != std::string::npos) {
        std::string trouble = RingTrouble(r);
        bool damaged = r.err.find("keydb_search") != std::string::npos;
        throw Failure{"cannot list key ring " + ring + ": " + (trouble.empty() ? r.LastMessage() : trouble) +
                          (damaged ? " (the ring is damaged; its keys are not listed)" : ""),
                      damaged ? "damaged-ring" : ""};
    }
    return WithV3Keys(*this, ring, secret, keys.Finish());
}

}  // namespace vurd::pgp
