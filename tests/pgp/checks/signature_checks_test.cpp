/*
 * Checks two things signature checking relies on: the count of usable CPUs and the signature cache
 * on disk. The CPU test narrows its own affinity mask and puts it back afterwards. The cache test
 * writes three entries, reads them back, then overwrites the same file with damaged copies, which
 * must read as an empty cache and not as part of one.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/checks/signature_checks.h"

using namespace vurd::pgp;

// The pool of checks and gpg runs is as large as the CPUs this process may run on.
TEST(PgpCpus, FollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(UsableCpus(), static_cast<unsigned>(CPU_COUNT(&before)));
    // CPU 0 may lie outside the mask, so the first CPU that is allowed is looked up.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCpus(), 1u);
    // Later tests in this process would otherwise stay on one CPU.
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(PgpSigCache, DamagedFilesGiveAnEmptyCache) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pgp-cache-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "pubring.sigcache").string();
    SigCache cache;
    SigHash h{};
    for (int i = 0; i < 3; ++i) {
        h[0] = static_cast<uint8_t>(i);
        cache[h] = i == 1 ? '-' : '!';
    }
    ASSERT_TRUE(WriteSigCache(path, cache));
    EXPECT_EQ(ReadSigCache(path), cache);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(path, std::ios::binary);
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto readBack = [&](const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before they are read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return ReadSigCache(path);
    };
    std::string flipped = good;
    // Offset 77: a 12-byte head, one whole 33-byte entry, then the 32 hash bytes of the second
    // entry, with its mark behind them.
    flipped[12 + 33 + 32] = '!';  // the second entry's '-' made good
    std::string longer = good.substr(0, 20) + "x" + good.substr(20);
    std::string damaged[] = {"",      "garbage", good.substr(0, good.size() - 1), good.substr(0, 12),
                             flipped, longer,    std::string(good.size(), '\0')};
    for (const auto& bytes : damaged) EXPECT_TRUE(readBack(bytes).empty()) << bytes.size();
    EXPECT_TRUE(ReadSigCache((dir / "missing").string()).empty());
    fs::remove_all(dir);
}
