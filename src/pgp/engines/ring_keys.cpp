#include "pgp/engines/ring_keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "pgp/base/files.h"
#include "pgp/base/messages.h"
#include "pgp/engines/rings.h"
#include "pgp/engines/status_codes.h"

namespace vurd::pgp {

namespace {

// More keys than this are taken from the whole ring's listing: gpg's command line has room for some
// tens of thousands of fingerprints only, and for that many the whole listing costs little more.
constexpr size_t kMostNamed = 1000;

bool IsV4Fingerprint(const std::string& f) {
    return f.size() == 40 && f.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}
bool SystemAddsRings(const Engine& e) {
    return !ConfiguredRings(ReadWholeFile(kSystemGpgConf), e.env().gnupgHome).empty();
}
std::vector<Key> OnlyThese(std::vector<Key> keys, const std::set<std::string>& fprs) {
    std::erase_if(keys, [&](const Key& k) { return !fprs.count(k.fingerprint); });
    return keys;
}
// gpg lists nothing for a fingerprint it does not find; when it found none of them it says so with
// "ERROR keylist.getkey" and No public key, and an exit status of 2. That is no trouble with the ring.
bool OnlyKeysMissing(const RunResult& r) {
    std::vector<unsigned> codes = ErrorCodes(r);
    return r.exitCode > 0 && !codes.empty() &&
           std::all_of(codes.begin(), codes.end(), [](unsigned c) { return c == gpg_error::kNoPublicKey; });
}
// A listing gpg did not finish, in the words ListRing uses.
Failure UnfinishedListing(const RunResult& r, const std::string& ring) {
    std::string trouble = RingTrouble(r);
    bool damaged = r.err.find("keydb_search") != std::string::npos;
    return Failure{"cannot list key ring " + ring + ": " + (trouble.empty() ? r.LastMessage() : trouble) +
                       (damaged ? " (the ring is damaged; its keys are not listed)" : ""),
                   damaged ? "damaged-ring" : ""};
}

}  // namespace

std::vector<Key> ListRingKeys(const Engine& e, const std::string& ring,
                              const std::vector<std::string>& fprs) {
    if (std::string problem = CheckRingFile(ring, false); !problem.empty()) throw Failure{problem};
    struct stat st {};
    if (fprs.empty() || (stat(ring.c_str(), &st) == 0 && st.st_size == 0)) return {};
    const std::set<std::string> wanted(fprs.begin(), fprs.end());
    if (wanted.size() > kMostNamed || !std::all_of(fprs.begin(), fprs.end(), IsV4Fingerprint) ||
        SystemAddsRings(e))
        return OnlyThese(e.ListRing(ring, false), wanted);
    RunRequest req;
    req.captureStdout = true;
    req.englishMessages = true;  // as ListRing: a damaged ring gpg names only in words
    std::vector<std::string> extra = {"--no-options",
                                      "--with-colons",
                                      "--fixed-list-mode",
                                      "--with-fingerprint",
                                      "--fast-list-mode",
                                      "--list-sigs",
                                      "--"};
    extra.insert(extra.end(), wanted.begin(), wanted.end());
    ColonStream keys(static_cast<int64_t>(std::time(nullptr)));
    req.stdoutSink = [&keys](const char* d, size_t n) { keys.Feed(d, n); };
    RunResult r = e.Gpg({ring}, extra, req);
    bool unfinished = r.exitCode != 0 || r.Has("ERROR") || r.Has("FAILURE");
    if (r.err.find("keydb_search") != std::string::npos || (unfinished && !OnlyKeysMissing(r)))
        throw UnfinishedListing(r, ring);
    if (SystemAddsRings(e)) return OnlyThese(e.ListRing(ring, false), wanted);  // added while gpg ran
    return OnlyThese(keys.Finish(), wanted);
}

}  // namespace vurd::pgp
