#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/key_commands/key_commands.h"

using namespace vurd::pgp;

TEST(PgpKeyGen, SizesGpgAccepts) {
    // Below 2048 bits (the old presets 384 to 1264 of older batch files) keys are made of 2048.
    std::vector<std::pair<int, int>> cases = {{0, 2048},    {384, 2048},  {1264, 2048}, {2047, 2048},
                                              {2048, 2048}, {2049, 2080}, {3000, 3008}, {4096, 4096},
                                              {4097, 4096}, {9000, 4096}};
    for (auto [in, out] : cases) EXPECT_EQ(RsaSizeFor(in), out) << in;
}
