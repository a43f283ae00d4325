/*
 * Parses a Markdown table of permitted dependencies between folders, scans a source tree for
 * quoted includes and compares the two. CheckIncludes takes its entries from ReadIncludes, maps
 * both ends of each to a room with RoomOf and returns the mismatches as text. FindCycle is a
 * depth-first search that serves twice: on the table itself and, through FindFileLoop, on a graph
 * of files held in the same map type.
 */
#include "include_check.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace vurd::architecture {
namespace {

// Backticks go as well as blanks, so a cell written as code, " `low/gui` ", yields the bare key
// low/gui.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t`");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t`");
    return s.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
}

// The room of a path relative to the source root: the longest room of the table that is a
// leading folder of it; empty when none is.
std::string RoomOf(const std::filesystem::path& relative, const LayerTable& table) {
    std::string best;
    const std::string dir = relative.parent_path().generic_string();
    for (const auto& [room, allowed] : table) {
        // The added slash keeps a folder "lower" out of room "low". For low/gui/v.h both "low" and
        // "low/gui" match, and the longer one wins below.
        const bool inside = dir == room || dir.compare(0, room.size() + 1, room + "/") == 0;
        if (inside && room.size() > best.size()) best = room;
    }
    return best;
}

}  // namespace

LayerTable ParseLayerTable(const std::string& document, std::vector<std::string>* problems) {
    LayerTable table;
    std::istringstream in(document);
    std::string line;
    bool marked = false, inTable = false;
    while (std::getline(in, line)) {
        if (!marked) {
            // The marker line itself is never read as a row, even if it holds bars.
            marked = line.find("include table") != std::string::npos;
            continue;
        }
        const bool row = !line.empty() && line.front() == '|';
        if (!row) {
            if (inTable) break;  // the table has ended
            continue;
        }
        inTable = true;
        std::vector<std::string> cells = Split(line, '|');
        // "| a | b |" splits into "", " a ", " b ".
        if (cells.size() < 3) {
            problems->push_back("unreadable row: " + line);
            continue;
        }
        const std::string room = Trim(cells[1]);
        const std::string allowed = Trim(cells[2]);
        // Also skips the |---| separator and any row whose first cell is blank.
        if (room == "Room" || room.find_first_not_of("-: ") == std::string::npos) continue;  // header
        // Creates the entry before "nothing" is looked at, so a room without targets still counts
        // as known. A second row for the same room adds to its set.
        std::set<std::string>& targets = table[room];
        if (allowed == "nothing") continue;
        for (const std::string& target : Split(allowed, ',')) targets.insert(Trim(target));
    }
    if (table.empty()) problems->push_back("no include table found");
    // Runs after the last row because a row may name a room that is defined further down.
    for (const auto& [room, allowed] : table)
        for (const std::string& target : allowed)
            if (!table.count(target)) problems->push_back(room + " may include an unknown room " + target);
    return table;
}

std::string FindCycle(const LayerTable& table) {
    std::map<std::string, int> state;  // 1: on the path, 2: done
    std::vector<std::string> path;
    std::string cycle;
    std::function<bool(const std::string&)> visit = [&](const std::string& room) {
        state[room] = 1;
        path.push_back(room);
        auto it = table.find(room);
        if (it != table.end()) {
            for (const std::string& next : it->second) {
                // Only a room still on the current path closes a cycle; one marked 2 was merely
                // reached by a second route. With path a, b, c and next a, the text becomes "a ->
                // b -> c -> a". Rooms that only lead into the cycle are left out.
                if (state[next] == 1) {
                    auto start = std::find(path.begin(), path.end(), next);
                    for (auto p = start; p != path.end(); ++p) cycle += *p + " -> ";
                    cycle += next;
                    return true;
                }
                if (state[next] == 0 && visit(next)) return true;
            }
        }
        path.pop_back();
        state[room] = 2;
        return false;
    };
    for (const auto& entry : table)
        if (state[entry.first] == 0 && visit(entry.first)) return cycle;
    return {};
}

std::vector<Include> ReadIncludes(const std::filesystem::path& srcRoot) {
    namespace fs = std::filesystem;
    std::vector<Include> includes;
    // Anchored at the line start, so an include behind // does not match, nor does one in angle
    // brackets. The re delimiter is needed because the pattern itself contains )".
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(srcRoot)) {
        const fs::path ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const fs::path relative = fs::relative(entry.path(), srcRoot);
        includes.push_back({relative, 0, "", ""});  // the file itself, so that every file is named
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string name = m[1];
            // As the compiler looks: beside the file first, then from the source root.
            fs::path target = entry.path().parent_path() / name;
            if (!fs::exists(target)) target = srcRoot / name;
            // Both sides are made canonical so that "../low/a.h" included from top/ comes out as
            // low/a.h, the form RoomOf and FindFileLoop compare.
            const fs::path found =
                fs::exists(target) ? fs::relative(fs::weakly_canonical(target), fs::weakly_canonical(srcRoot))
                                   : fs::path();
            includes.push_back({relative, number, name, found});
        }
    }
    return includes;
}

std::vector<std::string> CheckIncludes(const std::filesystem::path& srcRoot, const LayerTable& table) {
    std::vector<std::string> problems;
    for (const Include& i : ReadIncludes(srcRoot)) {
        const std::string room = RoomOf(i.from, table);
        if (room.empty()) {
            if (i.line == 0)
                problems.push_back(i.from.generic_string() + ": in a folder the table does not name");
            continue;
        }
        if (i.line == 0) continue;
        const std::string where = i.from.generic_string() + ":" + std::to_string(i.line) + ": ";
        if (i.target.empty()) {
            problems.push_back(where + "\"" + i.name + "\" names no file under src/");
            continue;
        }
        const std::string targetRoom = RoomOf(i.target, table);
        if (targetRoom == room) continue;
        // at() cannot throw here, since RoomOf returned a non-empty key of this same table.
        if (!table.at(room).count(targetRoom))
            problems.push_back(where + room + " includes \"" + i.name + "\" of " +
                               (targetRoom.empty() ? std::string("no room") : targetRoom));
    }
    return problems;
}

std::string FindFileLoop(const std::vector<Include>& includes) {
    // A header and its source file are one unit: "pgp/engines/gpg" for gpg.h and gpg.cpp.
    auto unit = [](const std::filesystem::path& p) { return (p.parent_path() / p.stem()).generic_string(); };
    LayerTable graph;
    for (const Include& i : includes) {
        std::set<std::string>& next = graph[unit(i.from)];
        if (i.line == 0 || i.target.empty()) continue;
        // Without this test a.cpp including a.h would count as a loop of one unit.
        if (unit(i.target) != unit(i.from)) next.insert(unit(i.target));
    }
    return FindCycle(graph);
}

}  // namespace vurd::architecture
