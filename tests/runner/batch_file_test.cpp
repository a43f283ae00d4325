/*
 * Checks the text of a job's batch file, how it is put on disk, and how names are quoted before
 * they become words in its lines. The tests that go through an AppContext use a FakeHost that
 * collects messages, so a failure shows as a false result together with the text the user would
 * see. QuoteJobNames only hands refusals back to its caller, while QuoteJobNamesOrShowRefusals
 * turns each into a message.
 */
#include "runner/batch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

using testing::ReadAll;

// One name through the commands' quoting step: its batch word, or nothing with the refusal shown.
std::optional<std::string> QuotedOrShown(AppContext& ctx, const std::string& name) {
    std::string word;
    if (!QuoteJobNamesOrShowRefusals(ctx, nullptr, {{name, &word}})) return std::nullopt;
    return word;
}

TEST(BatchFile, RefreshLinesByteForByte) {
    WorkingPaths p = MakeWorkingPaths("/pgp", "/tmp", "/c/vurd.ini");
    auto lines = RefreshLines(p.PgpCommand, p.SecRingPath, p.PubRingPath, p.SecListFile, p.PubListFile);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "echo gathering secret ring information...");
    // Two blanks stand before -kvvc because PgpCommand already ends in a blank and the line adds
    // its own. The blank in quotes is an argument in its own right.
    EXPECT_EQ(lines[1], "/pgp/pgp  -kvvc \" \" /pgp/secring.pgp>/tmp/vurds.tmp");
    EXPECT_EQ(lines[2], "echo gathering public ring information...");
    EXPECT_EQ(lines[3], "/pgp/pgp  -kvvc \" \" /pgp/pubring.pgp>/tmp/vurdp.tmp");
}

TEST(BatchFile, LayoutWithCrLfAndPrivateMode) {
    testing::TempDir dir;
    testing::FakeHost host;
    AppContext ctx(host);
    ctx.paths = MakeWorkingPaths(dir.path(), dir.path(), dir.file("rings.ini"));
    // Two fixed lines go before the caller's lines, and each line ends in CR LF, including the
    // last.
    ASSERT_TRUE(WriteBatchFile(ctx, {"echo one", "echo two"}));
    EXPECT_EQ(ReadAll(ctx.paths.BatchFile), "@echo off\r\ncls\r\necho one\r\necho two\r\n");
    struct stat st {};
    ::stat(ctx.paths.BatchFile.c_str(), &st);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(WriteBatchFile(ctx, {"echo three"}));  // replaces the earlier job
    EXPECT_EQ(ReadAll(ctx.paths.BatchFile), "@echo off\r\ncls\r\necho three\r\n");
}

TEST(BatchFile, NeverWritesThroughAPlantedLink) {
    testing::TempDir dir;
    testing::WriteAll(dir.file("victim"), "keep");
    // The link bears the batch file's own name, so a plain open for writing would follow it and
    // overwrite the victim.
    std::filesystem::create_symlink(dir.file("victim"), dir.file("vurdtemp.bat"));
    testing::FakeHost host;
    AppContext ctx(host);
    ctx.paths = MakeWorkingPaths(dir.path(), dir.path(), dir.file("rings.ini"));
    EXPECT_FALSE(WriteBatchFile(ctx, {"echo x"}));
    EXPECT_EQ(ReadAll(dir.file("victim")), "keep");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].text.find(ctx.paths.BatchFile), std::string::npos);
}

TEST(BatchFile, UnwritableJobFileIsNamed) {
    testing::FakeHost host;
    AppContext ctx(host);
    ctx.paths = MakeWorkingPaths("/nonexistent-pgp", "/nonexistent-temp", "/x");
    EXPECT_FALSE(WriteBatchFile(ctx, {"echo x"}));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].text.find("/nonexistent-temp/vurdtemp.bat"), std::string::npos);
}

TEST(BatchFile, BatchNames) {
    testing::FakeHost host;
    AppContext ctx(host);
    EXPECT_EQ(QuotedOrShown(ctx, "/docs/letter.txt"), "/docs/letter.txt");
    EXPECT_EQ(QuotedOrShown(ctx, "/docs/my letter.txt"), "\"/docs/my letter.txt\"");
    // A blank can be handled by quoting, but a double quote or a line feed inside the name is
    // refused, with one message each.
    EXPECT_FALSE(QuotedOrShown(ctx, "/docs/a\"b").has_value());
    EXPECT_FALSE(QuotedOrShown(ctx, "/docs/a\nb").has_value());
    EXPECT_EQ(host.messages.size(), 2u);
}

TEST(BatchFile, EveryWordOfAJobIsTriedAndEachRefusalNamed) {
    WorkingPaths p = MakeWorkingPaths("/pgp", "/tmp", "/c/vurd.ini");
    // The double quote makes the program path itself refusable; its refusal comes before those of
    // the names.
    p.PgpCommand = "/opt/p\"gp/pgp ";
    std::string pgp, a, b, c;
    std::vector<std::string> refusals;
    // The refused middle name does not stop the work: the words before and after it are still
    // filled in. "-c" becomes "./-c" so that it cannot be read as an option.
    EXPECT_FALSE(QuoteJobNames(p, &pgp, {{"/a b", &a}, {"/b\nc", &b}, {"-c", &c}}, &refusals));
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_NE(refusals[0].find("/opt/p\"gp/pgp"), std::string::npos);
    EXPECT_NE(refusals[1].find("/b"), std::string::npos);
    EXPECT_EQ(a, "\"/a b\"");
    EXPECT_EQ(c, "./-c");

    refusals.clear();
    p.PgpCommand = "/pgp/pgp ";
    EXPECT_TRUE(QuoteJobNames(p, &pgp, {{"/a", &a}}, &refusals));
    // The blank at the end of the command survives and is not taken for part of a name that needs
    // quotes.
    EXPECT_EQ(pgp, "/pgp/pgp ");
    EXPECT_EQ(a, "/a");
    EXPECT_TRUE(refusals.empty());
    // With no names and no command there is nothing to refuse, so null is accepted for both
    // pointers.
    EXPECT_TRUE(QuoteJobNames(p, nullptr, {}, nullptr));
}

TEST(BatchFile, ACommandShowsEveryRefusalOnce) {
    testing::FakeHost host;
    AppContext ctx(host);
    ctx.paths = MakeWorkingPaths("/pgp", "/tmp", "/c/vurd.ini");
    std::string pgp, a, b;
    EXPECT_FALSE(QuoteJobNamesOrShowRefusals(ctx, &pgp, {{"/a\"b", &a}, {"/b\"c", &b}}));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_NE(host.messages[0].text.find("/a\"b"), std::string::npos);
    EXPECT_NE(host.messages[1].text.find("/b\"c"), std::string::npos);
    EXPECT_EQ(host.messages[1].title, "Error");
    EXPECT_TRUE(ctx.errorShown);
}

}  // namespace
}  // namespace vurd
