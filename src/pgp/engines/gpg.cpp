#include "pgp/engines/gpg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <unordered_set>

#include "pgp/base/files.h"
#include "pgp/base/messages.h"
#include "pgp/engines/gpg1.h"
#include "pgp/engines/rings.h"
#include "pgp/packets/ring_file.h"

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

std::vector<std::string> ConfiguredRings(const std::string& confText, const std::string& gnupgHome) {
    std::vector<std::string> rings;
    std::istringstream in(confText);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const size_t nameEnd = line.find_first_of(" \t=", start);
        if (nameEnd == std::string::npos) continue;
        const std::string name = line.substr(start, nameEnd - start);
        if (name != "keyring" && name != "primary-keyring") continue;
        const size_t from = line.find_first_not_of(" \t=", nameEnd);
        const size_t to = line.find_last_not_of(" \t\r");
        if (from == std::string::npos || to < from) continue;
        std::string value = line.substr(from, to + 1 - from);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        for (const char* kind : {"gnupg-ring:", "gnupg-kbx:"})
            if (value.rfind(kind, 0) == 0) value.erase(0, std::strlen(kind));
        if (value.rfind("~/", 0) == 0) {
            const char* home = std::getenv("HOME");
            value = std::string(home ? home : "") + value.substr(1);
        } else if (value.find('/') == std::string::npos) {
            value = gnupgHome + "/" + value;
        }
        if (!value.empty()) rings.push_back(value);
    }
    return rings;
}

namespace {

// gpg lists the rings of its configuration before the one named on its command line: only the keys
// that the ring holds are kept, and of a key listed more than once the last listing, the ring's.
std::vector<Key> OnlyTheRingsKeys(std::vector<Key> listed, const std::string& ring) {
    RawRing raw;
    if (!ReadRawRing(ring, raw))
        throw Failure{"cannot list key ring " + ring + ": it cannot be told from the rings that " +
                      kSystemGpgConf + " adds"};
    std::unordered_set<std::string> own;
    for (const RawKey& k : raw.keys)
        if (!k.fingerprint.empty()) own.insert(k.fingerprint);
    std::vector<Key> kept;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
        if (own.erase(it->fingerprint) > 0) kept.push_back(std::move(*it));
    std::reverse(kept.begin(), kept.end());
    return kept;
}

}  // namespace

std::vector<Key> Engine::ListRing(const std::string& ring, bool secret) const {
    std::string problem = CheckRingFile(ring, false);
    if (!problem.empty()) throw Failure{problem};
    struct stat st {};
    if (stat(ring.c_str(), &st) == 0 && st.st_size == 0) return {};
    // Read before gpg runs and after: a keyring line that was there while gpg read it counts.
    auto systemRings = [this] {
        return !ConfiguredRings(ReadWholeFile(kSystemGpgConf), env_.gnupgHome).empty();
    };
    const bool systemRingsBefore = systemRings();
    RunRequest req;
    req.captureStdout = true;
    // A damaged ring or trouble with its lock gpg says only in words (no status line): in English.
    req.englishMessages = true;
    std::vector<std::string> extra = {"--no-options", "--with-colons", "--fixed-list-mode",
                                      "--with-fingerprint"};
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
    std::vector<Key> listed = keys.Finish();
    if (systemRingsBefore || systemRings()) listed = OnlyTheRingsKeys(std::move(listed), ring);
    return WithV3Keys(*this, ring, secret, std::move(listed));
}

}  // namespace vurd::pgp
