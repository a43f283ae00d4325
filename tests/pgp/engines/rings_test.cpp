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
    fs::path dir = fs::temp_directory_path() / ("pgp-ring-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream((dir / "garbage.pgp").string()) << "hello";
    std::ofstream((dir / "nul.pgp").string()) << std::string(64, '\0');
    std::ofstream((dir / "empty.pgp").string());
    EXPECT_NE(CheckRingFile((dir / "garbage.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile((dir / "nul.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile(dir.string(), false).find("directory"), std::string::npos);
    EXPECT_EQ(CheckRingFile((dir / "empty.pgp").string(), false), "");
    EXPECT_NE(CheckRingFile((dir / "missing.pgp").string(), false), "");
    EXPECT_EQ(CheckRingFile((dir / "missing.pgp").string(), true), "");
    fs::remove_all(dir);
}
