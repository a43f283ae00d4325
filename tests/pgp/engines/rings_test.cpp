/*
 * Checks which paths pass as a key ring and how the names of its companion files are derived.
 * CheckRingFile returns an empty string for acceptance and an error text otherwise. The first test
 * uses real files, the second only compares names.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/engines/rings.h"

using namespace vurd::pgp;

TEST(PgpRing, FilesThatAreNoRings) {
    namespace fs = std::filesystem;
    // The process ID keeps runs at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("pgp-ring-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream((dir / "garbage.pgp").string()) << "hello";
    std::ofstream((dir / "nul.pgp").string()) << std::string(64, '\0');
    std::ofstream((dir / "empty.pgp").string());
    EXPECT_NE(CheckRingFile((dir / "garbage.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile((dir / "nul.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile(dir.string(), false).find("directory"), std::string::npos);
    // A file of no bytes is accepted as a ring, unlike 64 zero bytes.
    EXPECT_EQ(CheckRingFile((dir / "empty.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile((dir / "missing.pgp").string(), false), "");
    // The second argument decides whether a missing file is accepted.
    EXPECT_EQ(CheckRingFile((dir / "missing.pgp").string(), true), "");
    fs::remove_all(dir);
}

// The files kept beside a ring are named after it, and never are the ring itself, whatever its name.
TEST(PgpRing, FilesBesideARingAreNeverTheRing) {
    struct Case {
        std::string ring, trust, cache, listing;
    };
    // The extension is replaced, or added if there is none. Where replacing would give the ring's
    // own name, it is appended: k.trust gets k.trust.trust, but still k.sigcache.
    const std::vector<Case> cases = {
        {"/p/pubring.pgp", "/p/pubring.trust", "/p/pubring.sigcache", "/p/pubring.listing"},
        {"/p/keys", "/p/keys.trust", "/p/keys.sigcache", "/p/keys.listing"},
        {"/p/k.trust", "/p/k.trust.trust", "/p/k.sigcache", "/p/k.listing"},
        {"/p/k.sigcache", "/p/k.trust", "/p/k.sigcache.sigcache", "/p/k.listing"},
        {"/p/k.listing", "/p/k.trust", "/p/k.sigcache", "/p/k.listing.listing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrustDbFor(c.ring), c.trust) << c.ring;
        EXPECT_EQ(SigCacheFor(c.ring), c.cache) << c.ring;
        EXPECT_EQ(KeptListingFor(c.ring), c.listing) << c.ring;
    }
}
