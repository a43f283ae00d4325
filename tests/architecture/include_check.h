// The include check: reads the table of rooms and what each may include from
// docs/architecture.md, and every #include "..." of a source tree, and names each include that
// the table does not allow.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vurd::architecture {

// Room (a folder under src/, e.g. "keys/gui") -> the rooms it may include besides itself.
using LayerTable = std::map<std::string, std::set<std::string>>;

// The rows of the first table after the line holding "include table" in the document. Rows that
// cannot be read, an unknown room named as allowed, or a table without rows, go into *problems.
LayerTable ParseLayerTable(const std::string& document, std::vector<std::string>* problems);

// A cycle in the table's arrows, as "a -> b -> a"; empty when there is none.
std::string FindCycle(const LayerTable& table);

// One #include "..." of a file under srcRoot: the file, its line, the name, and the file it names
// (relative to srcRoot; empty when it names none). Line 0 stands for the file itself.
struct Include {
    std::filesystem::path from;
    int line = 0;
    std::string name;
    std::filesystem::path target;
};
// Every file (h, cpp) under srcRoot and every #include "..." in them.
std::vector<Include> ReadIncludes(const std::filesystem::path& srcRoot);

// Every include under srcRoot that goes against the table, every file in a room the table does
// not name and every include that names no file, one line each.
std::vector<std::string> CheckIncludes(const std::filesystem::path& srcRoot, const LayerTable& table);

// A loop between files, as "a -> b -> a" (a file and its header are one: "pgp/engines/gpg" for gpg.h
// and gpg.cpp); empty when there is none. The table's arrows cannot see a loop inside a room.
std::string FindFileLoop(const std::vector<Include>& includes);

}  // namespace vurd::architecture
