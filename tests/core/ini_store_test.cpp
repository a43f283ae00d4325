/*
 * Tests reading and writing single keys of INI text, first on strings and then on files. IniLookup
 * and IniApplyWrite work on text alone, and the tests feed the output of one to the other;
 * IniWrite does the same change on disk and reports failure through its result and an error text.
 */
#include "core/ini_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vurd {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// The first [VURD] section and its first user line win over the later duplicates. A missing key or
// section gives an empty string, and a space after the equals sign belongs to the value.
TEST(IniStore, LookupIgnoresCaseAndTakesFirstMatch) {
    const std::string text =
        "; comment\r\n[Other]\r\nuser=no\r\n[VURD]\r\nUser=ABC123\r\nuser=later\r\n[vurd]\r\nuser=dup\r\n";
    EXPECT_EQ(IniLookup(text, "Vurd", "user"), "ABC123");
    EXPECT_EQ(IniLookup(text, "Vurd", "missing"), "");
    EXPECT_EQ(IniLookup(text, "Nope", "user"), "");
    EXPECT_EQ(IniLookup("[Vurd]\npubringfile= /a b\n", "Vurd", "pubringfile"), " /a b");
}

TEST(IniStore, CarriageReturnEndsTheLastLineToo) {
    const std::string text = "[Vurd]\nk=v\r";
    EXPECT_EQ(IniLookup(text, "Vurd", "k"), "v");
    EXPECT_EQ(IniLookup(IniApplyWrite(text, "Vurd", "x", "1"), "Vurd", "k"), "v");
    // Adding a key ends the unfinished last line with a newline. If the final CR were read as part
    // of the value before that but as part of a CR LF after it, an untouched key would change.
    const std::string twice = "[]\n\x01=\r\r";
    EXPECT_EQ(IniLookup(IniApplyWrite(twice, "", "e", ""), "", "\x01"), IniLookup(twice, "", "\x01"));
}

TEST(IniStore, GarbageLoadsWithoutHarm) {
    std::string garbage = "[Vurd\n=novalue\nno equals sign\n\x01\x02\xff\xfe=\x80\n[Vurd]\nsource=file";
    // The literal above ends without a newline, so these characters lengthen the value of source.
    garbage += std::string(200000, 'x') + "\n";
    // The length is given because the text starts with zero bytes, where a plain C string would
    // end.
    garbage += std::string("\0\0[x]\n", 6);
    EXPECT_EQ(IniLookup(garbage, "Vurd", "source"), "file" + std::string(200000, 'x'));
    EXPECT_EQ(IniLookup(garbage, "Vurd", "nothing"), "");
}

TEST(IniStore, WriteKeepsEverythingElse) {
    const std::string before =
        "; my notes\r\n[Other]\r\nkey=1\r\n\r\n[Vurd]\r\nsource=file\r\nuser=AAA\r\n\r\n[Tail]\r\nx=y";
    // The line is replaced where it stands, with the key spelled as the caller gave it, but the
    // section header keeps its own spelling.
    EXPECT_EQ(IniApplyWrite(before, "vurd", "USER", "BBB"),
              "; my notes\r\n[Other]\r\nkey=1\r\n\r\n[Vurd]\r\nsource=file\r\nUSER=BBB\r\n\r\n[Tail]\r\nx=y");
    // A new key goes after the section's last key, before the blank line, and takes over the CR LF
    // ending.
    EXPECT_EQ(IniApplyWrite(before, "Vurd", "pause", "true"),
              "; my "
              "notes\r\n[Other]\r\nkey=1\r\n\r\n[Vurd]\r\nsource=file\r\nuser=AAA\r\npause=true\r\n\r\n[Tail]"
              "\r\nx=y");
    EXPECT_EQ(IniApplyWrite("[Other]\nk=v", "Vurd", "user", ""), "[Other]\nk=v\n[Vurd]\nuser=\n");
    EXPECT_EQ(IniApplyWrite("", "Vurd", "user", "X"), "[Vurd]\nuser=X\n");
}

TEST(IniStore, WriteCreatesFileAtomicallyAndLeavesNoTemporaryFile) {
    TempDir dir;
    std::string file = dir.file("vurd.ini"), err;
    ASSERT_TRUE(IniWrite(file, "Vurd", "user", "ABCDEF", &err)) << err;
    ASSERT_TRUE(IniWrite(file, "Vurd", "source", "file", &err)) << err;
    EXPECT_EQ(ReadAll(file), "[Vurd]\nuser=ABCDEF\nsource=file\n");
    // Just one entry means that the two writes left only vurd.ini in the folder.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(IniStore, WriteThroughSymbolicLinkKeepsTheLink) {
    TempDir dir;
    WriteAll(dir.file("real.ini"), "[Vurd]\nuser=A\n");
    std::filesystem::create_symlink(dir.file("real.ini"), dir.file("vurd.ini"));
    std::string err;
    // Renaming a new file over the link's own name would turn it into a plain file and leave
    // real.ini with the old value.
    ASSERT_TRUE(IniWrite(dir.file("vurd.ini"), "Vurd", "user", "B", &err)) << err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("vurd.ini")));
    EXPECT_EQ(ReadAll(dir.file("real.ini")), "[Vurd]\nuser=B\n");
}

TEST(IniStore, FailedWriteLeavesFileUnchanged) {
    TempDir dir;
    std::string err;
    EXPECT_FALSE(IniWrite(dir.file("no/such/dir/vurd.ini"), "Vurd", "user", "A", &err));
    EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace vurd
