/*
 * Checks which RSA key size RsaSizeFor gives for a requested one.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/commands/commands.h"

using namespace vurd::pgp;

TEST(PgpKeyGen, SizesGpgAccepts) {
    // Requested and expected bits: 384 is raised to 1024, 1264 to 1280, and 9000 is cut to 4096.
    std::vector<std::pair<int, int>> cases = {{384, 1024},  {512, 1024},  {1024, 1024}, {1264, 1280},
                                              {1280, 1280}, {2048, 2048}, {9000, 4096}};
    for (auto [in, out] : cases) EXPECT_EQ(RsaSizeFor(in), out) << in;
}
