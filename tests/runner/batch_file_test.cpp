/*
 * Pins the exact bytes of the job's batch file and the cases in which none is written. The tests
 * that write point an AppContext at a directory, call WriteBatchFile, and judge the result by the
 * file on disk and by the messages the FakeHost collected.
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

TEST(BatchFile, RefreshLinesByteForByte) {
    WorkingPaths p = MakeWorkingPaths("/pgp", "/tmp", "/c/vurd.ini");
    auto lines = RefreshLines(p.PgpCommand, p.SecRingPath, p.PubRingPath, p.SecListFile, p.PubListFile);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "echo gathering secret ring information...");
    // PgpCommand ends in a blank of its own and the line adds another, so two blanks before -kvvc
    // are part of the expected bytes.
    EXPECT_EQ(lines[1], "/pgp/pgp  -kvvc \" \" /pgp/secring.pgp>/tmp/vurds.tmp");
    EXPECT_EQ(lines[2], "echo gathering public ring information...");
    EXPECT_EQ(lines[3], "/pgp/pgp  -kvvc \" \" /pgp/pubring.pgp>/tmp/vurdp.tmp");
}

TEST(BatchFile, LayoutWithCrLfAndPrivateMode) {
    testing::TempDir dir;
    testing::FakeHost host;
    AppContext ctx(host);
    ctx.paths = MakeWorkingPaths(dir.path(), dir.path(), dir.file("rings.ini"));
    ASSERT_TRUE(WriteBatchFile(ctx, {"echo one", "echo two"}));
    EXPECT_EQ(ReadAll(ctx.paths.BatchFile), "@echo off\r\ncls\r\necho one\r\necho two\r\n");
    struct stat st {};
    ::stat(ctx.paths.BatchFile.c_str(), &st);
    // The mask drops the file type bits, leaving the permissions alone to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(WriteBatchFile(ctx, {"echo three"}));  // replaces the earlier job
    EXPECT_EQ(ReadAll(ctx.paths.BatchFile), "@echo off\r\ncls\r\necho three\r\n");
}

TEST(BatchFile, NeverWritesThroughAPlantedLink) {
    testing::TempDir dir;
    testing::WriteAll(dir.file("victim"), "keep");
    // The link has the very name of the batch file, so a write that followed it would replace the
    // victim's "keep".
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
    EXPECT_EQ(BatchName(ctx, "/docs/letter.txt"), "/docs/letter.txt");
    EXPECT_EQ(BatchName(ctx, "/docs/my letter.txt"), "\"/docs/my letter.txt\"");
    // A quote or a line break is refused even though a blank can be quoted. Each refusal adds one
    // message and the two accepted names add none, hence 2 below.
    EXPECT_FALSE(BatchName(ctx, "/docs/a\"b").has_value());
    EXPECT_FALSE(BatchName(ctx, "/docs/a\nb").has_value());
    EXPECT_EQ(host.messages.size(), 2u);
}

}  // namespace
}  // namespace vurd
