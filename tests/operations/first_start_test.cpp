#include "operations/first_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "operations/app_context.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

class FirstStartTest : public ::testing::Test {
  protected:
    testing::TempDir root;
    testing::FakeHost host;
    AppContext ctx{host};
    void SetUp() override {
        ctx.paths = MakeWorkingPaths(root.file("home/.pgp"), root.path(), root.file("config/vurd/vurd.ini"));
        ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
        testing::WriteAll(root.file("pgp-program"), "#!/bin/sh\n");
    }
};

TEST_F(FirstStartTest, AcceptedOfferMakesThePrivateDirectoryWithTheLink) {
    host.yesNoAnswers = {true};
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_NE(host.questions[0].find(ctx.paths.PgpDir), std::string::npos);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(ctx.paths.PgpDir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::read_symlink(ctx.paths.PgpDir + "/pgp"), root.file("pgp-program"));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(FirstStartTest, DeclinedOfferCreatesNothingAndIsNotRepeated) {
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_FALSE(testing::Exists(ctx.paths.PgpDir));
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    EXPECT_EQ(host.questions.size(), 1u);
}

TEST_F(FirstStartTest, ExistingDirectoryIsLeftAlone) {
    std::filesystem::create_directories(ctx.paths.PgpDir);
    OfferPgpDirectory(ctx, root.file("pgp-program"));
    EXPECT_TRUE(host.questions.empty());
    EXPECT_FALSE(testing::Exists(ctx.paths.PgpDir + "/pgp"));
}

}  // namespace
}  // namespace vurd
