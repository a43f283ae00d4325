#include "pgp/engines/gpg1.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_map>

#include "pgp/base/env.h"
#include "pgp/base/files.h"
#include "pgp/base/messages.h"
#include "pgp/base/pending_output.h"
#include "pgp/base/visible.h"
#include "pgp/engines/rings.h"
#include "pgp/packets/key_blocks.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"

namespace vurd::pgp {

bool HaveGpg1() {
    static const bool found = !ProgramOnPath("gpg1").empty();
    return found;
}

std::string NeedGpg1(const std::string& what) {
    return what + " needs GnuPG 1.4 (gpg1), which is not installed: install the package gnupg1";
}

std::string Trust1DbFor(const std::string& ring) {
    return TrustDbFor(ring) + "1";
}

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

V3RingGuard::V3RingGuard(const std::vector<std::string>& rings) : given_(rings) {
    for (auto& r : given_) {
        if (IsKeyboxFile(r)) continue;
        std::string data = ReadWholeFile(r);
        if (data.empty() || IsKeybox(data)) continue;
        bool any = false;
        for (const auto& e : ScanKeys(data)) any = any || IsPgp2Version(e.version);
        if (!any) continue;
        std::string tmpl = Absolute(r) + ".gpg-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());  // mode 0600
        // Where no file can be made beside the ring, gpg cannot rewrite it either: it gets the ring.
        if (fd < 0) continue;
        close(fd);
        copies_.push_back(Copy{r, name.data(), data});
        std::ofstream f(copies_.back().copy, std::ios::binary | std::ios::trunc);
        f << data;
        if (!f.flush()) throw Failure{"cannot write beside " + r};
        r = copies_.back().copy;
    }
}

V3RingGuard::~V3RingGuard() {
    for (const auto& c : copies_)
        for (const char* tail : {"", "~", ".lock"}) unlink((c.copy + tail).c_str());
}

void V3RingGuard::MergeBack() {
    for (const auto& c : copies_) {
        std::string after = ReadWholeFile(c.copy);
        if (after == c.before) continue;
        std::string now = ReadWholeFile(c.ring);
        if (now != c.before)
            continue;  // changed meanwhile by someone else: gpg's change is not forced over it
        PendingOutput out(c.ring);
        {
            std::ofstream f(out.temp(), std::ios::binary | std::ios::trunc);
            f << MergeAroundV3(c.before, after);
            if (!f.flush()) throw Failure{"cannot write " + c.ring};
        }
        struct stat st {};
        if (stat(c.ring.c_str(), &st) == 0) chmod(out.temp().c_str(), st.st_mode & 07777);
        out.Commit();
    }
}

size_t CountV3Keys(const std::string& ring, bool secret) {
    std::string d = ReadWholeFile(ring);
    if (IsKeybox(d)) return 0;
    size_t n = 0;
    for (const auto& e : ScanKeys(d)) n += IsPgp2Version(e.version) && e.secret == secret;
    return n;
}

// The version-3 key IDs (public and secret) in the rings.
std::set<std::string> V3Ids(const std::vector<std::string>& rings) {
    std::set<std::string> ids;
    for (const auto& r : rings) {
        std::string d = ReadWholeFile(r);
        if (IsKeybox(d)) continue;
        for (const auto& e : ScanKeys(d))
            if (IsPgp2Version(e.version)) ids.insert(e.keyId);
    }
    return ids;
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

std::string SignerKeyId(const RunResult& r, const std::string& fingerprint) {
    if (fingerprint.size() != 32) return fingerprint;
    for (const char* word : {"GOODSIG", "EXPSIG", "EXPKEYSIG", "REVKEYSIG", "BADSIG"})
        if (auto rest = r.Find(word)) return rest->substr(0, rest->find(' '));
    return fingerprint;
}

}  // namespace vurd::pgp
