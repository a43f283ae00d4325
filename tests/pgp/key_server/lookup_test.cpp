// The parts of the key lookup that need no gpg: reading what was asked for, the key server address,
// dirmngr's words, and what a refresh reports as changed.
#include <gtest/gtest.h>

#include "pgp/key_server/lookup.h"

namespace vurd::pgp {
namespace {

// Pins both the kind ReadQuery picks and the normalised value it hands on. Mail addresses lose the
// display name, brackets and surrounding blanks and become lower case; key IDs get upper-case
// digits behind a lower-case 0x, whether or not a prefix was typed; a fingerprint loses its spaces
// and carries no 0x. The digit count decides between the hex forms: 8 or 16 make a key ID and 40 a
// fingerprint, while 6, 9 and 32 are refused.
TEST(LookupQuery, ReadsMailKeyIdsAndFingerprints) {
    struct Case {
        const char* text;
        QueryKind kind;
        const char* value;
    } cases[] = {
        {"alice@example.org", QueryKind::kMail, "alice@example.org"},
        {"  Alice <ALICE@Example.ORG> ", QueryKind::kMail, "alice@example.org"},
        {"0x68a3369d", QueryKind::kKeyId, "0x68A3369D"},
        {"0X98C771E768A3369D", QueryKind::kKeyId, "0x98C771E768A3369D"},
        {"68A3369D", QueryKind::kKeyId, "0x68A3369D"},
        {"513B 16BD 8147 64E3 2A7C  05A0 98C7 71E7 68A3 369D", QueryKind::kFingerprint,
         "513B16BD814764E32A7C05A098C771E768A3369D"},
        {"0xABCDEF", QueryKind::kInvalid, ""},  // PGP's six digits: too short for a server
        {"0123456789ABCDEF0123456789ABCDEF", QueryKind::kInvalid, ""},  // a PGP 2.x fingerprint
        {"0x123456789", QueryKind::kInvalid, ""},
        {"Alice", QueryKind::kInvalid, ""},
        {"a@@b.org", QueryKind::kInvalid, ""},
        {"@example.org", QueryKind::kInvalid, ""},
        {"alice@localhost", QueryKind::kInvalid, ""},
        {"a@b.org\r\n", QueryKind::kMail, "a@b.org"},  // trailing line end of a pasted address
        {"a\x1b@b.org", QueryKind::kInvalid, ""},
        {"", QueryKind::kInvalid, ""},
    };
    for (const Case& c : cases) {
        Query q = ReadQuery(c.text);
        EXPECT_EQ(q.kind, c.kind) << c.text;
        // Invalid rows expect an empty value, so a refused query must not leave a half-parsed one
        // behind.
        EXPECT_EQ(q.value, c.value) << c.text;
        // Checks both directions at once: a refused query has to give a reason, and an accepted
        // one must leave why empty.
        EXPECT_EQ(q.kind == QueryKind::kInvalid, !q.why.empty()) << c.text;
    }
}

// CheckKeyServer answers with an empty string for a usable address and with some text otherwise.
// The scheme is matched without regard to case, and a bracketed IPv6 host with a port has to pass.
TEST(LookupQuery, KeyServerAddresses) {
    for (const char* good :
         {"hkps://keys.openpgp.org", "hkp://127.0.0.1:11371", "HKP://[::1]:8080", "ldap://x"})
        EXPECT_EQ(CheckKeyServer(good), "") << good;
    for (const char* bad :
         {"keys.openpgp.org", "ftp://x", "hkp://", "hkp://a b", "hkp://a\x1b", "file:///etc"})
        EXPECT_NE(CheckKeyServer(bad), "") << bad;
}

TEST(LookupQuery, MailAddressMustBeOneOfTheUserIds) {
    Key k;
    k.userIds = {"Alice <alice@example.org.evil>", "alice@example.net", "Bob <BOB@example.org>"};
    EXPECT_FALSE(NamesAddress(k, "alice@example.org"));
    EXPECT_TRUE(NamesAddress(k, "alice@example.net"));
    EXPECT_TRUE(NamesAddress(k, "bob@example.org"));
    EXPECT_FALSE(NamesAddress(Key{}, "bob@example.org"));
}

// Of the four log lines, the socket notice and the certificate loading error are dropped. The two
// that remain swap date, time and process number for a plain "dirmngr: " prefix, and the escape
// byte turns into "?" so that it can't drive a terminal.
TEST(LookupDirmngr, LinesWithoutNoiseAndControls) {
    std::string log =
        "2026-12-25 23:19:20 dirmngr[7093] listening on socket '/tmp/x/S.dirmngr'\n"
        "2026-12-25 23:19:20 dirmngr[7094.0] error loading certificate '/etc/ssl/certs/ca.crt': Certificate "
        "expired\n"
        "2026-12-25 23:19:20 dirmngr[7094.6] error accessing 'http://127.0.0.1:1/pks/lookup?x': http status "
        "404\n"
        "2026-12-25 23:19:20 dirmngr[7094.6] command 'KS_GET' failed: \x1b[2JNo data\n";
    std::vector<std::string> lines = DirmngrLines(log);
    // Has to be an ASSERT: with fewer than two lines, the indexing below would read past the end.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "dirmngr: error accessing 'http://127.0.0.1:1/pks/lookup?x': http status 404");
    EXPECT_EQ(lines[1], "dirmngr: command 'KS_GET' failed: ?[2JNo data");
}

TEST(LookupDirmngr, ProblemsAreNamed) {
    // Ends in a newline so that rows can join several calls into one log.
    auto line = [](const std::string& text) { return "2026-12-25 23:19:20 dirmngr[1.6] " + text + "\n"; };
    using Status = std::vector<std::string>;
    // gpg's FAILURE code: source 10 (GnuPG's dirmngr) in the high bits, the gpg-error code below.
    auto failure = [](long code) {
        // For code 58 this gives 167772160 + 58, so the line reads "FAILURE recv-keys 167772218".
        // The rows that set bit 15 carry a system error number below it.
        return Status{"FAILURE recv-keys " + std::to_string((10L << 24) | code)};
    };
    // The log outranks the failure code where it says more: code 58 comes with both a 404 and a
    // 500, yet these give different troubles, and a failed TLS handshake wins over code 186, which
    // alone means no network. With a 404 and a 503 together the server error wins, since the key
    // may still exist on the server that failed.
    struct Case {
        std::string log;
        Status status;
        FetchTrouble trouble;
        const char* code;
    } cases[] = {
        {line("error accessing 'http://h/pks': http status 404"), failure(58), FetchTrouble::kNoSuchKey,
         "keyserver-no-key"},
        {line("error accessing 'http://h/pks': http status 500"), failure(58), FetchTrouble::kServerError,
         "keyserver-error"},
        {line("error accessing 'http://h/pks': http status 404") +
             line("error accessing 'x': http status 503"),
         {},
         FetchTrouble::kServerError,
         "keyserver-error"},
        {line("can't connect to '127.0.0.1': Connection refused"), failure(186), FetchTrouble::kNoNetwork,
         "keyserver-unreachable"},
        {line("error reading HTTP response for 'http://h': End of file"),
         {},
         FetchTrouble::kNoNetwork,
         "keyserver-unreachable"},
        {line("TLS handshake failed: The TLS connection was non-properly terminated."), failure(186),
         FetchTrouble::kTlsError, "keyserver-tls"},
        // The mail domain's directory could not be reached: that alone says nothing about the server.
        {line("command 'WKD_GET' failed: Network is unreachable") +
             line("error accessing 'x': http status 404"),
         {},
         FetchTrouble::kNoSuchKey,
         "keyserver-no-key"},
        // Codes alone, whatever language gpg's own words are in.
        {"", failure(186), FetchTrouble::kNoNetwork, "keyserver-unreachable"},
        {"", failure((1 << 15) | 25), FetchTrouble::kNoNetwork, "keyserver-unreachable"},  // ECONNREFUSED
        {"", failure((1 << 15) | 42), FetchTrouble::kNoNetwork, "keyserver-unreachable"},  // EHOSTUNREACH
        {"", failure(48), FetchTrouble::kNoNetwork, "keyserver-unreachable"},              // Network error
        {"", failure(62), FetchTrouble::kTimeout, "keyserver-timeout"},                    // Timeout
        {"", failure((1 << 15) | 132), FetchTrouble::kTimeout, "keyserver-timeout"},       // ETIMEDOUT
        {"", failure(36), FetchTrouble::kTlsError, "keyserver-tls"},                       // Bad certificate
        {"", failure(219), FetchTrouble::kServerError, "keyserver-error"},                 // Server failed
        {"", {"IMPORT_RES 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}, FetchTrouble::kNoSuchKey, "keyserver-no-key"},
    };
    for (const Case& c : cases) {
        FetchProblem p = ProblemOf(c.log, c.status);
        // Some rows have no status lines, so the first one is printed only if it exists.
        EXPECT_EQ(p.trouble, c.trouble) << c.log << (c.status.empty() ? "" : c.status[0]);
        EXPECT_EQ(FailureCodeFor(p.trouble), c.code) << c.log;
    }
    // NODATA and complete silence get different wording in detail. Only a fragment is searched
    // for, so the text around it may change.
    EXPECT_NE(ProblemOf("", {"NODATA 1"}).detail.find("no usable key"), std::string::npos);
    EXPECT_NE(ProblemOf("", {}).detail.find("nothing was found"), std::string::npos);
}

TEST(LookupRefresh, ChangesBetweenTwoStates) {
    // The seventh field of the pub record, the expiry, is empty here, which is later reported as
    // "never".
    const std::string before =
        "pub:-:255:22:98C771E768A3369D:1798240695:::-:::scSC::::::23::0:\n"
        "fpr:::::::::513B16BD814764E32A7C05A098C771E768A3369D:\n"
        "uid:-::::1798240695::X::Alice <alice@example.org>::::::::::0:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:13x::::::\n"
        "sub:-:255:18:AAAA:1798240695::::::e::::::23:\n"
        "fpr:::::::::1111111111111111111111111111111111111111:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:18x::::::\n";
    // Adds a revocation, an expiry of 1893456000 (2030-01-01 UTC), a signature by Erin, a second
    // user ID and a second subkey. The three new signatures are Erin's and the self-signatures on
    // the new user ID and subkey. Those two repeat existing sig lines exactly, so comparing sets
    // of raw lines would find just one.
    const std::string after =
        "pub:r:255:22:98C771E768A3369D:1798240695:1893456000::-:::scSC::::::23::0:\n"
        "fpr:::::::::513B16BD814764E32A7C05A098C771E768A3369D:\n"
        "rev:::22:98C771E768A3369D:1798300000::::Alice:20x::::::\n"
        "uid:-::::1798240695::X::Alice <alice@example.org>::::::::::0:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:13x::::::\n"
        "sig:::22:0123456789ABCDEF:1798240695::::Erin:10x::::::\n"
        "uid:-::::1798240695::Y::Alice <alice@example.net>::::::::::0:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:13x::::::\n"
        "sub:-:255:18:AAAA:1798240695::::::e::::::23:\n"
        "fpr:::::::::1111111111111111111111111111111111111111:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:18x::::::\n"
        "sub:-:255:18:BBBB:1798240695::::::e::::::23:\n"
        "fpr:::::::::2222222222222222222222222222222222222222:\n"
        "sig:::22:98C771E768A3369D:1798240695::::Alice:18x::::::\n";
    auto b = KeyStates(before);
    auto a = KeyStates(after);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    // The fpr records after each sub must not overwrite the primary key's fingerprint.
    EXPECT_EQ(a[0].fingerprint, "513B16BD814764E32A7C05A098C771E768A3369D");
    EXPECT_EQ(a[0].subkeys.size(), 2u);
    // The key's revocation is told as "revoked", not counted among the signatures.
    std::vector<std::string> expected = {"revoked", "3 new signatures", "1 new subkey", "1 new user ID",
                                         "expires 2030/01/01 (was never)"};
    // Vectors compare in order, so the sequence of the messages is pinned as well as their text.
    EXPECT_EQ(Changes(b[0], a[0]), expected);
    EXPECT_TRUE(Changes(a[0], a[0]).empty());
    std::vector<std::string> words = {"revoked", "signatures=3", "subkeys=1", "userids=1",
                                      "expiry=2030-01-01"};
    EXPECT_EQ(ChangeWords(b[0], a[0]), words);
    // Going backwards, only the expiry is reported: signatures, subkeys and user IDs that
    // disappear, or a revocation that is no longer there, yield no word.
    EXPECT_EQ(ChangeWords(a[0], b[0]), std::vector<std::string>{"expiry=never"});
    EXPECT_TRUE(ChangeWords(a[0], a[0]).empty());
}

}  // namespace
}  // namespace vurd::pgp
