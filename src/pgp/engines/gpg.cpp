#include "pgp/engines/gpg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "pgp/base/files.h"
#include "pgp/base/messages.h"
#include "pgp/base/pending_output.h"
#include "pgp/base/visible.h"
#include "pgp/engines/gpg1.h"
#include "pgp/engines/rings.h"
#include "pgp/engines/status_codes.h"
#include "pgp/packets/key_blocks.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"

namespace vurd::pgp {

Engine::Engine(Environment env, Config cfg) : env_(std::move(env)), cfg_(std::move(cfg)) {
    tty_ = isatty(0) && isatty(2);
    const char* p = std::getenv("PGPPASS");
    // PGPPASS set to an empty string still counts as given: an empty pass phrase is not the same
    // as none.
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
        // gpg looks for a keyring name without a slash in its home directory, hence the absolute
        // path.
        a.push_back(Absolute(r));
    }
    if (!rings.empty()) {
        a.push_back("--trustdb-name");
        // Named after the ring itself, not the guard's copy, whose name changes from run to run.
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
    // 0 is passed on as a depth, so only a negative value leaves gpg's own default, unlike the two
    // counts above.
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
        // A pass phrase already in the request goes before PGPPASS.
        if (!request.passphrase) request.passphrase = *pgpPass_;
    } else if (!tty_) {
        a.push_back("--batch");
    }
    a.insert(a.end(), extra.begin(), extra.end());
    request.argv = a;
    if (!request.stdinData) request.stdinData = std::string();
    RunResult result = Run(request);
    if (request.passphrase) ForgetSecret(*request.passphrase);
    // Must come before guard goes out of scope, which deletes the copies gpg worked on. It runs
    // whatever gpg's exit code was.
    guard.MergeBack();
    return result;
}

RunResult Engine::GenerateKey(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                              const RunRequest& request) const {
    RunResult r = Gpg(rings, extra, request);
    if (r.Has("KEY_CREATED") || !HasErrorCode(r, gpg_error::kCorruptedProtection)) return r;
    Say("GnuPG's agent could not unlock the key it had just made; making the key once more.");
    return Gpg(rings, extra, request);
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

namespace {

// Whether gpg1 is to decrypt, sign or check a message (the jobs for which a secret key is used or a
// signer looked up); not a command that changes a ring.
bool IsMessageJob(const std::vector<std::string>& extra) {
    for (const std::string& a : extra) {
        if (a == "--") break;
        if (a == "--decrypt" || a == "--verify" || a == "--sign" || a == "--detach-sign" ||
            a == "--clearsign")
            return true;
    }
    return false;
}

// gpg1 uses a secret key only when a public ring holds its public key ("secret key without public
// key - skipped"); PGP 2.x decrypted and signed with the secret ring alone. For the PGP 2.x secret
// keys of the secret ring that no given ring holds as public keys, their public part (taken from
// the secret key packets) is given to gpg1 as one ring more, in a private temporary folder that
// goes when the run is over (or pgp is stopped).
class PublicPartsOfSecretKeys {
  public:
    PublicPartsOfSecretKeys(const std::vector<std::string>& rings, const std::string& secretRing) {
        std::string secret = ReadWholeFile(secretRing);
        if (secret.empty() || IsKeybox(secret)) return;
        std::vector<std::string> ids;
        for (const auto& e : ScanKeys(secret))
            if (IsPgp2Version(e.version) && e.secret) ids.push_back(e.keyId);
        if (ids.empty()) return;
        for (const auto& r : rings) {
            std::string d = Absolute(r) == secretRing ? std::string() : ReadWholeFile(r);
            if (d.empty() || IsKeybox(d)) continue;
            for (const auto& e : ScanKeys(d))
                if (!e.secret) std::erase(ids, e.keyId);
        }
        if (ids.empty()) return;
        const std::string publicParts = PublicPartOf(OnlyV3Keys(secret, true, ids));
        if (publicParts.empty()) return;
        const char* t = std::getenv("TMPDIR");
        try {
            file_ = std::make_unique<PendingOutput>(std::string(t && *t ? t : "/tmp") + "/pgp-v3-public.pgp");
            std::ofstream f(file_->temp(), std::ios::binary | std::ios::trunc);
            f << publicParts;
            if (!f.flush()) file_.reset();
        } catch (const Failure&) {
            file_.reset();  // gpg1 then runs as before, without them
        }
    }
    ~PublicPartsOfSecretKeys() {
        if (!file_) return;
        for (const char* tail : {"~", ".lock"}) unlink((file_->temp() + tail).c_str());
    }
    PublicPartsOfSecretKeys(const PublicPartsOfSecretKeys&) = delete;
    PublicPartsOfSecretKeys& operator=(const PublicPartsOfSecretKeys&) = delete;
    // The ring to give gpg1 ("" when there is none).
    std::string ring() const { return file_ ? file_->temp() : std::string(); }

  private:
    std::unique_ptr<PendingOutput> file_;
};

}  // namespace

RunResult Engine::Gpg1(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                       RunRequest request, bool batch) const {
    const Engine& s = *this;
    std::vector<std::string> a = {"gpg1", "--homedir", s.env().gnupgHome, "--no-options", "--no-greeting",
                                  "--no-permission-warning", "--status-fd", "{STATUSFD}",
                                  "--no-default-keyring", "--allow-weak-digest-algos",
                                  // PGP 2.x keys often have no self-signature (PGP 2.x made none before 2.6):
                                  // added, listed and used as PGP 2.x did.
                                  "--allow-non-selfsigned-uid", "--trust-model", "pgp"};
    std::string secret;
    for (const auto& r : rings) {
        if (IsKeyboxFile(r)) continue;
        a.push_back("--keyring");
        a.push_back(Absolute(r));
        if (secret.empty() && IsSecretRingName(r)) secret = Absolute(r);
    }
    if (secret.empty() && !IsKeyboxFile(s.env().secRing())) secret = Absolute(s.env().secRing());
    if (!secret.empty()) a.insert(a.end(), {"--secret-keyring", secret});
    std::optional<PublicPartsOfSecretKeys> publicParts;
    if (!secret.empty() && IsMessageJob(extra)) publicParts.emplace(rings, secret);
    if (publicParts && !publicParts->ring().empty()) a.insert(a.end(), {"--keyring", publicParts->ring()});
    if (!rings.empty()) a.insert(a.end(), {"--trustdb-name", Absolute(Trust1DbFor(rings.front()))});
    const Config& c = s.config();
    if (c.completesNeeded > 0) a.insert(a.end(), {"--completes-needed", std::to_string(c.completesNeeded)});
    if (c.marginalsNeeded > 0) a.insert(a.end(), {"--marginals-needed", std::to_string(c.marginalsNeeded)});
    if (c.certDepth >= 0) a.insert(a.end(), {"--max-cert-depth", std::to_string(c.certDepth)});
    if (const char* pass = std::getenv("PGPPASS")) {
        if (batch) a.push_back("--batch");
        a.insert(a.end(), {"--passphrase-fd", "{PASSFD}"});
        request.passphrase = pass;
    } else if (!s.interactive() && batch) {
        a.push_back("--batch");
    }
    a.insert(a.end(), extra.begin(), extra.end());
    request.argv = a;
    if (!request.stdinData) request.stdinData = std::string();
    RunResult r = Run(request);
    // Without a way to ask, gpg1 reports a bad pass phrase after MISSING_PASSPHRASE; it is a missing one.
    if (r.Has("MISSING_PASSPHRASE"))
        std::erase_if(r.status, [](const std::string& l) { return l.rfind("BAD_PASSPHRASE", 0) == 0; });
    return r;
}

RunResult Engine::Gpg1Pgp2(const std::vector<std::string>& rings,
                           const std::vector<std::string>& extra) const {
    const Engine& s = *this;
    std::vector<std::string> all = {"--pgp2"};
    all.insert(all.end(), extra.begin(), extra.end());
    // gpg1 says only in words that what it wrote is not in PGP 2.x's form: its messages in English.
    RunRequest english;
    english.englishMessages = true;
    RunResult r = s.Gpg1(rings, all, english);
    if (r.err.find("may not be usable by PGP 2.x") != std::string::npos) {
        r.status.push_back("FAILURE pgp2");
        r.err += "gpg: GnuPG 1.4 could not write this in the form PGP 2.x reads\n";
    }
    return r;
}

std::vector<Key> WithV3Keys(const Engine& s, const std::string& ring, bool secret, std::vector<Key> modern) {
    if (IsKeyboxFile(ring)) return modern;  // a keybox holds no PGP 2.x keys: not read at all
    std::string data = ReadWholeFile(ring);
    if (data.empty()) return modern;
    std::vector<RingEntry> entries = ScanKeys(data);
    size_t count = 0;
    for (const auto& e : entries) count += IsPgp2Version(e.version) && e.secret == secret;
    if (count == 0) return modern;
    if (!HaveGpg1()) {
        Say("pgp: " + NeedGpg1(std::to_string(count) + " PGP 2.x (version-3) key(s) in " + ring) +
            "; they are not listed");
        return modern;
    }
    RunRequest req;
    req.captureStdout = true;
    // Named by key ID, gpg1 finds the keys without looking at the others' signatures. (Secret keys
    // named on the command line would need their public keys in the ring, so they are all listed.)
    std::vector<std::string> extra = {"--with-colons", "--fixed-list-mode", "--with-fingerprint",
                                      secret ? "--list-secret-keys" : "--list-sigs", "--"};
    for (const auto& e : entries)
        if (IsPgp2Version(e.version) && !secret && !e.secret) extra.push_back(e.keyId);
    RunResult r = s.Gpg1({ring}, extra, req);
    std::vector<Key> listed = ParseColons(r.out, static_cast<int64_t>(std::time(nullptr)));
    if (listed.empty() && r.exitCode != 0)
        Say("pgp: the PGP 2.x keys in " + ring + " cannot be listed: " + Visible(r.LastMessage(), false));
    std::unordered_map<std::string, Key*> v3;
    for (Key& k : listed)
        if (k.fingerprint.size() == 32) {
            k.version = 3;
            v3.emplace(k.keyId, &k);
        }
    std::unordered_map<std::string, size_t> byFpr;
    for (size_t i = 0; i < modern.size(); ++i) byFpr.emplace(modern[i].fingerprint, i);
    std::vector<bool> used(modern.size(), false);
    std::vector<Key> out;
    out.reserve(modern.size() + v3.size());
    for (const auto& e : entries) {
        if (IsPgp2Version(e.version)) {
            auto it = e.secret == secret ? v3.find(e.keyId) : v3.end();
            if (it == v3.end()) continue;
            out.push_back(std::move(*it->second));
            v3.erase(it);
        } else if (auto it = byFpr.find(e.fingerprint); !e.fingerprint.empty() && it != byFpr.end()) {
            if (used[it->second]) continue;
            used[it->second] = true;
            out.push_back(std::move(modern[it->second]));
        }
    }
    for (size_t i = 0; i < modern.size(); ++i)
        if (!used[i]) out.push_back(std::move(modern[i]));
    for (Key& k : listed)
        if (v3.count(k.keyId)) out.push_back(std::move(k));
    return out;
}

namespace {

// gpg's listing of the ring, in pieces to `sink`; throws when gpg did not finish it.
void RunListing(const Engine& e, const std::string& ring, bool secret,
                const std::function<void(const char*, size_t)>& sink) {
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
    req.stdoutSink = sink;
    RunResult r = e.Gpg({ring}, extra, req);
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
}

bool SystemRings(const Environment& env) {
    return !ConfiguredRings(ReadWholeFile(kSystemGpgConf), env.gnupgHome).empty();
}

bool HoldsV3Keys(const std::string& ring) {
    if (IsKeyboxFile(ring)) return false;  // a keybox holds no PGP 2.x keys
    const std::vector<RingEntry> entries = ScanKeys(ReadWholeFile(ring));
    return std::any_of(entries.begin(), entries.end(),
                       [](const RingEntry& e) { return IsPgp2Version(e.version); });
}

}  // namespace

std::vector<Key> Engine::ListRing(const std::string& ring, bool secret) const {
    std::string problem = CheckRingFile(ring, false);
    if (!problem.empty()) throw Failure{problem};
    struct stat st {};
    if (stat(ring.c_str(), &st) == 0 && st.st_size == 0) return {};
    // Read before gpg runs and after: a keyring line that was there while gpg read it counts.
    const bool systemRingsBefore = SystemRings(env_);
    ColonStream keys(static_cast<int64_t>(std::time(nullptr)));  // parsed as it comes
    RunListing(*this, ring, secret, [&keys](const char* d, size_t n) { keys.Feed(d, n); });
    std::vector<Key> listed = keys.Finish();
    if (systemRingsBefore || SystemRings(env_)) listed = OnlyTheRingsKeys(std::move(listed), ring);
    return WithV3Keys(*this, ring, secret, std::move(listed));
}

bool Engine::StreamRing(const std::string& ring, const std::function<void(const char*, size_t)>& sink) const {
    std::string problem = CheckRingFile(ring, false);
    if (!problem.empty()) throw Failure{problem};
    struct stat st {};
    if (stat(ring.c_str(), &st) == 0 && st.st_size == 0) return true;
    if (SystemRings(env_) || HoldsV3Keys(ring)) return false;
    RunListing(*this, ring, false, sink);
    return !SystemRings(env_);
}

}  // namespace vurd::pgp
