// Finding keys on a key server (or in a mail domain's Web Key Directory) and refreshing keys from it,
// through GnuPG's dirmngr. Everything is fetched into a temporary GnuPG home first and shown; what the
// user takes is handed to the key-add path (-ka) as a key file, so its checks and questions apply.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/session/session.h"

namespace vurd::pgp {

// Sends the key with this fingerprint, from a key file's bytes, to the key server through a home of
// its own as a look-up's (the same time limit, its helpers ended however pgp ends); a failure names
// the server and says `what` ("the new key was not sent").
void SendKey(const Session& s, const std::string& server, const std::string& keyData,
             const std::string& fingerprint, const std::string& what);

// -kf MAIL|0xKEYID|FINGERPRINT [RING]
int KeyLookUp(Session& s);
// -ku [0xKEYID...] [RING]: the named keys, or every key of the ring.
int KeyRefresh(Session& s);

inline constexpr const char* kDefaultKeyServer = "hkps://keys.openpgp.org";
// Seconds without progress from the key server after which a lookup or refresh gives up.
inline constexpr int kDefaultKeyTimeout = 30;

enum class QueryKind { kMail, kKeyId, kFingerprint, kInvalid };
struct Query {
    QueryKind kind = QueryKind::kInvalid;
    std::string value;  // the address in lower case, "0x" + upper-case hex, or 40 hex digits
    std::string why;    // Invalid: what is wrong with it
};
// What the user asked for: "alice@example.org" or "Alice <alice@example.org>", "0x" + 8 or 16 hex
// digits, a fingerprint of 40 hex digits (blanks allowed, as PGP groups it).
Query ReadQuery(const std::string& text);

// The key server: +keyserver=URL, else config.txt's keyserver line, else the default.
std::string KeyServerOf(const Session& s);
// "" when dirmngr can be given the URL; else why not.
std::string CheckKeyServer(const std::string& url);

// True when one of the key's user IDs holds exactly this mail address (any case).
bool NamesAddress(const Key& k, const std::string& mail);

// dirmngr's log lines worth showing, without time stamps and made visible.
std::vector<std::string> DirmngrLines(const std::string& log);

enum class FetchTrouble { kNone, kNoNetwork, kNoSuchKey, kServerError, kTlsError, kTimeout };
struct FetchProblem {
    FetchTrouble trouble = FetchTrouble::kNone;
    std::string detail;  // dirmngr's or gpg's words
};
// Why a fetch brought nothing (or broke off), from dirmngr's log (written untranslated) and gpg's
// status lines (FAILURE with a gpg-error code); never from gpg's words, which are the user's language.
FetchProblem ProblemOf(const std::string& dirmngrLog, const std::vector<std::string>& gpgStatus);
// The report channel's code of a failure: keyserver-no-key, -unreachable, -tls, -timeout, -error.
std::string FailureCodeFor(FetchTrouble t);
// The message for a problem, naming the server.
std::string ProblemText(const FetchProblem& p, const std::string& server, const std::string& what);

// What refreshing compares: a key's state in a colon listing with signatures.
struct KeyState {
    std::string fingerprint;
    bool revoked = false;
    int64_t expires = 0;
    size_t signatures = 0;
    std::vector<std::string> subkeys;  // fingerprints
    std::vector<std::string> userIds;
};
std::vector<KeyState> KeyStates(const std::string& colons);
// "revoked", "2 new signatures", "1 new subkey", "expires 2030/01/01 (was never)", ...; empty: unchanged.
std::vector<std::string> Changes(const KeyState& before, const KeyState& after);
// The same for the report channel: "revoked", "signatures=N", "subkeys=N", "userids=N",
// "expiry=YYYY-MM-DD" or "expiry=never".
std::vector<std::string> ChangeWords(const KeyState& before, const KeyState& after);

}  // namespace vurd::pgp
