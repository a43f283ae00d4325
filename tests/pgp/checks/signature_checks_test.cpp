/*
 * Checks the CPU count that UsableCpus reports and the file that keeps signature results between
 * runs. WriteSigCache and ReadSigCache move that file as a whole map, while CheckCache answers
 * single lookups from it and writes back a pruned copy, so the tests write with one side and read
 * with the other. The damage cases patch bytes by offset: a 12-byte head, records of 33 bytes (32
 * of hash, one of result, '!' or '-') in ascending hash order, then a SHA-256 of all before it. A
 * change of that layout must change the offsets here too.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/checks/check_cache.h"
#include "pgp/checks/signature_checks.h"
#include "pgp/packets/hashes.h"

using namespace vurd::pgp;

// The pool of checks and gpg runs is as large as the CPUs this process may run on.
TEST(PgpCpus, FollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(UsableCpus(), static_cast<unsigned>(CPU_COUNT(&before)));
    // The one CPU to pin to is taken from the current mask, as the kernel may refuse one outside
    // it; a mask just read has at least one bit set, so the loop ends.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // EXPECT, not ASSERT: a failure here must still reach the line that gives the old mask back,
    // or later tests in this process would run on one CPU.
    EXPECT_EQ(UsableCpus(), 1u);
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
        // Only the first byte differs, so the entries sort as 0, 1, 2 and the '-' lands in the
        // second record.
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
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return ReadSigCache(path);
    };
    std::string flipped = good;
    flipped[12 + 33 + 32] = '!';  // the second entry's '-' made good
    // Byte 20 lies inside the first record's hash, so everything after it shifts by one and the
    // length no longer fits whole records.
    std::string longer = good.substr(0, 20) + "x" + good.substr(20);
    std::string damaged[] = {"",      "garbage", good.substr(0, good.size() - 1), good.substr(0, 12),
                             flipped, longer,    std::string(good.size(), '\0')};
    for (const auto& bytes : damaged) EXPECT_TRUE(readBack(bytes).empty()) << bytes.size();
    EXPECT_TRUE(ReadSigCache((dir / "missing").string()).empty());
    fs::remove_all(dir);
}

namespace {

// The number goes in high byte first, so keys sort in the file as their numbers do: 255 is 00 ff,
// 256 is 01 00.
SigHash KeyOf(int i) {
    SigHash h{};
    h[0] = static_cast<uint8_t>(i >> 8);
    h[1] = static_cast<uint8_t>(i);
    h[31] = 0x5a;
    return h;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The cache file is looked up in place (blocks of its records), and written back with the records that
// were found and the new results, in order; what nothing looked up is gone.
TEST(PgpCheckCache, LooksUpInPlaceAndKeepsWhatWasFound) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pgp-checkcache-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "pubring.sigcache").string();
    SigCache written;
    for (int i = 0; i < 300; ++i) written[KeyOf(2 * i)] = i % 7 == 0 ? '-' : '!';  // even keys only
    ASSERT_TRUE(WriteSigCache(path, written));
    SigCache expected;
    {
        CheckCache cache(path);
        EXPECT_EQ(cache.size(), 300u);
        // A '-' belongs to multiples of 14 (126 is 2 * 63, and 63 % 7 is 0). The misses fall
        // between records (1, 127), just after the last one (599) and far past it (4000), and must
        // give 0.
        struct Case {
            int key;
            char result;
        } cases[] = {{0, '-'},   {2, '!'}, {126, '-'}, {128, '!'}, {140, '-'},
                     {598, '!'}, {1, 0},   {127, 0},   {599, 0},   {4000, 0}};
        for (const Case& c : cases) {
            EXPECT_EQ(cache.Find(KeyOf(c.key)), c.result) << c.key;
            if (c.result) expected[KeyOf(c.key)] = c.result;
        }
        // Six of the 300 records were found, so a write would drop 294: that alone counts as a
        // change, before any Add.
        EXPECT_TRUE(cache.Changed());  // most records were not looked up
        cache.Add(KeyOf(1), '!');
        cache.Add(KeyOf(3), '-', true);
        EXPECT_EQ(cache.Find(KeyOf(3)), '-');
        EXPECT_EQ(cache.Find(KeyOf(1)), 0);  // kept, but not findable
        expected[KeyOf(1)] = '!';
        expected[KeyOf(3)] = '-';
        // Eight records should remain, the six found and the two added; keys 1 and 3 have to be
        // merged in among the old ones to keep the order.
        ASSERT_TRUE(cache.Write(path));
    }
    EXPECT_EQ(ReadSigCache(path), expected);
    {
        CheckCache cache(path);
        for (const auto& [key, result] : expected) EXPECT_EQ(cache.Find(key), result);
        EXPECT_FALSE(cache.Changed());  // every record found, nothing new
    }
    fs::remove_all(dir);
}

TEST(PgpCheckCache, DamagedOrUnsortedFilesGiveAnEmptyCache) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pgp-checkcache-bad-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "pubring.sigcache").string();
    SigCache written;
    for (int i = 0; i < 100; ++i) written[KeyOf(i)] = '!';
    ASSERT_TRUE(WriteSigCache(path, written));
    const std::string good = FileBytes(path);
    // The same records with a trailer that fits them: only the order or a result is wrong.
    auto sealed = [](std::string body) {
        Sha256 h;
        h.Update(body);
        auto sum = h.Final();
        return body + std::string(reinterpret_cast<const char*>(sum.data()), sum.size());
    };
    std::string body = good.substr(0, good.size() - 32);
    std::string swapped = body;  // records 10 and 11 change places
    // Record n starts at 12 + 33 * n, so this exchanges bytes 342 to 374 with bytes 375 to 407.
    std::swap_ranges(swapped.begin() + 12 + 10 * 33, swapped.begin() + 12 + 11 * 33,
                     swapped.begin() + 12 + 11 * 33);
    std::string twice = body;  // record 11 the same as record 10
    std::copy(body.begin() + 12 + 10 * 33, body.begin() + 12 + 11 * 33, twice.begin() + 12 + 11 * 33);
    std::string badResult = body;
    badResult[12 + 5 * 33 + 32] = '?';
    // The first six fail by their size or trailer; the sealed three carry a matching hash, so only
    // the checks of strict order and of the result byte can turn them down.
    const std::string damaged[] = {"",
                                   "garbage",
                                   good.substr(0, good.size() - 1),
                                   good.substr(0, 12),
                                   good.substr(0, 20) + "x" + good.substr(20),
                                   std::string(good.size(), '\0'),
                                   sealed(swapped),
                                   sealed(twice),
                                   sealed(badResult)};
    for (const std::string& bytes : damaged) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the cache opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        CheckCache cache(path);
        EXPECT_EQ(cache.size(), 0u) << bytes.size();
        // Key 5 is the record whose result is spoilt in one case and intact in the swapped and
        // doubled ones: a single bad record must void the good ones too.
        EXPECT_EQ(cache.Find(KeyOf(5)), 0) << bytes.size();
    }
    // The control case: it shows that sealed() makes a valid trailer, so the three sealed files
    // above were refused for their records.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << sealed(body);
    EXPECT_EQ(CheckCache(path).size(), 100u);  // the same bytes sealed again are sound
    fs::remove_all(dir);
}
