/*
 * Checks argument and config parsing, key listings, armor splitting, ring files, digests, the
 * signature cache and console filtering by calling each function directly and comparing its result
 * with literal expected values. Keys for the listing and lookup tests come from one helper, while
 * the parser tests feed raw text or packet bytes. Several functions return an error text, so an
 * empty string there means success and a non-empty one means refusal. Tests that need files use a
 * directory named after the process ID below the system's temporary directory and delete it at the
 * end. The environment and affinity tests change process-wide state, so the order of their set,
 * read and restore steps matters.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>

#include <filesystem>
#include <fstream>

#include "args.h"
#include "armor.h"
#include "commands.h"
#include "digest.h"
#include "env.h"
#include "listing.h"
#include "ringfile.h"
#include "session.h"
#include "sigcheck.h"
#include "visible.h"

using namespace vurd::pgp;

namespace {
// Builds a key without gpg. keyId may have at most 16 characters: the padding length is an
// unsigned subtraction and would wrap to a huge count for a longer one.
Key MakeKey(const std::string& keyId, std::vector<std::string> uids, int bits = 1024) {
    Key k;
    k.bits = bits;
    k.keyId = keyId;
    // Pads to 40 hex digits whatever the ID length: 24 fixed digits, then zeros, then the ID. A
    // 14-digit ID such as 00000001ABCDEF gets two zeros, so the fingerprint still ends in the key
    // ID.
    k.fingerprint = "0123456789ABCDEF01234567" + std::string(16 - keyId.size(), '0') + keyId;
    k.created = 820368000;  // 1995/12/31
    k.userIds = std::move(uids);
    return k;
}
}  // namespace

// Each row gives the arguments without a program name, then the expected command, operands and
// options. Operands keep their order even when an option and its value stand between them, as in
// the -krs row.
TEST(PgpArgs, CommandLinesOfTheWindow) {
    struct Case {
        std::vector<std::string> argv;
        Command command;
        std::vector<std::string> operands;
        // Kept apart from user because -u without a value is accepted: it gives userGiven true
        // with an empty user.
        bool userGiven;
        std::string user;
        std::string output;
    };
    // Two rules are easy to break here. An -u directly followed by -o takes no value, so -o still
    // gets its own file name. Without a mode word a lone operand means Decrypt, also with -o, but
    // adding -u turns the command into Nothing.
    std::vector<Case> cases = {
        {{"-kvvc", " ", "/p/secring.pgp"}, Command::List, {" ", "/p/secring.pgp"}, false, "", ""},
        {{"-wtaes", "+armorlines=720", "/d/l.txt", "0xRRRRRR", "-u", "0xSSSSSS"},
         Command::Crypt,
         {"/d/l.txt", "0xRRRRRR"},
         true,
         "0xSSSSSS",
         ""},
        {{"-tas", "+clearsig=on", "+armorlines=720", "/t/vurd1.tmp", "0xRRRRRR", "-u", "0xSSSSSS", "-o",
          "/t/vurd2.tmp"},
         Command::Crypt,
         {"/t/vurd1.tmp", "0xRRRRRR"},
         true,
         "0xSSSSSS",
         "/t/vurd2.tmp"},
        {{"-e", "/d/l.txt", "-u", "-o", "/t/o"}, Command::Crypt, {"/d/l.txt"}, true, "", "/t/o"},
        {{"-e", "/d/l.txt", "0xRRRRRR", "-u"}, Command::Crypt, {"/d/l.txt", "0xRRRRRR"}, true, "", ""},
        {{"0xRRRRRR", "-u", "0xSSSSSS"}, Command::Nothing, {"0xRRRRRR"}, true, "0xSSSSSS", ""},
        {{"-u"}, Command::Nothing, {}, true, "", ""},
        {{"-p", "/d/l.pgp"}, Command::Decrypt, {"/d/l.pgp"}, false, "", ""},
        {{"/d/l.pgp", "-o", "/t/vurd2.tmp"}, Command::Decrypt, {"/d/l.pgp"}, false, "", "/t/vurd2.tmp"},
        {{"-krs", "0xAAAAAA", "-u", "0xBBBBBB", "/p/pubring.pgp"},
         Command::KeyRemoveSig,
         {"0xAAAAAA", "/p/pubring.pgp"},
         true,
         "0xBBBBBB",
         ""},
        {{"-kxa", "0xAAAAAA", "/t/vurd1.asc", "/p/pubring.pgp"},
         Command::KeyExtract,
         {"0xAAAAAA", "/t/vurd1.asc", "/p/pubring.pgp"},
         false,
         "",
         ""},
        {{"-kg"}, Command::KeyGen, {}, false, "", ""},
        {{"-kc"}, Command::CheckAll, {}, false, "", ""},
    };
    for (const auto& c : cases) {
        Args a = ParseArgs(c.argv);
        // Names the failing row by its first argument, since all rows share the same expectations.
        SCOPED_TRACE(c.argv[0]);
        EXPECT_EQ(a.error, "");
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.operands, c.operands);
        EXPECT_EQ(a.userGiven, c.userGiven);
        EXPECT_EQ(a.user, c.user);
        // output is optional; value_or folds "no -o given" into the empty string used by the
        // table.
        EXPECT_EQ(a.output.value_or(""), c.output);
    }
    // Each letter of the bundled word sets its own flag, and b, which is absent, must leave
    // detached false. A setting with nothing after "=" is stored with an empty value instead of
    // being dropped; at() would throw if the entry were missing.
    Args w = ParseArgs({"-wtaes", "+armorlines=", "f"});
    EXPECT_TRUE(w.wipe && w.text && w.armor && w.encrypt && w.sign && !w.detached);
    EXPECT_EQ(w.settings.at("armorlines"), "");
    Args clear = ParseArgs({"-tas", "+clearsig=on", "f"});
    EXPECT_TRUE(SettingOn(clear, "clearsig"));
}

TEST(PgpArgs, BadCommandLinesAreRefused) {
    // The rows cover unknown letters, a lone -b, a missing file, two operands without a mode, an
    // unknown option and a repeated -u. A trailing -o without a value is an error, unlike a
    // trailing -u, which the previous test accepts.
    for (const auto& argv : std::vector<std::vector<std::string>>{{"-q", "f"},
                                                                  {"-kq"},
                                                                  {"-b", "f"},
                                                                  {"-e", "f", "-o"},
                                                                  {"-p"},
                                                                  {"a", "b"},
                                                                  {"-e", "f", "-x"},
                                                                  {"-e", "f", "-u", "a", "-u", "b"}}) {
        EXPECT_NE(ParseArgs(argv).error, "") << argv[0];
    }
}

TEST(PgpConfig, ReadsTheWindowsConfigLines) {
    // CRLF line ends must not leak into values, or myName would end in a carriage return. The
    // language and verbose lines are accepted without a warning.
    Config c = ParseConfig(
        "language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4\r\nMyName="
        "0xABCDEF\r\n");
    EXPECT_EQ(c.myName, "0xABCDEF");
    EXPECT_EQ(c.completesNeeded, 1);
    EXPECT_EQ(c.marginalsNeeded, 2);
    EXPECT_EQ(c.certDepth, 4);
    EXPECT_TRUE(c.warnings.empty());
    // Bad lines do not stop parsing. The non-numeric count leaves completesNeeded at -1 and adds
    // one warning, and the line without "=" adds the second.
    Config bad = ParseConfig("Completes_Needed=x\nnonsense\n");
    EXPECT_EQ(bad.completesNeeded, -1);
    EXPECT_EQ(bad.warnings.size(), 2u);
}

TEST(PgpEnvironment, PgpPathAndHome) {
    // The trailing slash is dropped, so pubRing() joins without a double slash. With GNUPGHOME
    // unset, gnupgHome falls back to the PGPPATH directory.
    setenv("PGPPATH", "/home/u/.pgp/", 1);
    unsetenv("GNUPGHOME");
    Environment e = ReadEnvironment();
    EXPECT_EQ(e.pgpDir, "/home/u/.pgp");
    EXPECT_EQ(e.gnupgHome, "/home/u/.pgp");
    EXPECT_EQ(e.pubRing(), "/home/u/.pgp/pubring.pgp");
    // An empty PGPPATH counts as unset, so the directory becomes .pgp below HOME. GNUPGHOME then
    // overrides only gnupgHome and leaves pgpDir alone.
    setenv("PGPPATH", "", 1);
    setenv("HOME", "/home/v", 1);
    setenv("GNUPGHOME", "/g", 1);
    // The values are read at the time of the call, so the variables must be set before it.
    e = ReadEnvironment();
    EXPECT_EQ(e.pgpDir, "/home/v/.pgp");
    EXPECT_EQ(e.gnupgHome, "/g");
    unsetenv("GNUPGHOME");
    // The trust file lies beside the ring, with the extension replaced.
    EXPECT_EQ(TrustDbFor("/p/pubring.pgp"), "/p/pubring.trust");
    EXPECT_TRUE(IsSecretRingName("/p/secring.pgp"));
    // Only the file name decides: "sec" in a directory name must not make a public ring secret.
    EXPECT_FALSE(IsSecretRingName("/sec/pubring.pgp"));
}

TEST(PgpListing, ColumnsByteForByte) {
    std::vector<Key> keys;
    keys.push_back(MakeKey("00000000ABCDEF12", {"Alice <a@x>", "Alice Work <w@x>"}));
    keys.push_back(MakeKey("1111111122334455", {"Bob\x1b[31m <b@x>"}, 255));
    keys[1].revoked = true;
    // The fourth value is the check result. Here it is '!', and the issuer is keys[0], so the line
    // shows "sig!" and that key's first user ID.
    keys[1].sigs.push_back({"00000000ABCDEF12", "1", "10x", '!', 0});
    // This issuer is not among the keys, so the listing must print "sig?" although the stored
    // result is '!'.
    keys[1].sigs.push_back({"99999999DEAD00", "1", "10x", '!', 0});
    keys[1].sigs.push_back({"1111111122334455", "1", "13x", '-', 0});
    // These pointers refer into keys, so keys must not grow after this line or a reallocation
    // would leave them dangling.
    std::vector<const Key*> all = {&keys[0], &keys[1]};
    // The second argument is the set in which signers are looked up by ID. In the options the
    // first flag switches signature lines on and the second shows the check result.
    std::string text = FormatListing(all, keys, ListingOptions{true, true});
    std::string expected =
        "Type bits/keyID   Date       User ID\n"
        "pub  1024/CDEF12 1995/12/31  Alice <a@x>\n"
        "                             Alice Work <w@x>\n"
        "          Key fingerprint =  0123 4567 89AB CDEF 0123  4567 0000 0000 ABCD EF12\n"
        "pub   255/334455 1995/12/31  Bob?[31m <b@x>\n"
        "                             *** KEY REVOKED ***\n"
        "          Key fingerprint =  0123 4567 89AB CDEF 0123  4567 1111 1111 2233 4455\n"
        "sig!      CDEF12             Alice <a@x>\n"
        "sig?      DEAD00             (Unknown signer, can't be checked)\n"
        "sig-      334455             Bob?[31m <b@x>\n";
    EXPECT_EQ(text, expected);
    // Column checks the window relies on (1-based columns).
    std::string keyLine = KeyLine(keys[0]);
    EXPECT_EQ(keyLine.substr(0, 3), "pub");
    EXPECT_EQ(keyLine.substr(5, 4), "1024");
    // String indexes count from 0, so index 9 is column 10. The four-digit size fills indexes 5 to
    // 8.
    EXPECT_EQ(keyLine[9], '/');
    EXPECT_EQ(keyLine.substr(10, 6), "CDEF12");
    EXPECT_EQ(keyLine.substr(17, 10), "1995/12/31");
    EXPECT_EQ(keyLine.substr(29), "Alice <a@x>");
    std::string unchecked = FormatListing(all, keys, ListingOptions{true, false});
    // Without the check flag the mark is a blank, and it must keep its place so that the later
    // columns do not shift.
    EXPECT_NE(unchecked.find("\nsig       CDEF12             Alice <a@x>\n"), std::string::npos);
    std::string secret = FormatListing(all, keys, ListingOptions{false, false});
    EXPECT_EQ(secret.find("sig"), std::string::npos);
}

TEST(PgpListing, Matching) {
    Key k = MakeKey("00000000ABCDEF12", {"Alice <a@x>", "Work Id"});
    // Text matches part of a user ID without regard to case, and a 0x pattern matches the end of
    // the key ID with 6 or 8 digits. The two-blank pattern occurs in neither user ID, so its match
    // shows that a blank pattern selects every key.
    for (std::string p : {"", " ", "  ", "alice", "WORK", "0xCDEF12", "0xabcdef12", "<a@x>"})
        EXPECT_TRUE(KeyMatches(k, p)) << p;
    // Trailing blanks of a pattern that has other text are significant: "Alice  " with two blanks
    // does not occur in "Alice <a@x>".
    for (std::string p : {"bob", "0x123456", "Alice  "}) EXPECT_FALSE(KeyMatches(k, p)) << p;
}

// Resolve must end with exactly one key or throw Failure. The first two keys differ only in front
// of their last six digits, so 0xABCDEF fits both.
TEST(PgpResolve, AmbiguousShortIdsAndBadIdsAreRefused) {
    std::vector<Key> keys = {MakeKey("00000001ABCDEF", {"First"}), MakeKey("00000002ABCDEF", {"Second"}),
                             MakeKey("0000000312345A", {"Third"})};
    Session s(Environment{}, Config{}, Args{});
    EXPECT_EQ(s.Resolve(keys, "0x12345a", "ring").userIds[0], "Third");
    EXPECT_EQ(s.Resolve(keys, "second", "ring").userIds[0], "Second");
    struct Bad {
        std::string id, part;
    };
    // Each ID reaches a different refusal: 0x12345 has only five digits, while 0x12345G has an
    // accepted length but a letter that is not hexadecimal. A blank ID is refused here although
    // KeyMatches takes it as matching everything, so that no key is picked by accident.
    for (const auto& b : std::vector<Bad>{{"0xABCDEF", "ambiguous"},
                                          {"0x", "\"0x\" with no key ID"},
                                          {"0x12345", "6, 8, 16 or 40"},
                                          {"0x12345G", "not hexadecimal"},
                                          {"0x999999", "not found"},
                                          {"nobody", "no key with user ID"},
                                          {" ", "empty key ID"}}) {
        try {
            s.Resolve(keys, b.id, "ring");
            // Reached only when Resolve returns normally, which is the failure in this loop.
            ADD_FAILURE() << b.id;
        } catch (const Failure& f) {
            EXPECT_NE(f.message.find(b.part), std::string::npos) << b.id << ": " << f.message;
            // The message has to name every candidate, so that the user can choose a longer ID.
            if (b.part == "ambiguous") {
                EXPECT_NE(f.message.find("First"), std::string::npos);
                EXPECT_NE(f.message.find("Second"), std::string::npos);
            }
        }
    }
}

TEST(PgpKeyGen, SizesGpgAccepts) {
    // Below 2048 bits (the old presets 384 to 1264 of older batch files) keys are made of 2048.
    std::vector<std::pair<int, int>> cases = {{0, 2048},    {384, 2048},  {1264, 2048}, {2047, 2048},
                                              {2048, 2048}, {2049, 2080}, {3000, 3008}, {4096, 4096},
                                              {4097, 4096}, {9000, 4096}};
    for (auto [in, out] : cases) EXPECT_EQ(RsaSizeFor(in), out) << in;
}

TEST(PgpArmor, SplitAndJoinRoundTrip) {
    namespace fs = std::filesystem;
    // The process ID keeps test processes running at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("pgp-armor-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string in = (dir / "in.asc").string(), parts = (dir / "parts.asc").string(),
                joined = (dir / "j.asc").string();
    {
        // The inner block closes the stream, which flushes the text before SplitArmor opens the
        // file by name.
        std::ofstream f(in);
        f << "-----BEGIN PGP MESSAGE-----\n\n";
        for (int i = 0; i < 25; ++i) f << "line" << i << "\n";
        f << "=abcd\n-----END PGP MESSAGE-----\n";
    }
    // The body has 26 lines, 25 of text and the checksum. With 10 per part that makes 10, 10 and
    // 6, hence three parts. The blank line after a header is not counted.
    ASSERT_EQ(SplitArmor(in, parts, 10), "");
    std::ifstream p(parts);
    std::string all((std::istreambuf_iterator<char>(p)), std::istreambuf_iterator<char>());
    // rfind with position 0 tests for a prefix without searching the rest of the text.
    EXPECT_EQ(all.rfind("-----BEGIN PGP MESSAGE, PART 01/03-----\n\nline0\n", 0), 0u);
    // The cut falls exactly between line9 and line10, and each part repeats the blank line after
    // its header, so each part is a complete armor block.
    EXPECT_NE(all.find("line9\n-----END PGP MESSAGE, PART 01/03-----\n-----BEGIN PGP MESSAGE, PART "
                       "02/03-----\n\nline10\n"),
              std::string::npos);
    EXPECT_NE(all.find("=abcd\n-----END PGP MESSAGE, PART 03/03-----\n"), std::string::npos);
    EXPECT_TRUE(IsMultiPart(parts));
    EXPECT_FALSE(IsMultiPart(in));
    ASSERT_EQ(JoinArmor(parts, joined), "");
    std::ifstream a(in), b(joined);
    const std::string original((std::istreambuf_iterator<char>(a)), {});
    // Joining must restore the input byte for byte: the part headers, footers and repeated blank
    // lines disappear and the plain header returns.
    EXPECT_EQ(original, std::string((std::istreambuf_iterator<char>(b)), {}));
    // The parts as saved from mail: a header and words before the first part, text between the parts.
    // Before a single-part armor they do not make it multi-part; binary data is never looked into.
    struct Case {
        std::string text;
        bool multiPart;
    } cases[] = {
        {"From: sam@example.org\nSubject: the letter\n\nHere it is:\n" + all, true},
        {"Here it is:\n" + original, false},
        {std::string("\x85\x01\x0c\x03\0\n", 6) + all, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        const std::string mail = (dir / "mail.txt").string();
        // The temporary stream is closed at the end of the statement, so the whole text is on disk
        // before the next line reads it.
        std::ofstream(mail, std::ios::binary) << c.text;
        EXPECT_EQ(IsMultiPart(mail), c.multiPart);
        if (!c.multiPart) continue;
        ASSERT_EQ(JoinArmor(mail, joined), "");
        std::ifstream j(joined);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(j)), {}), original);
    }
    // A missing last part is reported, not joined.
    std::string cut = all.substr(0, all.find("-----BEGIN PGP MESSAGE, PART 03/03"));
    std::ofstream((dir / "cut.asc").string()) << cut;
    EXPECT_NE(JoinArmor((dir / "cut.asc").string(), joined), "");
    // No split when the body fits or when the count is 0.
    ASSERT_EQ(SplitArmor(in, parts, 0), "");
    // The same path held three parts before, so this also shows that SplitArmor replaced the old
    // contents.
    EXPECT_FALSE(IsMultiPart(parts));
    fs::remove_all(dir);
}

TEST(PgpRing, FilesThatAreNoRings) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pgp-ring-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream((dir / "garbage.pgp").string()) << "hello";
    std::ofstream((dir / "nul.pgp").string()) << std::string(64, '\0');
    // Opening the stream is enough to create a file of zero bytes.
    std::ofstream((dir / "empty.pgp").string());
    EXPECT_NE(CheckRingFile((dir / "garbage.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile((dir / "nul.pgp").string(), false), "");
    // A directory can be opened by some calls and then fail on reading, so it needs its own
    // message.
    EXPECT_NE(CheckRingFile(dir.string(), false).find("directory"), std::string::npos);
    // An empty file is accepted as a ring without keys, in contrast to 64 zero bytes, which are
    // refused.
    EXPECT_EQ(CheckRingFile((dir / "empty.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile((dir / "missing.pgp").string(), false), "");
    // The second argument decides only whether a missing file is acceptable.
    EXPECT_EQ(CheckRingFile((dir / "missing.pgp").string(), true), "");
    fs::remove_all(dir);
}

TEST(PgpColons, ParsesFastListing) {
    std::string text =
        "pub::255:22:4C0741CFEDE14CD2:1797909826::::::scESCD:::::ed25519:::0:\n"
        "fpr:::::::::51F5ACE11C1BEA2CAC337D1F4C0741CFEDE14CD2:\n"
        "uid:u::::1797909826::1AF5::Dan \\x3a D <d@x>::::::::::0:\n"
        "sig:::22:4C0741CFEDE14CD2:1797909826:::::13x::51F5:::8:\n"
        "sub::255:18:50181CC1E9FB4011:1797909828::::::e:::::cv25519::\n"
        "fpr:::::::::21A9BEF314F5551E612859FB50181CC1E9FB4011:\n"
        "sig:::22:4C0741CFEDE14CD2:1797909828:::::18x::51F5:::8:\n";
    // The text holds one primary key with a subkey. The "sub" record must not start a second key,
    // and the "fpr" line after it must not replace the primary fingerprint.
    auto keys = ParseColons(text, 0);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].bits, 255);
    // The capital D in the capabilities field "scESCD" marks a disabled key.
    EXPECT_TRUE(keys[0].disabled);
    EXPECT_EQ(keys[0].fingerprint, "51F5ACE11C1BEA2CAC337D1F4C0741CFEDE14CD2");
    // A colon inside a user ID arrives as \x3a because a bare one separates fields. Unescaping
    // must therefore follow the split into fields.
    EXPECT_EQ(keys[0].userIds, std::vector<std::string>{"Dan : D <d@x>"});
    EXPECT_EQ(keys[0].sigs.size(), 1u);  // the subkey binding is no certification
}

// User IDs come escaped from gpg ("\\xHH") and from gpg1 (also C's "\\n", "\\r", ... and "\\\\"): one form
// after unescaping, so that the listing shows a line feed as "?" whichever program listed the key.
TEST(PgpColons, UserIdEscapesOfGpgAndGpg1) {
    struct Case {
        const char* field;
        std::string uid;
    };
    // Decoding is one pass from left to right, and its output is not decoded again: \x5cn gives a
    // backslash and an n, not a line feed. An unknown escape such as \q and a lone backslash at
    // the end stay as they are. The NUL row needs an explicit length, since a C string would stop
    // at "A".
    const std::vector<Case> cases = {
        {"A\\x0aB", "A\nB"},
        {"A\\nB", "A\nB"},
        {"A\\rB\\fC\\vD\\bE", "A\rB\fC\vD\bE"},
        {"A\\0B", std::string("A\0B", 3)},
        {"A\\\\nB", "A\\nB"},
        {"A\\x5cnB", "A\\nB"},
        {"A\\x3a B", "A: B"},
        {"trailing \\", "trailing \\"},
        {"A\\qB", "A\\qB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(Unescape(c.field), c.uid);
    }
    // Unescape has to run before Printable. In the other order the escape would still be plain
    // characters, and the line feed would appear only after the filter.
    EXPECT_EQ(Printable(Unescape("Eve\\nGood signature")), "Eve?Good signature");
    EXPECT_EQ(Printable(Unescape("Eve\\x0aGood signature")), "Eve?Good signature");
}

// The listing is parsed while gpg writes it: any cut into pieces gives the keys of the whole text,
// also when a piece ends inside a line or inside a key of several lines.
TEST(PgpColons, PiecesGiveTheKeysOfTheWhole) {
    std::string text = "tru::1:1797909826:0:3:1:5\n";
    for (int i = 0; i < 2500; ++i) {
        // Sixteen hexadecimal digits and the terminating NUL.
        char id[17];
        std::snprintf(id, sizeof id, "%016X", i);
        // Secret and public records are mixed and the number of signatures runs from 0 to 3, so
        // keys differ in length and the cuts fall at changing places inside them.
        text += std::string(i % 7 == 0 ? "sec" : "pub") + "::255:22:" + id +
                ":1797909826::::::scESC:::::ed25519:::0:\n";
        text += "fpr:::::::::" + std::string(24, 'A') + id + ":\n";
        // The user ID contains "pub:" so that text resembling a record start occurs in mid-line,
        // where it must not begin a new key.
        text += "uid:u::::1797909826::1AF5::User " + std::to_string(i) + " \\x3a pub: <u@x>::::::::::0:\n";
        for (int k = 0; k < i % 4; ++k)
            text += "sig:::22:" + std::string(id) + ":1797909826:::::13x::51F5:::8:\n";
    }
    const std::vector<Key> whole = ParseColons(text, 0);
    ASSERT_EQ(whole.size(), 2500u);
    // Sizes run from single bytes, where each line is split everywhere, up to the whole text in
    // one call. Most sizes do not line up with the record boundaries.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{100000}, text.size()}) {
        ColonStream stream(0);
        EXPECT_TRUE(stream.empty());
        for (size_t at = 0; at < text.size(); at += piece)
            stream.Feed(text.data() + at, std::min(piece, text.size() - at));
        EXPECT_FALSE(stream.empty());
        // The last key has no following record to end it, so only Finish can tell that it is
        // complete.
        std::vector<Key> got = stream.Finish();
        // The sizes must agree before the loop below may index both vectors.
        ASSERT_EQ(got.size(), whole.size()) << piece;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fingerprint, whole[i].fingerprint) << piece << " " << i;
            EXPECT_EQ(got[i].secret, whole[i].secret) << piece << " " << i;
            EXPECT_EQ(got[i].userIds, whole[i].userIds) << piece << " " << i;
            ASSERT_EQ(got[i].sigs.size(), whole[i].sigs.size()) << piece << " " << i;
        }
    }
    EXPECT_TRUE(ColonStream(0).Finish().empty());
}

// The pool of checks and gpg runs is as large as the CPUs this process may run on.
TEST(PgpCpus, FollowTheAffinityMask) {
    // The mask is saved first, because the one-CPU mask set below would otherwise stay in force
    // for the tests that run after this one.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(UsableCpus(), static_cast<unsigned>(CPU_COUNT(&before)));
    // The lowest permitted CPU is used, since CPU 0 may be outside the mask. The search ends
    // because a running process has at least one CPU.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // EXPECT lets the test go on after a mismatch, so the saved mask is still restored on the next
    // line.
    EXPECT_EQ(UsableCpus(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(PgpListing, FiveDigitSizesMoveTheRestOneColumnRight) {
    // The window reads digits in columns 6-10 with a "/" in column 11 as a five-digit size and
    // takes every later field one column further right.
    struct Case {
        int bits;
        std::string head;
    } cases[] = {{1024, "pub  1024/CDEF12 1995/12/31  A"},
                 {9999, "pub  9999/CDEF12 1995/12/31  A"},
                 {10000, "pub  10000/CDEF12 1995/12/31  A"},
                 {16384, "pub  16384/CDEF12 1995/12/31  A"},
                 {255, "pub   255/CDEF12 1995/12/31  A"}};
    for (const auto& c : cases) {
        std::string line = KeyLine(MakeKey("00000000ABCDEF12", {"A"}, c.bits));
        EXPECT_EQ(line, c.head) << c.bits;
        // Sizes are right-aligned to four places, so 255 keeps the slash at index 9. With 16384
        // the slash moves to 10, the ID to 11 and the date to 18.
        size_t off = c.bits > 9999 ? 1 : 0;
        EXPECT_EQ(line[9 + off], '/') << c.bits;
        EXPECT_EQ(line.substr(10 + off, 6), "CDEF12");
        EXPECT_EQ(line.substr(17 + off, 10), "1995/12/31");
        EXPECT_EQ(line.substr(29 + off), "A");
    }
}

TEST(PgpDigest, KnownVectors) {
    // The 56-byte message is an edge case: with the marker byte and the 8-byte length it needs 65
    // bytes, so padding spills into a second 64-byte block.
    struct Case {
        std::string in, sha1, sha256;
    } cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
         "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D",
         "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F",
         "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    };
    for (const auto& c : cases) {
        // Fed in uneven pieces, so the block boundaries fall inside Update.
        Sha1 a;
        Sha256 b;
        // Pieces of 7 do not divide 64: the tenth covers bytes 63 to 69 and so crosses the first
        // block boundary. For empty input the loop does not run, and Final works without a single
        // Update.
        for (size_t i = 0; i < c.in.size(); i += 7) {
            a.Update(std::string_view(c.in).substr(i, 7));
            b.Update(std::string_view(c.in).substr(i, 7));
        }
        auto x = a.Final();
        auto y = b.Final();
        // The length labels a failure, because one input is a million characters long.
        EXPECT_EQ(HexUpper(x.data(), x.size()), c.sha1) << c.in.size();
        EXPECT_EQ(HexUpper(y.data(), y.size()), c.sha256) << c.in.size();
    }
}

TEST(PgpSigCache, DamagedFilesGiveAnEmptyCache) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pgp-cache-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "pubring.sigcache").string();
    SigCache cache;
    SigHash h{};
    for (int i = 0; i < 3; ++i) {
        // The hashes differ only in their first byte. The damage below expects the '-' entry to be
        // written second.
        h[0] = static_cast<uint8_t>(i);
        cache[h] = i == 1 ? '-' : '!';
    }
    ASSERT_TRUE(WriteSigCache(path, cache));
    EXPECT_EQ(ReadSigCache(path), cache);
    // Only the owner may read and write the cache; group and others get no rights.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(path, std::ios::binary);
    // The intact bytes must be read before readBack, which overwrites this same file.
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto readBack = [&](const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return ReadSigCache(path);
    };
    std::string flipped = good;
    // A 12-byte header is followed by entries of 33 bytes, a 32-byte hash and its mark. The second
    // mark is thus at 12 + 33 + 32 = 77. The changed file keeps its size and a valid mark, so the
    // contents themselves must be verified to notice it.
    flipped[12 + 33 + 32] = '!';  // the second entry's '-' made good
    std::string longer = good.substr(0, 20) + "x" + good.substr(20);
    std::string damaged[] = {"",      "garbage", good.substr(0, good.size() - 1), good.substr(0, 12),
                             flipped, longer,    std::string(good.size(), '\0')};
    // Damage discards the whole cache, not just the entry concerned, so no stored result from an
    // altered file is used.
    for (const auto& bytes : damaged) EXPECT_TRUE(readBack(bytes).empty()) << bytes.size();
    EXPECT_TRUE(ReadSigCache((dir / "missing").string()).empty());
    fs::remove_all(dir);
}

TEST(PgpRawRing, GarbageIsRefusedAndKeysAreRead) {
    RawRing ring;
    std::string bad[] = {"", std::string("\x99\x01", 2), std::string(40, '\xff'), "hello"};
    for (const auto& b : bad) {
        ring.data = b;
        // Accepts either outcome for bad data, a false return or a successful parse without keys;
        // what must not happen is a key read from it.
        EXPECT_FALSE(ParseRawRing(ring) && !ring.keys.empty()) << b.size();
    }
    // A version 4 key packet, a user ID and a certification by another key (old and new headers).
    std::string key = std::string("\x04\x30\x00\x00\x00\x16", 6) + std::string(10, 'k');
    std::string uid = "Alice";
    // The first subpacket holds the creation time 0x00000100, read back as "256". The second, in
    // the unhashed area, holds the issuer, whose bytes "ABCDEFGH" read back as 4142434445464748.
    // The last two bytes stand where the start of the hash belongs.
    std::string sig = std::string("\x04\x10\x16\x08\x00\x06", 6) +
                      std::string("\x05\x02\x00\x00\x01\x00", 6) + std::string("\x00\x0a\x09\x10", 4) +
                      "ABCDEFGH" + "xx";
    // 0x99 is an old-format key header with a two-byte length. The other two packets use
    // new-format headers with a one-byte length, which works only below 192; here the sizes are 5
    // and 26.
    ring.data = std::string("\x99\x00", 2) + char(key.size()) + key + char(0xC0 | 13) + char(uid.size()) +
                uid + char(0xC0 | 2) + char(sig.size()) + sig;
    ASSERT_TRUE(ParseRawRing(ring));
    // The ring object was used for the bad inputs too, so a count of one also shows that no keys
    // remain from those calls.
    ASSERT_EQ(ring.keys.size(), 1u);
    const RawKey& k = ring.keys[0];
    EXPECT_EQ(k.fingerprint.size(), 40u);
    ASSERT_EQ(k.sigs.size(), 1u);
    EXPECT_EQ(k.sigs[0].sigClass, 0x10);
    EXPECT_EQ(k.sigs[0].created, "256");
    EXPECT_EQ(k.sigs[0].issuer, "4142434445464748");
    EXPECT_EQ(k.uids.size(), 1u);
}

// Outside text on the console: one rule for user IDs (one line) and message text (tabs, line ends).
TEST(PgpVisible, ControlCharactersBecomeQuestionMarks) {
    struct Case {
        std::string in, oneLine, lines;
    };
    // A valid control character becomes one "?" even when it takes two bytes, while invalid bytes
    // each become their own. With line ends allowed, CRLF turns into LF, but a lone CR is still
    // replaced because it would move the cursor back over shown text. Literals are split after
    // \x9b since a following 2 would be read as part of the hex escape.
    std::vector<Case> cases = {
        {"Bob <bob@example.org>", "Bob <bob@example.org>", "Bob <bob@example.org>"},
        {"\r\x1b[2KGood", "??[2KGood", "??[2KGood"},
        {"a\tb\nc\r\nd", "a?b?c??d", "a\tb\nc\nd"},
        {"bs\b del\x7f", "bs? del?", "bs? del?"},
        {"c1 \xc2\x9b"
         "2J \xc2\x85",
         "c1 ?2J ?", "c1 ?2J ?"},  // CSI, NEL in UTF-8
        {"raw \x9b"
         "2J",
         "raw ?2J", "raw ?2J"},  // 8-bit CSI
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},                          // é, €, a key: kept
        {"over \xc0\x9b long \xe0\x80\x9b", "over ?? long ???", "over ?? long ???"},  // overlong C1
        {"cut \xe2\x82", "cut ??", "cut ??"},
        {"lone\rCR", "lone?CR", "lone?CR"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vurd::pgp::Visible(c.in, false), c.oneLine) << c.in;
        EXPECT_EQ(vurd::pgp::Visible(c.in, true), c.lines) << c.in;
        // Printable must agree with the one-line form for every row.
        EXPECT_EQ(vurd::pgp::Printable(c.in), c.oneLine) << c.in;
    }
    // Block boundaries in a stream: an unfinished sequence or a CR waits for the next block.
    EXPECT_EQ(vurd::pgp::VisiblePrefix("abc"), 3u);
    // Returns how many leading bytes can be shown now. The CR is held back because the next block
    // may begin with the LF that completes it.
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\r"), 2u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\xe2\x82"), 2u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\xe2\x82\xac"), 5u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\xf0"), 2u);
    // A continuation byte without a lead byte cannot become valid through later input, so it is
    // not held back, unlike the lead byte 0xF0 above.
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\x82"), 3u);
}

// The key named before a pass phrase is asked: its user ID made visible, on one line, size, ID and date.
TEST(UnlockNotice, NamesTheKeyVisibly) {
    vurd::pgp::Key k;
    k.bits = 1024;
    k.keyId = "0123456789ABCDEF";
    k.created = 1798502400;  // 2026/12/29 00:00 UTC
    k.userIds = {"Eve\r\x1b[2K\nEnter pass phrase: <eve@example.org>"};
    // The ID is shortened to its last six digits, and the notice ends without a line feed.
    EXPECT_EQ(vurd::pgp::UnlockNotice(k),
              "You need a pass phrase to unlock your secret key.\n"
              "Key for user ID \"Eve??[2K?Enter pass phrase: <eve@example.org>\"\n"
              "1024-bit key, key ID 0xABCDEF, created 2026/12/29");
    // A key without user IDs must give empty quotes; the first element may not be read from an
    // empty list.
    k.userIds.clear();
    EXPECT_NE(vurd::pgp::UnlockNotice(k).find("Key for user ID \"\"\n"), std::string::npos);
}
