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

// Every include under srcRoot that goes against the table, every file in a room the table does
// not name and every include that names no file, one line each.
std::vector<std::string> CheckIncludes(const std::filesystem::path& srcRoot, const LayerTable& table);

}  // namespace vurd::architecture
