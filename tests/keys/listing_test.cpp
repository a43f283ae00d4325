// Key listing parser: line kinds, attachment of continuation lines, and damaged input.
#include "keys/listing.h"

#include "core/environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace vurd {
namespace {

// Runs fixture files and listing text built in memory through the public and the secret parser and
// compares the KeyTables they fill. The parsers read fields by character position, so the line
// builders must keep their exact widths. A public parse fills pubkeys and sigs; a secret parse
// fills seckeys and secdefault. A parse replaces what its own side held before and leaves the
// other side as it was, which lets several tests parse into the same table more than once. The
// in-memory cases put the header first, because key lines above it do not count.
const std::string kData = VURD_KEYS_TEST_DATA;
const std::string kHeader = "Type bits/keyID   Date       User ID\n";

// Builders for lines in the listing's fixed columns.
std::string Key(const std::string& kind, const std::string& size4, const std::string& id,
                const std::string& uid) {
    // Key("pub", " 512", "ABCDEF", "U") puts the kind at characters 1 to 3, the size at 6 to 9,
    // "/" at 10, the identifier at 11 to 16, the date at 18 to 27 and the user ID from 30 on. A
    // size that is not four characters wide, or an identifier that is not six, shifts what
    // follows.
    return kind + "  " + size4 + "/" + id + " 1994/05/01  " + uid + "\n";
}
std::string Sig(const std::string& id, const std::string& uid) {
    // Ten characters stand where a key line has its kind, size and "/", so the identifier again
    // begins at character 11 and the user ID at 30.
    return "sig!      " + id + "             " + uid + "\n";
}
std::string Fp(const std::string& f) {
    // The label with its blanks is 29 characters wide, so the fingerprint begins at character 30,
    // like a user ID.
    return "          Key fingerprint =  " + f + "\n";
}
std::string Cont(const std::string& t) {
    // 29 blanks put the text at character 30, the column from which the parser takes a
    // continuation.
    return std::string(29, ' ') + t + "\n";
}

TEST(PublicListing, FixtureFileGivesKeysSignaturesAndAttachments) {
    KeyTables t;
    // The ASSERTs stop the test here on failure, because the lines below index into both tables.
    ASSERT_EQ(ParsePublicListing(kData + "/public.lst", t), ListingResult::kOk);
    ASSERT_EQ(t.pubkeys.size(), 3u);  // the "pub" line before the header does not count
    ASSERT_EQ(t.sigs.size(), 4u);

    const KeyRecord& a = t.pubkeys[0];
    EXPECT_EQ(a.bits, 512);
    EXPECT_EQ(a.keyid, "1A2B3C");
    EXPECT_EQ(a.date, "1994/05/01");
    // Later user IDs are joined to the first with CR, LF and a tab. The entry checked below keeps
    // the first one alone.
    EXPECT_EQ(a.userid,
              "Alice Example <alice@example.org>\r\n\tAlice at Work <alice@work.example>\r\n\tAlice Third "
              "<a3@example.org>");
    EXPECT_EQ(a.entry, "0512 1A2B3C 1994/05/01 Alice Example <alice@example.org>");
    EXPECT_EQ(a.fingerprint, "12 34 56 78 9A BC DE F0  0F ED CB A9 87 65 43 21");

    // Signer user IDs are kept untrimmed; the owner is the key above them.
    EXPECT_EQ(t.sigs[0].keyid, "7C8D9E");
    EXPECT_EQ(t.sigs[0].userid, "Carol Signer <carol@example.org>  ");
    EXPECT_EQ(t.sigs[0].owner, "1A2B3C");
    EXPECT_EQ(t.sigs[2].keyid, "0A0B0C");
    EXPECT_EQ(t.sigs[2].owner, "1A2B3C");

    // A user ID after a signature goes to that signature; a fingerprint after signatures to the key.
    const KeyRecord& b = t.pubkeys[1];
    EXPECT_EQ(b.userid, "Bob Signer <bob@example.org>");
    EXPECT_EQ(b.fingerprint, "AA BB CC DD EE FF 00 11  22 33 44 55 66 77 88 99");
    EXPECT_EQ(t.sigs[3].userid, "Alice Example <alice@example.org>\r\n\tBob Second ID <bob2@example.org>");
    EXPECT_EQ(t.sigs[3].owner, "4D5E6F");

    // PGP's summary line after the last key is an ordinary continuation (shorter than 30 characters).
    EXPECT_EQ(t.pubkeys[2].userid, "Carol Signer <carol@example.org>\r\n\t");
    EXPECT_EQ(t.pubkeys[2].entry, "2048 7C8D9E 1996/12/31 Carol Signer <carol@example.org>");
    EXPECT_EQ(t.pubkeys[2].fingerprint, "");
}

TEST(SecretListing, CrLfFixtureLaterDuplicateOfUserWins) {
    KeyTables t;
    ASSERT_EQ(ParseSecretListing(kData + "/secret_crlf.lst", "9F9F9F", t), ListingResult::kOk);
    ASSERT_EQ(t.seckeys.size(), 3u);
    // secdefault is an index into seckeys. For 9F9F9F it is 2, the later of the duplicates, so the
    // search must not stop at the first match.
    EXPECT_EQ(t.secdefault, 2u);
    EXPECT_EQ(t.seckeys[0].userid, "Zed Owner <zed@example.org>\r\n\tZed Again <zed2@example.org>");
    EXPECT_EQ(t.seckeys[0].fingerprint, "99 88 77 66 55 44 33 22  11 00 FF EE DD CC BB AA");
    EXPECT_EQ(t.seckeys[1].entry, "0512 5A5A5A 1993/03/03 Ann Owner <ann@example.org>");
    // The last line has no line end and no carriage return to strip.
    EXPECT_EQ(t.seckeys[2].userid, "Zed Duplicate <zed3@example.org>");

    ParseSecretListing(kData + "/secret_crlf.lst", "5A5A5A", t);
    EXPECT_EQ(t.secdefault, 1u);
    ParseSecretListing(kData + "/secret_crlf.lst", "ABCDEF", t);
    // 0 is also the result for an empty identifier and for an empty table, so secdefault 0 alone
    // does not prove that a key matched.
    EXPECT_EQ(t.secdefault, 0u);
    ParseSecretListing(kData + "/secret_crlf.lst", "", t);
    EXPECT_EQ(t.secdefault, 0u);
}

TEST(SecretListing, KeyLinesWithoutHeaderCountNothing) {
    KeyTables t;
    // A missing header is not an error: the result is kOk with an empty table.
    EXPECT_EQ(ParseSecretListing(kData + "/no_header.lst", "111111", t), ListingResult::kOk);
    EXPECT_TRUE(t.seckeys.empty());
    EXPECT_EQ(t.secdefault, 0u);
}

TEST(Listing, MissingFileEmptiesOnlyItsSide) {
    KeyTables t;
    ParsePublicListing(kData + "/public.lst", t);
    // This leaves secdefault at 1, so the 0 expected after the missing file shows that it was
    // reset.
    ParseSecretListing(kData + "/secret_crlf.lst", "5A5A5A", t);
    EXPECT_EQ(ParseSecretListing(kData + "/does-not-exist.lst", "5A5A5A", t), ListingResult::kMissing);
    EXPECT_TRUE(t.seckeys.empty());
    EXPECT_EQ(t.secdefault, 0u);
    EXPECT_EQ(t.pubkeys.size(), 3u);
    EXPECT_EQ(ParsePublicListing(kData + "/does-not-exist.lst", t), ListingResult::kMissing);
    EXPECT_TRUE(t.pubkeys.empty());
    EXPECT_TRUE(t.sigs.empty());
    // A directory in place of the file reads as an empty listing.
    EXPECT_EQ(ParsePublicListing(kData, t), ListingResult::kOk);
    EXPECT_TRUE(t.pubkeys.empty());
    EXPECT_EQ(MissingFileMessage("/tmp/vurdp.tmp"), "The file /tmp/vurdp.tmp does not exist");
}

TEST(Listing, ReparseReplacesAndIsStable) {
    KeyTables once, twice;
    ParsePublicListing(kData + "/public.lst", once);
    // public.lst gives 4 signatures and 3 keys, fewer than the 7 and 9 blank records placed here.
    // A parse that appended, or overwrote without shrinking, would end with the wrong counts.
    twice.sigs.resize(7);
    twice.pubkeys.resize(9);
    ParsePublicListing(kData + "/public.lst", twice);
    ParsePublicListing(kData + "/public.lst", twice);
    ASSERT_EQ(twice.pubkeys.size(), once.pubkeys.size());
    ASSERT_EQ(twice.sigs.size(), once.sigs.size());
    for (size_t i = 0; i < once.pubkeys.size(); ++i) {
        EXPECT_EQ(twice.pubkeys[i].userid, once.pubkeys[i].userid);
        EXPECT_EQ(twice.pubkeys[i].fingerprint, once.pubkeys[i].fingerprint);
    }
    for (size_t i = 0; i < once.sigs.size(); ++i) EXPECT_EQ(twice.sigs[i].userid, once.sigs[i].userid);
}

// The file reader and the memory reader see the same lines, also for lines longer than the
// reader's buffer and for a last line without a line end.
TEST(Listing, FileAndMemoryReadersAgreeOnLongLines) {
    // 1 << 20 is 1,048,576 characters, which makes the key line and the signature line each longer
    // than a mebibyte.
    std::string big(1 << 20, 'x');
    // The tab and blank after the signer's user ID must survive, since those IDs are kept
    // untrimmed. "tail" follows a signature and therefore joins that signature, not the key.
    std::string text = "junk\r\n" + kHeader + Key("pub", " 512", "AAAAAA", big) + Sig("BBBBBB", big + "\t ") +
                       Cont("tail") + Key("pub", "1024", "CCCCCC", "last") + Fp("no line end");
    // Drops the final "\n", so the fingerprint line ends with the text itself.
    text.pop_back();
    auto path = std::filesystem::temp_directory_path() / "vurd_keys_listing_long.lst";
    {
        // Binary mode keeps the bytes equal to those in text, and the enclosing block closes the
        // stream before the parser opens the file.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    KeyTables f, m;
    ASSERT_EQ(ParsePublicListing(path.string(), f), ListingResult::kOk);
    ParsePublicListingBytes(text, m);
    std::filesystem::remove(path);
    ASSERT_EQ(f.pubkeys.size(), 2u);
    ASSERT_EQ(m.pubkeys.size(), 2u);
    ASSERT_EQ(f.sigs.size(), 1u);
    EXPECT_EQ(f.pubkeys[0].userid, big);
    EXPECT_EQ(f.sigs[0].userid, big + "\t \r\n\ttail");
    EXPECT_EQ(f.pubkeys[1].fingerprint, "no line end");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(f.pubkeys[i].entry, m.pubkeys[i].entry);
        EXPECT_EQ(f.pubkeys[i].fingerprint, m.pubkeys[i].fingerprint);
    }
    EXPECT_EQ(f.sigs[0].userid, m.sigs[0].userid);
}

TEST(KeyLine, SizeField) {
    struct Case {
        std::string size;  // characters 6 to 9
        int16_t bits;
        // The size part is padded to four digits: "  64" gives "0064 ". Reading stops at the first
        // character that is no digit, so " 5x2" gives 5, and a field without a leading number
        // gives 0.
        std::string entryStart;
    } cases[] = {
        {" 512", 512, "0512 "}, {"1024", 1024, "1024 "}, {"  64", 64, "0064 "},
        {"    ", 0, "0000 "},   {"abcd", 0, "0000 "},    {" 5x2", 5, "0005 "},
    };
    for (const Case& c : cases) {
        KeyTables t;
        ParsePublicListingBytes(kHeader + Key("pub", c.size, "ABCDEF", "U"), t);
        ASSERT_EQ(t.pubkeys.size(), 1u) << c.size;
        EXPECT_EQ(t.pubkeys[0].bits, c.bits) << c.size;
        EXPECT_EQ(t.pubkeys[0].entry, c.entryStart + "ABCDEF 1994/05/01 U") << c.size;
        EXPECT_EQ(KeyIdOfEntry(t.pubkeys[0].entry), "ABCDEF");
    }
}

// A five-digit size moves the "/" to character 11; the fields after it are read one further right
// and the entry writes the size in kilobits, keeping the identifier at characters 6 to 11.
TEST(KeyLine, KeysOfTenThousandBitsOrMore) {
    KeyTables t;
    ParsePublicListingBytes(kHeader + "pub  16384/ABCDEF 2001/02/03  Big Key\n" +
                                "pub  99999/123456 2001/02/03  Huge Key\n" +
                                "pub  10000/654321 2001/02/03  Edge\n",
                            t);
    ASSERT_EQ(t.pubkeys.size(), 3u);
    EXPECT_EQ(t.pubkeys[0].bits, 16384);
    EXPECT_EQ(t.pubkeys[0].keyid, "ABCDEF");
    EXPECT_EQ(t.pubkeys[0].date, "2001/02/03");
    EXPECT_EQ(t.pubkeys[0].userid, "Big Key");
    // 16384 / 1024 is 16, written "016k": still four characters, which keeps the identifier at its
    // place.
    EXPECT_EQ(t.pubkeys[0].entry, "016k ABCDEF 2001/02/03 Big Key");
    EXPECT_EQ(t.pubkeys[1].bits, 32767);  // clamped to the 16-bit field
    // The kilobits come from the clamped size: 32767 / 1024 rounds down to 31, while 99999 would
    // have given 97.
    EXPECT_EQ(t.pubkeys[1].entry, "031k 123456 2001/02/03 Huge Key");
    EXPECT_EQ(KeyIdOfEntry(t.pubkeys[2].entry), "654321");
}

TEST(Entry, FormatAndIdentifierPosition) {
    // 9999 is the largest size that fits the four digits; from 10000 on the kilobit form is used.
    EXPECT_EQ(FormatEntry(9999, "ABCDEF", "1994/05/01", "U"), "9999 ABCDEF 1994/05/01 U");
    EXPECT_EQ(FormatEntry(0, "ABCDEF", "1994/05/01", ""), "0000 ABCDEF 1994/05/01 ");
    EXPECT_EQ(KeyIdOfEntry("0512 ABCDEF"), "ABCDEF");
    // The text ends at character 10, one short of a whole identifier, so the result is empty and
    // not a part of one.
    EXPECT_EQ(KeyIdOfEntry("0512 ABCDE"), "");
    EXPECT_EQ(KeyIdOfEntry(""), "");
}

// Damaged or unusual listings: no crash, and the results the line rules give.
TEST(PublicListing, DamagedInput) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, because two of the cases hold NUL bytes at which
        // a C string would end.
        std::string text;
        size_t keys, sigs;
        // Compared when there is a key at all. A line after "sig" goes to the signature, so that
        // case still expects a plain "U".
        std::string firstUserId;
    } cases[] = {
        {"empty", "", 0, 0, ""},
        {"header only, no line end", "Type", 0, 0, ""},
        {"no header", Key("pub", " 512", "ABCDEF", "U"), 0, 0, ""},
        {"binary", std::string("\0\xff\x01Type\n\x80\x81pub\n\0\0", 15), 0, 0, ""},
        {"short key line", kHeader + "pub\n", 1, 0, ""},
        {"key line cut in the identifier", kHeader + "pub   512/AB", 1, 0, ""},
        {"lines before the first key are skipped",
         kHeader + Sig("111111", "S") + Fp("F") + Cont("C") + "x\n" + Key("pub", " 512", "ABCDEF", "U"), 1, 0,
         "U"},
        {"short lines attach as empty user IDs", kHeader + Key("pub", " 512", "ABCDEF", "U") + "short\n\n", 1,
         0, "U\r\n\t\r\n\t"},
        {"short signature line", kHeader + Key("pub", " 512", "ABCDEF", "U") + "sig\n" + "x\n", 1, 1, "U"},
        {"NUL bytes kept", kHeader + Key("pub", " 512", "ABCDEF", std::string("A\0B", 3)), 1, 0,
         std::string("A\0B", 3)},
        {"bare carriage returns stay in the text", kHeader + Key("pub", " 512", "ABCDEF", "A\rB"), 1, 0,
         "A\rB"},
        {"only the last carriage return is dropped", kHeader + Key("pub", " 512", "ABCDEF", "U\r\r"), 1, 0,
         "U\r"},
        {"non-UTF-8 bytes kept", kHeader + Key("pub", " 512", "ABCDEF", "M\xfcller \xc3"), 1, 0,
         "M\xfcller \xc3"},
    };
    for (const Case& c : cases) {
        KeyTables t;
        ParsePublicListingBytes(c.text, t);
        EXPECT_EQ(t.pubkeys.size(), c.keys) << c.name;
        EXPECT_EQ(t.sigs.size(), c.sigs) << c.name;
        if (!t.pubkeys.empty()) {
            EXPECT_EQ(t.pubkeys[0].userid, c.firstUserId) << c.name;
        }
    }
}

TEST(SecretListing, OnlySecretKeyLinesAreKeys) {
    KeyTables t;
    // The fingerprint stands before the first key and has nothing to attach to, so it is dropped.
    ParseSecretListingBytes(kHeader + Fp("before") + Key("sec", " 512", "ABCDEF", "U") +
                                Key("pub", " 512", "111111", "P") + Sig("222222", "S"),
                            "", t);
    ASSERT_EQ(t.seckeys.size(), 1u);
    EXPECT_EQ(t.seckeys[0].fingerprint, "");
    // "pub" and "sig" lines are continuations on the secret side.
    EXPECT_EQ(t.seckeys[0].userid, "U\r\n\tP\r\n\tS");
}

}  // namespace
}  // namespace vurd
