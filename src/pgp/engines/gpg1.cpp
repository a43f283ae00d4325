/*
 * Finds version-3 keys in packet rings and keeps them intact while gpg rewrites such a ring. The
 * caller constructs a guard, runs gpg on its rings(), then calls MergeBack; without that call the
 * destructor discards gpg's changes along with the copies. The counting and ID scans read the ring
 * files directly and do not run gpg1.
 */
#include "pgp/engines/gpg1.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "pgp/base/env.h"
#include "pgp/base/files.h"
#include "pgp/base/messages.h"
#include "pgp/base/pending_output.h"
#include "pgp/engines/rings.h"
#include "pgp/packets/key_blocks.h"
#include "pgp/packets/packet.h"
#include "pgp/packets/ring_file.h"

namespace vurd::pgp {

bool HaveGpg1() {
    // Looked up once per process, so a gpg1 installed or removed later is not noticed until the
    // next start.
    static const bool found = !ProgramOnPath("gpg1").empty();
    return found;
}

std::string NeedGpg1(const std::string& what) {
    return what + " needs GnuPG 1.4 (gpg1), which is not installed: install the package gnupg1";
}

std::string Trust1DbFor(const std::string& ring) {
    return TrustDbFor(ring) + "1";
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
        // mkstemp writes the final name over the six X's, so it needs a writable, NUL-terminated
        // buffer.
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());  // mode 0600
        // Where no file can be made beside the ring, gpg cannot rewrite it either: it gets the ring.
        if (fd < 0) continue;
        close(fd);
        // `before` holds the bytes gpg starts from; MergeBack compares both the copy and the ring
        // with it.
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
        // Identical bytes mean gpg changed nothing, so the ring is left untouched.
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
        // The mask drops the file type bits from st_mode: 0100644 becomes 0644.
        if (stat(c.ring.c_str(), &st) == 0) chmod(out.temp().c_str(), st.st_mode & 07777);
        out.Commit();
    }
}

size_t CountV3Keys(const std::string& ring, bool secret) {
    std::string d = ReadWholeFile(ring);
    if (IsKeybox(d)) return 0;
    size_t n = 0;
    // The bool adds 1 or 0, so only version-3 entries of the requested kind count.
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

std::string SignerKeyId(const RunResult& r, const std::string& fingerprint) {
    // 32 hex digits are a 16-byte MD5 fingerprint of a version-3 key. Its key ID comes from the
    // RSA modulus, so it cannot be cut from the fingerprint.
    if (fingerprint.size() != 32) return fingerprint;
    // The key ID is the first word after the keyword: "GOODSIG 0123456789ABCDEF Ann" gives
    // "0123456789ABCDEF".
    for (const char* word : {"GOODSIG", "EXPSIG", "EXPKEYSIG", "REVKEYSIG", "BADSIG"})
        if (auto rest = r.Find(word)) return rest->substr(0, rest->find(' '));
    return fingerprint;
}

}  // namespace vurd::pgp
