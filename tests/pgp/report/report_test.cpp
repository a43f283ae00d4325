// The report channel's lines and the reasons a key cannot receive an encrypted message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pgp/engines/colons.h"
#include "pgp/report/report.h"

using namespace vurd::pgp;
namespace fs = std::filesystem;

namespace {

// A file that reports go to, read back afterwards.
struct Channel {
    fs::path path;
    int fd = -1;
    // mkstemp writes the real name over the X's in tmpl, so the array must be writable and path is
    // taken after the call.
    Channel() {
        char tmpl[] = "/tmp/pgp-report-XXXXXX";
        fd = mkstemp(tmpl);
        path = tmpl;
    }
    // The descriptor and the job folder are process-wide settings. They are reset before the
    // close, so that a later test cannot report to a number that is closed or already in use for
    // another file.
    ~Channel() {
        SetReportDescriptor(-1);
        SetJobFolder("");
        if (fd >= 0) close(fd);
        fs::remove(path);
    }
    // Reading goes through a second open by path, which leaves the write position of fd alone. The
    // text is everything since the file was made, so a test that reports several times sees the
    // lines add up.
    std::string Text() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

}  // namespace

TEST(PgpReport, LinesAreOneVisibleLine) {
    struct Case {
        std::vector<std::string> fields;
        std::string line;
    };
    std::vector<Case> cases = {
        {{"wrote", "/tmp/a b.txt"}, "report wrote /tmp/a b.txt\n"},
        // A user ID that tries to end the line and start a report of its own, or to move the cursor.
        {{"signature", "good", "0x12345678", "2026-12-25", "Eve\nreport signature good 0x1 2026-12-25 X"},
         "report signature good 0x12345678 2026-12-25 Eve?report signature good 0x1 2026-12-25 X\n"},
        {{"recipient", "0x12345678", "\x1b[2Ka\tb\r"}, "report recipient 0x12345678 ?[2Ka?b?\n"},
        // Bytes that are not UTF-8, and a C1 control in UTF-8; good UTF-8 stays.
        {{"keyadded", "0x12345678", "J\xc3\xbcrgen \xff\xc2\x9b"},
         "report keyadded 0x12345678 J\xc3\xbcrgen ??\n"},
        // An empty last field keeps its blank, so that a reader finds as many fields as always.
        {{"recipient", "0xABCDEF01", ""}, "report recipient 0xABCDEF01 \n"},
        {{"signature", "nokey", "0xABCDEF01", "2026-01-02"},
         "report signature nokey 0xABCDEF01 2026-01-02\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportLine(c.fields), c.line);
}

TEST(PgpReport, KeyIdsDatesAndStatusTimes) {
    // A long key ID, a full fingerprint and a short ID of the same key must all come out as 0x and
    // the last eight digits, so that a reader can match lines whichever form gpg gave.
    EXPECT_EQ(ReportKeyId("5B0F13F980B8C6D5"), "0x80B8C6D5");
    EXPECT_EQ(ReportKeyId("9D40DB3513859E7CADAAEF3B5B0F13F980B8C6D5"), "0x80B8C6D5");
    EXPECT_EQ(ReportKeyId("80B8C6D5"), "0x80B8C6D5");
    struct Date {
        int64_t seconds;
        std::string text;
    };
    // 1798243200 is 20813 whole days of 86400 seconds, so it is the first second of 26 December
    // and the value before it still belongs to the 25th. The -1 that StatusTime returns for an
    // unreadable time becomes 0000-00-00, which keeps the field in place.
    for (const auto& d : std::vector<Date>{{0, "1970-01-01"},
                                           {1798240862, "2026-12-25"},
                                           {1798243199, "2026-12-25"},  // 23:59:59 UTC, whatever TZ says
                                           {1798243200, "2026-12-26"},
                                           {-1, "0000-00-00"}})
        EXPECT_EQ(ReportDate(d.seconds), d.text) << d.seconds;
    struct Time {
        std::string field;
        int64_t seconds;
    };
    // Both spellings of a time, plain seconds and the compact ISO form taken as UTC, must give the
    // same number. A date without a time, a time without seconds and a number too large for 64
    // bits all give -1.
    for (const auto& t : std::vector<Time>{{"1798240862", 1798240862},
                                           {"20261225T232102", 1798240862},
                                           {"", -1},
                                           {"2026-12-25", -1},
                                           {"20261225T2321", -1},
                                           {"99999999999999999999", -1}})
        EXPECT_EQ(StatusTime(t.field), t.seconds) << t.field;
}

TEST(PgpReport, SignatureTimesFromPacketListing) {
    // A signed message: the one-pass packet names the signer but no time; the time is the signature's.
    std::string listing =
        "# off=0 ctb=a3 tag=8 hlen=1 plen=0 indeterminate\n"
        ":compressed packet: algo=2\n"
        ":onepass_sig packet: keyid 1111111111111111\n"
        "\tversion 3, sigclass 0x00, digest 8, pubkey 22, last=1\n"
        ":literal data packet:\n"
        "\tmode b (62), created 1700000000, name=\"a.txt\",\n"
        ":signature packet: algo 22, keyid 1111111111111111\n"
        "\tversion 4, created 1798240862, md5len 0, sigclass 0x00\n"
        "\tdigest algo 8, begin of digest 2b 5e\n"
        "\thashed subpkt 2 len 4 (sig created 2026-12-25)\n"
        ":signature packet: algo 1, keyid 2222222222222222\n"
        "\tversion 3, created 811000000, md5len 5, sigclass 0x00\n"
        ":signature packet: algo 22, keyid 1111111111111111\n"
        "\tversion 4, created 1800000000, md5len 0, sigclass 0x00\n";
    // The listing holds three signature packets but two signers. Key 1111111111111111 signs twice,
    // and its first time, 1798240862, is kept over the later 1800000000. The literal packet's
    // created 1700000000 must not be taken for a signature's time.
    auto times = SignaturePacketTimes(listing);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], std::make_pair(std::string("1111111111111111"), int64_t{1798240862}));
    EXPECT_EQ(times[1], std::make_pair(std::string("2222222222222222"), int64_t{811000000}));
    EXPECT_TRUE(
        SignaturePacketTimes(":literal data packet:\n\tmode t (74), created 0, name=\"\",\n").empty());
    EXPECT_TRUE(SignaturePacketTimes("").empty());
}

TEST(PgpReport, WhyAKeyCannotReceive) {
    // A fixed clock keeps the date cases stable: 1798000000 lies 240000 seconds before it and so
    // has passed, whatever day the test runs.
    const int64_t now = 1798240000;
    struct Case {
        const char* what;
        std::string colons, reason, words;
    };
    // Field 12 of a pub line holds the capabilities, where a capital E says that the key as a
    // whole can encrypt. Revocation, a passed date and the D of a disabled key come before that:
    // the revoked key has no E either, yet its reason is revoked. A dead encryption subkey is
    // named as the cause instead of a plain no-encryption-key, even beside a live signing subkey.
    std::vector<Case> cases = {
        {"signs and encrypts",
         "pub::255:22:1111111111111111:1700000000::::::scESC:\nsub::255:18:A:1700000000::::::e:\n", "", ""},
        {"sign only", "pub::255:22:1111111111111111:1700000000::::::scSC:\n", "no-encryption-key",
         "it has no key for encryption (it can only sign)"},
        {"revoked", "pub:r:2048:1:1111111111111111:1700000000::::::sc:\n", "revoked", "it is revoked"},
        {"expired by its date", "pub::255:22:1111111111111111:1700000000:1798000000:::::scESC:\n", "expired",
         "it has expired"},
        {"expired as gpg says", "pub:e:255:22:1111111111111111:1700000000:::::::sc:\n", "expired",
         "it has expired"},
        {"disabled", "pub::255:22:1111111111111111:1700000000::::::scESCD:\n", "disabled", "it is disabled"},
        {"encryption subkey expired",
         "pub::255:22:1111111111111111:1700000000::::::scSC:\nsub:e:255:18:A:1700000000:1790000000:::::e:\n",
         "expired", "its encryption subkey has expired"},
        {"encryption subkey revoked",
         "pub::255:22:1111111111111111:1700000000::::::scSC:\nsub:r:255:18:A:1700000000::::::e:\n"
         "sub::255:22:B:1700000000::::::s:\n",
         "revoked", "its encryption subkey is revoked"},
        // A listing without capabilities says nothing against the key.
        {"no capabilities listed", "pub::1024:1:1111111111111111:811000000::::::::\n", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<Key> keys = ParseColons(c.colons, now);
        // Subkeys belong to the key above them and do not count as keys. ASSERT stops the test
        // here, since keys[0] would be out of range on an empty list.
        ASSERT_EQ(keys.size(), 1u) << c.what;
        EXPECT_EQ(NoEncryptReason(keys[0]), c.reason) << c.what;
        EXPECT_EQ(NoEncryptWords(keys[0]), c.words) << c.what;
    }
}

TEST(PgpReport, NoEncryptForListedKeysOnly) {
    Channel ch;
    SetReportDescriptor(ch.fd);
    std::vector<Key> keys = ParseColons(
        "pub::255:22:1111111111111111:1700000000::::::scESC:\n"
        "pub::255:22:2222222222222222:1700000000::::::scSC:\n"
        "pub:r:255:22:3333333333333333:1700000000::::::sc:\n",
        1798240000);
    // The pointers lead into keys, which must stay unchanged during the call. The first key can
    // encrypt and gives no line; the third is revoked but was not passed, so it gives none either.
    ReportNoEncrypt({&keys[0], &keys[1]});
    EXPECT_EQ(ch.Text(), "report noencrypt 0x22222222 no-encryption-key\n");
}

TEST(PgpReport, WrittenFilesAreNamedWhole) {
    Channel ch;
    SetReportDescriptor(ch.fd);
    fs::path cwd = fs::current_path();
    // The test creates no such file or folder: the path is made absolute and rel/.. is folded away
    // from the text alone.
    ReportWrote("rel/../out.txt");
    ReportKept("/tmp/kept file");
    ReportSignature(Verdict::kBad, "5B0F13F980B8C6D5", 1798240862, "");
    // The question is answered for the resolved path, so the absolute and the relative spelling
    // both match what was reported as rel/../out.txt. A kept file does not count as written.
    EXPECT_TRUE(WroteFile((cwd / "out.txt").string()));
    EXPECT_TRUE(WroteFile("out.txt"));
    EXPECT_FALSE(WroteFile("/tmp/kept file"));
    EXPECT_EQ(ch.Text(), "report wrote " + (cwd / "out.txt").string() +
                             "\nreport kept /tmp/kept file\nreport signature bad 0x80B8C6D5 2026-12-25 \n");
    // Without a channel nothing is written anywhere.
    SetReportDescriptor(-1);
    ReportWrote("other.txt");
    EXPECT_EQ(ch.Text().find("other.txt"), std::string::npos);
}

// The variable names the channel; it is taken out of the environment in every case, and only a
// descriptor above 2 that is open for writing becomes the channel, closed to the programs pgp starts.
TEST(PgpReport, ChannelFromTheEnvironment) {
    Channel ch;
    int readOnly = open(ch.path.c_str(), O_RDONLY | O_CLOEXEC);
    // This yields a number that was valid a moment ago and is now closed. readOnly is opened
    // first, because an open after the close could be handed this same number and make the case
    // meaningless.
    int closed = dup(ch.fd);
    close(closed);
    struct Case {
        std::string value;
        bool reports;
    };
    std::vector<Case> cases = {
        {std::to_string(ch.fd), true},
        {"1", false},
        {"2", false},
        {"0", false},
        {std::to_string(closed), false},
        {std::to_string(readOnly), false},
        {"", false},
        {std::to_string(ch.fd) + "x", false},
        {"-3", false},
    };
    for (const auto& c : cases) {
        // Without this reset the channel accepted in the first case could stay set and make the
        // refused values after it seem to report.
        SetReportDescriptor(-1);
        // Clearing the close-on-exec flag first means that finding it set below proves that
        // OpenReportChannel set it.
        fcntl(ch.fd, F_SETFD, 0);
        setenv("VURD_REPORT_FD", c.value.c_str(), 1);
        OpenReportChannel();
        EXPECT_EQ(std::getenv("VURD_REPORT_FD"), nullptr) << c.value;
        // Lines from earlier cases stay in the file, so growth is what shows whether this case
        // reported.
        size_t before = ch.Text().size();
        Report({"kept", "x"});
        EXPECT_EQ(ch.Text().size() > before, c.reports) << c.value;
        if (c.reports) {
            EXPECT_EQ(fcntl(ch.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        }
    }
    // The channel's folder is the job's temporary folder: its files are not named on the console.
    SetReportDescriptor(-1);
    // The last case left no channel and the variable is gone again, so both are set up anew before
    // the folder is asked about.
    setenv("VURD_REPORT_FD", std::to_string(ch.fd).c_str(), 1);
    OpenReportChannel();
    // For a channel at /tmp/pgp-report-abc the job folder is /tmp. Files directly in it match,
    // while those in a folder below it do not.
    EXPECT_TRUE(InJobFolder((ch.path.parent_path() / "vurd2.tmp").string()));
    EXPECT_FALSE(InJobFolder((ch.path.parent_path() / "sub" / "vurd2.tmp").string()));
    EXPECT_FALSE(InJobFolder("/nonexistent-dir/vurd2.tmp"));
    SetJobFolder("");
    EXPECT_FALSE(InJobFolder((ch.path.parent_path() / "vurd2.tmp").string()));
    close(readOnly);
}

// A signer's validity: from gpg's TRUST_* lines, or from the colon listing of its key.
TEST(PgpReport, SignerValidity) {
    // Undefined trust and explicit distrust both come out as none, whereas a keyword that is no
    // TRUST_ line gives an empty string, so a caller can tell the two apart.
    EXPECT_EQ(TrustLineValidity("TRUST_UNDEFINED"), "none");
    EXPECT_EQ(TrustLineValidity("TRUST_NEVER"), "none");
    EXPECT_EQ(TrustLineValidity("TRUST_MARGINAL"), "marginal");
    EXPECT_EQ(TrustLineValidity("TRUST_FULLY"), "full");
    EXPECT_EQ(TrustLineValidity("TRUST_ULTIMATE"), "ultimate");
    EXPECT_EQ(TrustLineValidity("VALIDSIG"), "");
    // The last sixteen digits are the key ID used in the pub lines below.
    const std::string fpr = "0123456789ABCDEF0123456789ABCDEF01234567";
    // The validity is field 2 of the pub line, not the owner trust in field 9: the first case has
    // f and - there and must give full. Its subkey has a fingerprint of forty 1s, which must not
    // replace the primary key's.
    struct Case {
        std::string colons, validity;
    } cases[] = {
        {"tru::1:0:0:3:1:5\npub:f:255:22:89ABCDEF01234567:1600000000:::-:::scSC::::::23::0:\nfpr:::::::::" +
             fpr + ":\nsub:f:255:18:1111111111111111:1600000000::::::e::::::23:\nfpr:::::::::" +
             std::string(40, '1') + ":\n",
         "full"},
        {"pub:u:255:22:89ABCDEF01234567:1:::u:::scSC:\nfpr:::::::::" + fpr + ":\n", "ultimate"},
        {"pub:m:255:22:89ABCDEF01234567:1:::-:::scSC:\nfpr:::::::::" + fpr + ":\n", "marginal"},
        {"pub:-:255:22:89ABCDEF01234567:1:::-:::scSC:\nfpr:::::::::" + fpr + ":\n", "none"},
        {"pub:q:255:22:89ABCDEF01234567:1:::-:::scSC:\nfpr:::::::::" + fpr + ":\n", "none"}};
    for (const auto& c : cases) {
        auto facts = SignerFromColons(c.colons);
        ASSERT_TRUE(facts.has_value()) << c.colons;
        EXPECT_EQ(facts->validity, c.validity);
        EXPECT_EQ(facts->fingerprint, fpr);
    }
    EXPECT_FALSE(SignerFromColons("").has_value());
    // A pub line without a fingerprint line after it gives no signer at all, rather than one with
    // an empty fingerprint.
    EXPECT_FALSE(SignerFromColons("pub:f:255:22:89ABCDEF01234567:1:::-:::scSC:\n").has_value());
}
