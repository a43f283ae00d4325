/*
 * Runs the text helpers over tables of inputs and expected results: ASCII case mapping, the hex
 * test, and splitting text into lines and a line into colon fields. Each test prints the input on
 * a mismatch, so a new edge case needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgp/base/text.h"

using namespace vurd::pgp;

// Case changes touch only ASCII letters: the bytes of a UTF-8 user ID stay as they are.
TEST(PgpText, CaseChangesOnlyAsciiLetters) {
    struct Case {
        std::string in, lower, upper;
    };
    // The last row passes its length, 3, because a string built from the bare literal would stop
    // at the zero byte and test only "a".
    for (const Case& c :
         std::vector<Case>{{"", "", ""},
                           {"AbC-09_z", "abc-09_z", "ABC-09_Z"},
                           {"J\xc3\xbcrgen \xc3\x9c", "j\xc3\xbcrgen \xc3\x9c", "J\xc3\xbcRGEN \xc3\x9c"},
                           {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)}}) {
        EXPECT_EQ(Lower(c.in), c.lower) << c.in;
        EXPECT_EQ(Upper(c.in), c.upper) << c.in;
    }
}

TEST(PgpText, HexIsNonEmptyAndOnlyHexDigits) {
    struct Case {
        std::string in;
        bool hex;
    };
    for (const Case& c : std::vector<Case>{{"", false},
                                           {"0123456789abcdefABCDEF", true},
                                           {"0x12", false},
                                           {"12 ", false},
                                           {"g", false},
                                           {"\xaa", false}})
        EXPECT_EQ(IsHex(c.in), c.hex) << c.in;
}

// Lines without their '\n'; a last line without one counts, an ending '\n' gives no empty line.
TEST(PgpText, LinesOfAText) {
    struct Case {
        std::string in;
        std::vector<std::string> lines;
    };
    for (const Case& c : std::vector<Case>{{"", {}},
                                           {"\n", {""}},
                                           {"a", {"a"}},
                                           {"a\n", {"a"}},
                                           {"a\r\nb", {"a\r", "b"}},
                                           {"a\n\nb\n\n", {"a", "", "b", ""}}}) {
        std::vector<std::string> got;
        for (std::string_view line : Lines(c.in)) got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << c.in;
    }
}

// N colons give N + 1 fields, empty ones included: the four in the last row give five, and the
// empty string gives one. The escape \x3a is neither decoded nor taken as a separator.
TEST(PgpText, ColonFields) {
    struct Case {
        std::string in;
        std::vector<std::string> fields;
    };
    for (const Case& c : std::vector<Case>{{"", {""}},
                                           {":", {"", ""}},
                                           {"pub:u:255", {"pub", "u", "255"}},
                                           {"uid:::x\\x3ay:", {"uid", "", "", "x\\x3ay", ""}}}) {
        // Starts non-empty to show that SplitColons replaces what a reused vector holds instead of
        // appending to it.
        std::vector<std::string> fields{"left over"};
        SplitColons(c.in, fields);
        EXPECT_EQ(fields, c.fields) << c.in;
    }
}
