// The outcome of a job as the interpreter writes it and the window program reads it back.
#include "runner/batch/batch_outcome.h"

#include <gtest/gtest.h>

namespace vurd {
namespace {

using Kind = BatchFailure::Kind;

TEST(BatchOutcome, VisibleTextShowsEveryControlAndBrokenByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain words 0x12AB", "plain words 0x12AB"},
        {"tab\tcr\rlf\nnul" + std::string(1, '\0'), "tab\\x09cr\\x0dlf\\x0anul\\x00"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x95",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x95"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"},  // CSI as a C1 character
        {"raw \x9b"
         "31m",
         "raw \\x9b31m"},                      // CSI as a lone byte
        {"cut \xe2\x82", "cut \\xe2\\x82"},    // a sequence cut short
        {"long \xc0\xaf", "long \\xc0\\xaf"},  // an over-long form of "/"
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(VisibleText(text), shown) << shown;
}

TEST(BatchOutcome, ShownCommandNamesTheProgramAndShowsTheArguments) {
    EXPECT_EQ(ShownCommand({"/home/u/.pgp/pgp", "-e", "/tmp/letter.txt", "0x1234"}),
              "pgp -e /tmp/letter.txt 0x1234");
    EXPECT_EQ(ShownCommand({"pgp", "-kvvc", " ", "my ring.pgp", ""}), "pgp -kvvc \" \" \"my ring.pgp\" \"\"");
    EXPECT_EQ(ShownCommand({"pgp", "evil\x1b[2Jname\n"}), "pgp evil\\x1b[2Jname\\x0a");
    EXPECT_EQ(ShownCommand({"/odd/dir/"}), "/odd/dir/");
    EXPECT_EQ(ShownCommand({}), "");
}

TEST(BatchOutcome, FailureTexts) {
    const std::pair<BatchFailure, std::string> cases[] = {
        {{3, Kind::kExit, 2, "pgp -e a"}, "pgp -e a (exit status 2)"},
        {{4, Kind::kSignal, 9, "pgp -kg"}, "pgp -kg (ended by signal 9)"},
        {{1, Kind::kNotRun, 0, "nosuch x"}, "nosuch x (could not be run)"},
    };
    for (const auto& [failure, text] : cases) EXPECT_EQ(FailureText(failure), text);
}

TEST(BatchOutcome, WrittenEntriesReadBack) {
    const BatchOutcome written{true,
                               {{3, Kind::kExit, 2, "pgp -e \"my letter.txt\" 0x1234"},
                                {5, Kind::kSignal, 15, "pgp a\\x1bb back\\\\slash"},
                                {7, Kind::kNotRun, 0, "echo y | copy a+b a"}},
                               {}};
    std::string text = OutcomeHeaderLine();
    for (const auto& f : written.failures) text += OutcomeFailureLine(f);
    text += OutcomeFinishedLine();
    EXPECT_EQ(ParseOutcome(text), written);
    // A command that is not visible yet is made so on the way into the file, never twice.
    const std::string raw = OutcomeFailureLine({1, Kind::kExit, 1, "pgp \x1b[2J"});
    EXPECT_EQ(raw, "failed 1 exit 1 pgp \\x1b[2J\n");
    EXPECT_EQ(ParseOutcome(OutcomeHeaderLine() + raw)->failures.at(0).command, "pgp \\x1b[2J");
}

TEST(BatchOutcome, UnfinishedDamagedAndForeignFiles) {
    const std::string header = OutcomeHeaderLine();
    // Started, ended before its end.
    EXPECT_EQ(ParseOutcome(header), (BatchOutcome{false, {}, {}}));
    EXPECT_FALSE(ParseOutcome(header)->succeeded());
    EXPECT_TRUE(ParseOutcome(header + "finished\n")->succeeded());
    EXPECT_TRUE(ParseOutcome(header + "finished")->succeeded());  // no line end at the very end
    // Not an outcome file at all.
    for (const std::string& text :
         std::vector<std::string>{"", "finished\n", "vurd-batch outcome", "VURD-BATCH OUTCOME\nfinished\n",
                                  std::string("\0\xff", 2)})
        EXPECT_FALSE(ParseOutcome(text)) << text;
    // Lines that cannot be read are skipped; a command changed by hand is shown visibly.
    const auto damaged = ParseOutcome(header +
                                      "failed\nfailed x exit 1 a\nfailed 1 quit 1 a\nfailed 1 exit -1 a\n"
                                      "failed 1 exit 99999999999 a\nfailed 2 exit 1\n"
                                      "failed 3 signal 6 p \x1b\x07\nnoise\n");
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->failures,
              (std::vector<BatchFailure>{{2, Kind::kExit, 1, ""}, {3, Kind::kSignal, 6, "p \\x1b\\x07"}}));
    EXPECT_FALSE(damaged->finished);
}

TEST(BatchOutcome, ReportsStayWithTheLineTheyFollow) {
    const std::string text = OutcomeHeaderLine() + OutcomeRunLine(3, "pgp -d \"my letter.asc\"") +
                             "report signature good 0x1234ABCD 2024-05-01 Ann <ann@example.org>\n"
                             "report wrote /tmp/my letter\n"
                             "failed 3 exit 1 pgp -d \"my letter.asc\"\n" +
                             OutcomeRunLine(5, "echo gathering public ring information...") +
                             OutcomeRunLine(6, "pgp -kvvc \" \" pubring.pgp") +
                             "report noencrypt 0x0BADF00D expired\n"
                             "finished\n";
    const auto outcome = ParseOutcome(text);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->runs,
              (std::vector<BatchRun>{
                  {3,
                   "pgp -d \"my letter.asc\"",
                   {"signature good 0x1234ABCD 2024-05-01 Ann <ann@example.org>", "wrote /tmp/my letter"}},
                  {5, "echo gathering public ring information...", {}},
                  {6, "pgp -kvvc \" \" pubring.pgp", {"noencrypt 0x0BADF00D expired"}}}));
}

TEST(BatchOutcome, StrayAndForeignReportLines) {
    const std::string header = OutcomeHeaderLine();
    // A report before any run entry, a bare "report", unknown words, a run line without a number,
    // a report written with control characters by a program that did not make it visible.
    const auto outcome = ParseOutcome(header +
                                      "report wrote early.txt\nreport\nreport \nreported 1\n"
                                      "run x pgp\nrun 2\nsomething new 1 2\n"
                                      "report wrote evil\x1b[2J.txt\n");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->runs,
              (std::vector<BatchRun>{{0, "", {"wrote early.txt"}}, {2, "", {"wrote evil\\x1b[2J.txt"}}}));
    // The run entry shows its command visibly on the way in, never twice.
    EXPECT_EQ(OutcomeRunLine(4, "pgp \x1b[2J"), "run 4 pgp \\x1b[2J\n");
    EXPECT_EQ(ParseOutcome(header + OutcomeRunLine(4, "pgp \x1b[2J"))->runs.at(0).command, "pgp \\x1b[2J");
}

TEST(BatchOutcome, FilesBesideTheBatchFile) {
    EXPECT_EQ(OutcomeFileFor("/tmp/vurd-1000/vurdtemp.bat"), "/tmp/vurd-1000/vurdjob.tmp");
    EXPECT_EQ(JobFifoFor("/tmp/vurd-1000/vurdtemp.bat"), "/tmp/vurd-1000/vurdjob.fifo");
    EXPECT_EQ(OutcomeFileFor("/vurdtemp.bat"), "/vurdjob.tmp");
    EXPECT_EQ(OutcomeFileFor("vurdtemp.bat"), "./vurdjob.tmp");
}

}  // namespace
}  // namespace vurd
