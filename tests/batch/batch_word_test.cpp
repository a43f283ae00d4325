// Writing file names into batch lines: what is quoted, what is refused, and that the line reader gives back
// exactly the name.
#include "runner/batch/batch_word.h"

#include <gtest/gtest.h>

#include <random>

#include "runner/batch/batch_line.h"

namespace vurd {
namespace {

// Only blanks, tabs and the characters + & | < > bring on quotes. Shell characters such as $ ; `
// and %, a leading dash and bytes that are not valid UTF-8 are written as they are.
TEST(QuoteBatchWord, WrittenForms) {
    struct Case {
        std::string name, written;
    } cases[] = {
        {"/home/u/.pgp/pubring.pgp", "/home/u/.pgp/pubring.pgp"},
        {"-leading;$(x)`y`~*?%PATH%'!\\", "-leading;$(x)`y`~*?%PATH%'!\\"},
        {"\xff\xfe\x80", "\xff\xfe\x80"},
        {"my file.asc", "\"my file.asc\""},
        {"tab\there", "\"tab\there\""},
        {"a+b", "\"a+b\""},
        {"a&b", "\"a&b\""},
        {"a|b", "\"a|b\""},
        {"<in>", "\"<in>\""},
    };
    for (const auto& c : cases) {
        // Starts with old text to show that a successful call empties the message.
        std::string error = "stale";
        EXPECT_EQ(QuoteBatchWord(c.name, &error), c.written) << c.name;
        EXPECT_EQ(error, "") << c.name;
    }
}

// Line breaks and NUL appear as ? in the message, which keeps it on one line, while a double quote
// is shown as it is. The name with the NUL is built with an explicit length of 5, as the
// constructor would otherwise stop after "nul".
TEST(QuoteBatchWord, RefusedNamesAreNamedInTheMessage) {
    struct Case {
        std::string name;
        BatchWordError error;
        std::string message;
    } cases[] = {
        {"say \"hi\".asc", BatchWordError::kDoubleQuote,
         "The file name say \"hi\".asc cannot be used in a job: it holds a double quote"},
        {"two\nlines", BatchWordError::kLineBreak,
         "The file name two?lines cannot be used in a job: it holds a line break"},
        {"cr\r", BatchWordError::kLineBreak,
         "The file name cr? cannot be used in a job: it holds a line break"},
        {std::string("nul\0x", 5), BatchWordError::kNul,
         "The file name nul?x cannot be used in a job: it holds a NUL character"},
        {"", BatchWordError::kEmpty, "An empty file name cannot be used in a job"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckBatchWord(c.name), c.error) << c.message;
        std::string error;
        EXPECT_EQ(QuoteBatchWord(c.name, &error), std::nullopt) << c.message;
        EXPECT_EQ(error, c.message);
        // The message is optional: a null pointer gives the same refusal without one.
        EXPECT_EQ(QuoteBatchWord(c.name, nullptr), std::nullopt);
    }
}

// Every name the helper accepts comes back as exactly one word from each line form that carries file names.
void ExpectRoundTrip(const std::string& name) {
    const std::optional<std::string> q = QuoteBatchWord(name, nullptr);
    // Refused names end here without a failure, so random names may contain quotes and line
    // breaks; the refusals have their own test above.
    if (!q) return;
    // The second use of the name touches the > with no blank between, so a name that was not
    // closed off properly would run into the redirect.
    const BatchLine program = ParseBatchLine("/bin/prog -x " + *q + " " + *q + ">" + *q);
    ASSERT_EQ(program.command, BatchCommand::kProgram) << name;
    EXPECT_EQ(program.words, (std::vector<std::string>{"/bin/prog", "-x", name, name})) << name;
    EXPECT_EQ(program.redirects, (std::vector<BatchRedirect>{{name, false}})) << name;

    // The + stands directly between the two names, so one inside a name that was left unquoted
    // would split it into further sources.
    const BatchLine copy = ParseBatchLine("echo y | copy " + *q + "+" + *q + " " + *q);
    ASSERT_EQ(copy.command, BatchCommand::kCopy) << name;
    EXPECT_EQ(copy.words, (std::vector<std::string>{name, name})) << name;
    EXPECT_EQ(copy.target, name) << name;

    const BatchLine rem = ParseBatchLine("rem>" + *q);
    EXPECT_EQ(rem.redirects, (std::vector<BatchRedirect>{{name, false}})) << name;
}

TEST(QuoteBatchWord, AcceptedNamesRoundTripThroughTheLineReader) {
    // These names look like blanks, operators or commands to the line reader. Words such as echo
    // and rem need no quotes in these lines, because they never stand first.
    for (const std::string name : {"plain", "with blank", " lead", "trail ", "a  b", "\t", "+", "a+b+c", ">",
                                   ">>x", "|", "<", "&", "@at", "echo", "rem", "\xff"})
        ExpectRoundTrip(name);

    // Names drawn from an alphabet weighted towards the characters that matter to the line reader.
    const std::string alphabet = " \t<>|&+@\"\r\n;$()`~*-/xy\xff\x01";
    // The fixed seed, with a generator whose sequence the C++ standard lays down, makes a failing
    // name turn up again on the next run.
    std::mt19937 random(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        // Lengths run from 1 to 12, so the empty name, which is refused, is never drawn.
        const int length = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
        ExpectRoundTrip(name);
    }
}

}  // namespace
}  // namespace vurd
