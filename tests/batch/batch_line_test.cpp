// Reading batch files into lines and lines into commands, words and redirects.
#include "runner/batch/batch_line.h"

#include <gtest/gtest.h>

namespace vurd {
namespace {

using V = std::vector<std::string>;

// A line ends at LF, and a CR right before that end, or at the end of the text, is dropped with
// it. A final line end opens no further line: "\n" is one empty line, while an empty text has no
// lines at all.
TEST(SplitBatchText, LineEnds) {
    struct Case {
        std::string text;
        V lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"a\rb\r\n", {"a\rb"}},  // a lone CR inside a line stays
        {"last\r", {"last"}},
        {"\n", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitBatchText(c.text), c.lines) << c.text;
}

// Quotes group characters but do not end a word: a"b c"d is read as a, then b c, then d, giving
// the single word ab cd. An empty pair still makes an empty word, and an unclosed quote runs to
// the end of the line, trailing blanks included. Characters such as & ; $ and * are ordinary here,
// unlike in a shell. A built-in name counts only as a whole word, so echoes is a program.
TEST(ParseBatchLine, ProgramWords) {
    struct Case {
        std::string line;
        V words;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  \tprog\t\ta    b  \t", {"prog", "a", "b"}},
        {"prog \" \" \"\" x", {"prog", " ", "", "x"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"a > b | c < d\"", {"prog", "a > b | c < d"}},
        {"prog x \"unclosed  rest > of  ", {"prog", "x", "unclosed  rest > of  "}},
        {"prog a+b & c;d $(e) `f` *", {"prog", "a+b", "&", "c;d", "$(e)", "`f`", "*"}},
        {"\"/opt/my tools/prog\" -x", {"/opt/my tools/prog", "-x"}},
        {"echoes hi", {"echoes", "hi"}},  // not the echo command
        {"remark", {"remark"}},
    };
    for (const auto& c : cases) {
        const BatchLine line = ParseBatchLine(c.line);
        EXPECT_EQ(line.command, BatchCommand::kProgram) << c.line;
        EXPECT_EQ(line.words, c.words) << c.line;
        // Shows that a > between quotes, closed or not, stays part of the word and opens no
        // redirect.
        EXPECT_TRUE(line.redirects.empty()) << c.line;
    }
}

// An unquoted > ends the word before it even without a blank, and the next word is its target.
// Words after the target belong to the command again: "prog a > out b" has the words prog, a, b.
// The flag is true for >> only, and several redirects are kept in the order written.
TEST(ParseBatchLine, Redirects) {
    using R = std::vector<BatchRedirect>;
    struct Case {
        std::string line;
        V words;
        R redirects;
    } cases[] = {
        {"/p/pgp  -kvvc \" \" /r/secring.pgp>/t/vurds.tmp",
         {"/p/pgp", "-kvvc", " ", "/r/secring.pgp"},
         {{"/t/vurds.tmp", false}}},
        {"prog a > out b", {"prog", "a", "b"}, {{"out", false}}},
        {"prog>out", {"prog"}, {{"out", false}}},
        {"prog a>\"my dir/o u t\"", {"prog", "a"}, {{"my dir/o u t", false}}},
        {"prog a >>log", {"prog", "a"}, {{"log", true}}},
        {"prog >one >two", {"prog"}, {{"one", false}, {"two", false}}},
        {"prog \"a>b\"", {"prog", "a>b"}, {}},
    };
    for (const auto& c : cases) {
        const BatchLine line = ParseBatchLine(c.line);
        EXPECT_EQ(line.command, BatchCommand::kProgram) << c.line;
        EXPECT_EQ(line.words, c.words) << c.line;
        EXPECT_EQ(line.redirects, c.redirects) << c.line;
    }
}

// Names match in any case, and leading @ signs and blanks are taken off first, with an @ making
// the line quiet even when nothing follows. Echo drops exactly one blank after its name and keeps
// the rest as it is, so "echo  two  blanks " gives " two  blanks ". A > or a quote in that text
// has no effect.
TEST(ParseBatchLine, BuiltinCommands) {
    struct Case {
        std::string line;
        BatchCommand command;
        bool quiet;
        std::string text;
    } cases[] = {
        {"@echo off", BatchCommand::kEchoOff, true, ""},
        {"ECHO On", BatchCommand::kEchoOn, false, ""},
        {"echo", BatchCommand::kEchoState, false, ""},
        {"echo   ", BatchCommand::kEchoState, false, ""},
        {"echo Initializing key information...", BatchCommand::kEcho, false,
         "Initializing key information..."},
        {"echo  two  blanks ", BatchCommand::kEcho, false, " two  blanks "},
        {"echo a>b \"c", BatchCommand::kEcho, false, "a>b \"c"},
        {"  @ @cls", BatchCommand::kCls, true, ""},
        {"Pause", BatchCommand::kPause, false, ""},
        {"rem anything > here", BatchCommand::kRem, false, ""},
        {"@", BatchCommand::kNothing, true, ""},
        {" \t ", BatchCommand::kNothing, false, ""},
    };
    for (const auto& c : cases) {
        const BatchLine line = ParseBatchLine(c.line);
        EXPECT_EQ(line.command, c.command) << c.line;
        EXPECT_EQ(line.quiet, c.quiet) << c.line;
        EXPECT_EQ(line.text, c.text) << c.line;
        EXPECT_TRUE(line.redirects.empty()) << c.line;
    }
}

// Rem takes a redirect only when it comes directly after the name; in "rem anything > here",
// tested above, it is part of the remark. Words after the target are dropped, and a line that
// begins with > is treated as a rem too.
TEST(ParseBatchLine, RemCreatesFile) {
    struct Case {
        std::string line;
        BatchRedirect redirect;
    } cases[] = {
        {"rem>/k/pubring.pgp", {"/k/pubring.pgp", false}},
        {"rem >/k/pubring.pgp", {"/k/pubring.pgp", false}},
        {"REM > \"/k/my ring.pgp\" trailing words", {"/k/my ring.pgp", false}},
        {">/k/bare", {"/k/bare", false}},
    };
    for (const auto& c : cases) {
        const BatchLine line = ParseBatchLine(c.line);
        EXPECT_EQ(line.command, BatchCommand::kRem) << c.line;
        EXPECT_EQ(line.redirects, std::vector<BatchRedirect>{c.redirect}) << c.line;
    }
}

// Sources are joined by +, with or without blanks around it, and the word after the last source is
// the target. Without one the first source is the target, so "copy a+b" yields target a. A +
// inside quotes belongs to the name. The "echo y |" in front of copy is accepted, although other
// pipes are refused below.
TEST(ParseBatchLine, Copy) {
    struct Case {
        std::string line;
        V sources;
        std::string target;
    } cases[] = {
        {"echo y | copy /t/a.asc+/t/k.asc /t/a.asc", {"/t/a.asc", "/t/k.asc"}, "/t/a.asc"},
        {"echo y|copy a+b a", {"a", "b"}, "a"},
        {"copy \"my a\"+\"k+1\" \"my a\"", {"my a", "k+1"}, "my a"},
        {"copy a + b + c d", {"a", "b", "c"}, "d"},
        {"copy a+b", {"a", "b"}, "a"},
        {"copy \"x+y\" z", {"x+y"}, "z"},
    };
    for (const auto& c : cases) {
        const BatchLine line = ParseBatchLine(c.line);
        // Sources and target mean something only for a copy, so the case stops here otherwise. The
        // text is printed because a refused line always has to carry one, as the next test
        // demands.
        ASSERT_EQ(line.command, BatchCommand::kCopy) << c.line << ": " << line.text;
        EXPECT_EQ(line.words, c.sources) << c.line;
        EXPECT_EQ(line.target, c.target) << c.line;
    }
}

// A line the reader cannot carry out is not cut down to the part it understands: it becomes
// kInvalid as a whole, with a text. The cases cover pipes, input redirects, redirects without a
// target, a + with no name on one side, a copy with too many words and a redirected copy.
TEST(ParseBatchLine, LinesThatCannotRun) {
    for (const std::string line : {"prog a | more", "prog < in", "prog >", "prog > >x", "rem>", "copy",
                                   "copy +a b", "copy a+ ", "copy a b c", "copy a b >x", "echo hi | prog"}) {
        const BatchLine parsed = ParseBatchLine(line);
        EXPECT_EQ(parsed.command, BatchCommand::kInvalid) << line;
        EXPECT_FALSE(parsed.text.empty()) << line;
    }
}

// Checks that neither the number of words nor the length of the line is cut off. Blanks alternate
// between three spaces and a tab with a space, so runs of mixed separators are covered too.
TEST(ParseBatchLine, LongLineWithManyWords) {
    std::string line = "prog";
    V expected = {"prog"};
    for (int i = 0; i < 20000; ++i) {
        const std::string word = "w" + std::to_string(i);
        line += (i % 2 ? "\t " : "   ") + word;
        expected.push_back(word);
    }
    // Guards the premise of the test: the words add up to 108890 characters and the separators to
    // 50000, which with "prog" makes 158894.
    ASSERT_GE(line.size(), 100000u);
    EXPECT_EQ(ParseBatchLine(line).words, expected);
}

}  // namespace
}  // namespace vurd
