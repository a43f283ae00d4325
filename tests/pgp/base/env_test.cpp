/*
 * Checks how configuration text and the process's environment variables become settings, and how
 * ring file names are judged.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/base/env.h"
#include "pgp/engines/rings.h"

using namespace vurd::pgp;

TEST(PgpConfig, ReadsTheWindowsConfigLines) {
    Config c = ParseConfig(
        "language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4\r\nMyName="
        "0xABCDEF\r\n");
    EXPECT_EQ(c.myName, "0xABCDEF");
    EXPECT_EQ(c.completesNeeded, 1);
    EXPECT_EQ(c.marginalsNeeded, 2);
    EXPECT_EQ(c.certDepth, 4);
    EXPECT_TRUE(c.warnings.empty());
    // The value that is no number leaves the setting at -1, and the two bad lines give two
    // warnings.
    Config bad = ParseConfig("Completes_Needed=x\nnonsense\n");
    EXPECT_EQ(bad.completesNeeded, -1);
    EXPECT_EQ(bad.warnings.size(), 2u);
}

TEST(PgpEnvironment, PgpPathAndHome) {
    setenv("PGPPATH", "/home/u/.pgp/", 1);
    unsetenv("GNUPGHOME");
    Environment e = ReadEnvironment();
    EXPECT_EQ(e.pgpDir, "/home/u/.pgp");
    EXPECT_EQ(e.gnupgHome, "/home/u/.pgp");
    EXPECT_EQ(e.pubRing(), "/home/u/.pgp/pubring.pgp");
    // An empty PGPPATH counts as not set, so the directory falls back to ".pgp" under HOME, while
    // GNUPGHOME, when set, overrides only gnupgHome.
    setenv("PGPPATH", "", 1);
    setenv("HOME", "/home/v", 1);
    setenv("GNUPGHOME", "/g", 1);
    e = ReadEnvironment();
    EXPECT_EQ(e.pgpDir, "/home/v/.pgp");
    EXPECT_EQ(e.gnupgHome, "/g");
    unsetenv("GNUPGHOME");
    EXPECT_EQ(TrustDbFor("/p/pubring.pgp"), "/p/pubring.trust");
    EXPECT_TRUE(IsSecretRingName("/p/secring.pgp"));
    // Only the file name decides, not a "sec" in the directory.
    EXPECT_FALSE(IsSecretRingName("/sec/pubring.pgp"));
}
