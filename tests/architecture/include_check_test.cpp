// The layer plan of docs/architecture.md holds for every include under src/, and the check finds
// what goes against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "include_check.h"
#include "support/temp_dir.h"

namespace vurd::architecture {
namespace {

// A file that cannot be opened comes back as an empty string. The tests still fail then: text
// without the marker makes ParseLayerTable report a problem, and both users of the real document
// assert that there are none.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An empty list gives an empty string, so comparing the result with "" passes only without
// findings and otherwise prints all of them at once.
std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(IncludeCheck, TheSourceTreeKeepsTheLayerPlan) {
    std::vector<std::string> problems;
    const LayerTable table = ParseLayerTable(ReadFile(VURD_ARCHITECTURE_DOC), &problems);
    ASSERT_TRUE(problems.empty()) << Lines(problems);
    for (const char* room : {"app", "operations", "runner", "runner/batch", "keys", "dialogs", "core", "pgp"})
        EXPECT_TRUE(table.count(room)) << room;
    for (const char* room :
         {"pgp/key_move", "pgp/key_server", "pgp/message_commands", "pgp/key_commands", "pgp/session",
          "pgp/listing", "pgp/report", "pgp/checks", "pgp/engines", "pgp/packets", "pgp/base"})
        EXPECT_TRUE(table.count(room)) << room;
    EXPECT_EQ(FindCycle(table), "");
    EXPECT_EQ(Lines(CheckIncludes(VURD_SOURCE_ROOT, table)), "");
}

// Inside pgp no file includes one that includes it back, through any number of files.
TEST(IncludeCheck, PgpHasNoLoopBetweenFiles) {
    std::vector<Include> pgp;
    for (Include& i : ReadIncludes(VURD_SOURCE_ROOT))
        if (i.from.begin()->string() == "pgp") pgp.push_back(std::move(i));
    ASSERT_GT(pgp.size(), 100u);
    EXPECT_EQ(FindFileLoop(pgp), "");
}

// No room of pgp holds more than a third of its lines, so that each one's name can say what is in it.
TEST(IncludeCheck, NoPgpRoomHoldsAThirdOfPgp) {
    std::map<std::string, size_t> linesOfRoom;
    size_t all = 0;
    for (const Include& i : ReadIncludes(VURD_SOURCE_ROOT)) {
        if (i.line != 0 || i.from.begin()->string() != "pgp") continue;
        const std::string text = ReadFile(std::string(VURD_SOURCE_ROOT) + "/" + i.from.string());
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        linesOfRoom[i.from.parent_path().generic_string()] += lines;
        all += lines;
    }
    ASSERT_GT(all, 0u);
    for (const auto& [room, lines] : linesOfRoom)
        EXPECT_LE(lines * 3, all) << room << ": " << lines << " of " << all;
}

// The first line has a bar but stands before the marker, and the last row comes after the blank
// line that ends the table, so neither may turn up in the result. The word "nothing" has no
// backticks and stands for an empty set, not for a room.
const char* kSmallDoc =
    "Some text | with a bar\n"
    "<!-- include table -->\n"
    "| Room | May include |\n"
    "|---|---|\n"
    "| `top` | `low`, `low/gui` |\n"
    "| `low` | nothing |\n"
    "| `low/gui` | `low` |\n"
    "\n"
    "| not | read |\n";

TEST(IncludeCheck, ReadsTheTableAfterItsMarker) {
    std::vector<std::string> problems;
    const LayerTable table = ParseLayerTable(kSmallDoc, &problems);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
    EXPECT_EQ(table, (LayerTable{{"top", {"low", "low/gui"}}, {"low", {}}, {"low/gui", {"low"}}}));

    ParseLayerTable("no table here\n", &problems);
    EXPECT_EQ(problems, std::vector<std::string>{"no include table found"});
    // Emptied so that the next comparison sees only the message about the second document.
    problems.clear();
    // The marker also counts outside an HTML comment, and a room name is read without backticks.
    // The room a has a row, b has none, so b is the one reported.
    ParseLayerTable("include table\n| a | `b` |\n", &problems);
    EXPECT_EQ(problems, std::vector<std::string>{"a may include an unknown room b"});
}

TEST(IncludeCheck, FindsCycles) {
    EXPECT_EQ(FindCycle({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}), "");
    // The room that closes the circle is written at both ends. The expected text also fixes where
    // it starts: at a, the first key of the sorted map.
    EXPECT_EQ(FindCycle({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}), "a -> b -> c -> a");
}

// A room is the whole folder path, so low/gui is a room of its own: top may include low and is
// still refused low/gui/v.h.
TEST(IncludeCheck, NamesEveryIncludeAgainstTheTable) {
    testing::TempDir src;
    const LayerTable table = {{"top", {"low"}}, {"low", {}}, {"low/gui", {"low"}}};
    std::filesystem::create_directories(src.file("top"));
    std::filesystem::create_directories(src.file("low/gui"));
    std::filesystem::create_directories(src.file("stray"));
    testing::WriteAll(src.file("low/a.h"), "#pragma once\n");
    testing::WriteAll(src.file("low/gui/v.h"), "#include \"low/a.h\"\n");  // allowed
    // Of these four lines only the last is reported, as t.cpp:4. The first stays in its own room,
    // the second is allowed and the third uses angle brackets. Blanks around the # must not hide
    // an include.
    testing::WriteAll(src.file("top/t.cpp"),
                      "#include \"top/t.h\"\n#include \"low/a.h\"\n#include <vector>\n"
                      "  #  include \"low/gui/v.h\"\n");  // a gui room top may not include
    testing::WriteAll(src.file("top/t.h"), "#pragma once\n");
    testing::WriteAll(src.file("low/b.cpp"),
                      "#include \"a.h\"\n#include \"top/t.h\"\n#include \"missing.h\"\n");  // upward, absent
    // The file has no includes at all: being in an unnamed folder is enough for a finding, which
    // therefore carries no line number.
    testing::WriteAll(src.file("stray/s.cpp"), "\n");
    const std::vector<std::string> expected = {
        "low/b.cpp:2: low includes \"top/t.h\" of top",
        "low/b.cpp:3: \"missing.h\" names no file under src/",
        "stray/s.cpp: in a folder the table does not name",
        "top/t.cpp:4: top includes \"low/gui/v.h\" of low/gui",
    };
    std::vector<std::string> found = CheckIncludes(src.path(), table);
    // The order in which a directory is walked is not fixed, so the findings are sorted to match
    // the expected list, which is written in sorted order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// The floors of pgp hold as the window program's do: with the real table, an include that goes up
// a floor inside pgp, or from pgp into the window program, is named; the includes down are not.
TEST(IncludeCheck, NamesAnUpwardIncludeInsidePgp) {
    std::vector<std::string> problems;
    const LayerTable table = ParseLayerTable(ReadFile(VURD_ARCHITECTURE_DOC), &problems);
    ASSERT_TRUE(problems.empty()) << Lines(problems);
    testing::TempDir src;
    for (const char* room : {"pgp/base", "pgp/packets", "pgp/engines", "pgp/checks", "pgp/session", "core"})
        std::filesystem::create_directories(src.file(room));
    testing::WriteAll(src.file("pgp/base/messages.h"), "#pragma once\n");
    testing::WriteAll(src.file("pgp/engines/gpg.h"), "#include \"pgp/base/messages.h\"\n");
    testing::WriteAll(src.file("pgp/session/session.h"), "#include \"pgp/engines/gpg.h\"\n");
    testing::WriteAll(src.file("pgp/checks/signature_checks.h"), "#include \"pgp/engines/gpg.h\"\n");
    testing::WriteAll(src.file("core/settings.h"), "#pragma once\n");
    testing::WriteAll(src.file("pgp/packets/packet.cpp"),
                      "#include \"pgp/base/messages.h\"\n#include \"pgp/session/session.h\"\n");  // up
    testing::WriteAll(src.file("pgp/engines/gpg.cpp"),
                      "#include \"pgp/engines/gpg.h\"\n#include \"pgp/checks/signature_checks.h\"\n");  // up
    testing::WriteAll(src.file("pgp/checks/v3.cpp"), "#include \"core/settings.h\"\n");  // out of pgp
    const std::vector<std::string> expected = {
        "pgp/checks/v3.cpp:1: pgp/checks includes \"core/settings.h\" of core",
        "pgp/engines/gpg.cpp:2: pgp/engines includes \"pgp/checks/signature_checks.h\" of pgp/checks",
        "pgp/packets/packet.cpp:2: pgp/packets includes \"pgp/session/session.h\" of pgp/session",
    };
    std::vector<std::string> found = CheckIncludes(src.path(), table);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// A loop between files inside one room, which the table cannot see: a file that includes one that
// includes it back, directly or through others; a file's own header and a plain chain are no loop.
TEST(IncludeCheck, FindsLoopsBetweenFiles) {
    testing::TempDir src;
    std::filesystem::create_directories(src.file("room"));
    testing::WriteAll(src.file("room/a.h"), "#pragma once\n");
    testing::WriteAll(src.file("room/a.cpp"), "#include \"room/a.h\"\n");
    testing::WriteAll(src.file("room/b.h"), "#include \"a.h\"\n");
    testing::WriteAll(src.file("room/b.cpp"), "#include \"room/b.h\"\n");
    testing::WriteAll(src.file("room/c.h"), "#include \"room/b.h\"\n#include \"missing.h\"\n");
    EXPECT_EQ(FindFileLoop(ReadIncludes(src.path())), "");
    // As gpg.cpp including gpg1.h while gpg1.h includes gpg.h, through one file more.
    testing::WriteAll(src.file("room/a.cpp"), "#include \"room/a.h\"\n#include \"room/c.h\"\n");
    EXPECT_EQ(FindFileLoop(ReadIncludes(src.path())), "room/a -> room/c -> room/b -> room/a");
}

}  // namespace
}  // namespace vurd::architecture
