/*
 * Checks the text helpers against tables of inputs with their exact results: ASCII case mapping,
 * the hex test, the line walk and the field split. The line walk runs twice per text, through
 * next() and through a range-for, and both must yield the same lines. Reading a whole file is
 * tried on real files in a temporary directory.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vurd {
namespace {

TEST(TextCase, OnlyAsciiLettersChange) {
    const struct {
        std::string text, lower, upper;
    } cases[] = {
        {"", "", ""},
        {"MiXeD 09-z", "mixed 09-z", "MIXED 09-Z"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letters
        {"\xc3\x84rger \xc4\xb0", "\xc3\x84rger \xc4\xb0", "\xc3\x84RGER \xc4\xb0"},  // UTF-8 bytes stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lower(c.text), c.lower);
        EXPECT_EQ(Upper(c.text), c.upper);
    }
    EXPECT_EQ(LowerChar('Q'), 'q');
    EXPECT_EQ(UpperChar('q'), 'Q');
}

TEST(TextHex, ARunOfHexDigitsInEitherCase) {
    // The single characters sit just outside the digit and letter ranges, so a bound that is off
    // by one fails here; "\xef" is negative where char is signed.
    const std::pair<std::string, bool> cases[] = {
        {"0123456789abcdefABCDEF", true},
        {"a", true},
        {"", false},
        {"0x12", false},
        {"12 ", false},
        {"g", false},
        {"G", false},
        {"\xef", false},
        {"/", false},
        {":", false},
        {"@", false},
        {"`", false},
    };
    for (const auto& [text, hex] : cases) EXPECT_EQ(IsHex(text), hex) << text;
}

// lines[i] and ends[i] belong together, and joining the pairs in order gives back text; an empty
// end means the text stopped without a line end.
struct LinesCase {
    std::string text;
    std::vector<std::string> lines, ends;
};

TEST(TextLinesWalk, LineFeedsAndCarriageReturns) {
    const LinesCase cases[] = {
        {"", {}, {}},
        {"\n", {""}, {"\n"}},
        {"one", {"one"}, {""}},
        {"one\n", {"one"}, {"\n"}},
        {"one\ntwo", {"one", "two"}, {"\n", ""}},
        {"one\r\ntwo\r\n", {"one", "two"}, {"\r\n", "\r\n"}},
        {"one\n\n\nfour", {"one", "", "", "four"}, {"\n", "\n", "\n", ""}},
        {"last\r", {"last"}, {"\r"}},
        {"\r", {""}, {"\r"}},
        {"a\r\r\nb", {"a\r", "b"}, {"\r\n", ""}},  // only one carriage return is the line's end
        {"a\rb\n", {"a\rb"}, {"\n"}},
    };
    for (const LinesCase& c : cases) {
        // PrintToString escapes control characters, so a failing case shows its \r and \n.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        std::vector<std::string> lines, ends;
        TextLines walk(c.text);
        std::string_view line, end;
        while (walk.next(line, &end)) lines.emplace_back(line), ends.emplace_back(end);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(ends, c.ends);
        std::vector<std::string> ranged;
        for (std::string_view l : TextLines(c.text)) ranged.emplace_back(l);
        EXPECT_EQ(ranged, c.lines);
    }
}

TEST(TextFields, EmptyFieldsAreKept) {
    // n separators make n + 1 fields: the ten colons of the fpr line give eleven, with ABCD at
    // index 9.
    const std::pair<std::string, std::vector<std::string_view>> cases[] = {
        {"", {""}},
        {"pub", {"pub"}},
        {"fpr:::::::::ABCD:", {"fpr", "", "", "", "", "", "", "", "", "ABCD", ""}},
        {":", {"", ""}},
        {"/usr/bin::/bin", {"/usr/bin", "", "/bin"}},
    };
    for (const auto& [line, fields] : cases) EXPECT_EQ(SplitFields(line), fields) << line;
    EXPECT_EQ(SplitFields("a,b", ','), (std::vector<std::string_view>{"a", "b"}));
}

TEST(TextFile, WholeFileOrNothing) {
    testing::TempDir dir;
    // The length is explicit because construction from the bare literal would stop at the NUL,
    // after 8 of the 15 bytes.
    const std::string bytes("one\r\ntwo\0three\n", 15);
    testing::WriteAll(dir.file("f"), bytes);
    testing::WriteAll(dir.file("empty"), "");
    EXPECT_EQ(ReadWholeFile(dir.file("f")), bytes);
    // An empty file is a successful read, distinct from the nullopt of a missing one.
    EXPECT_EQ(ReadWholeFile(dir.file("empty")), "");
    EXPECT_EQ(ReadWholeFile(dir.file("missing")), std::nullopt);
}

}  // namespace
}  // namespace vurd
