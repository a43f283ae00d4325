// The terminals that a job's console can run in, each with its own way of giving the window a title
// and a command, and the choice of one when neither VURD_TERMINAL nor the information file names one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vurd {

// The displays a terminal can open its window on.
enum class TerminalDisplay { kX11, kWayland, kBoth };

struct TerminalRow {
    std::string program;    // as it is looked up in PATH
    std::string command;    // the console command: words with {title}, {maximized}, {interpreter}, {program}
    std::string maximized;  // the words that ask this terminal for a maximized window; "" for none
    TerminalDisplay display;
};

// Every terminal that Vurd knows, in the order they are tried: xterm, Debian's x-terminal-emulator,
// foot (Wayland only), then the terminals that open their windows on either display.
const std::vector<TerminalRow>& TerminalTable();

// The row of a program (a name or a path to it), or nothing.
const TerminalRow* FindTerminal(const std::string& program);

// The console command to use by default: xterm when it is installed, else x-terminal-emulator, else
// the first terminal of the table that is installed; each only when it can open a window on one of
// the displays there are. With none of them, xterm's (whose start then fails with a message).
std::string DefaultTerminalCommand(const std::function<bool(const std::string&)>& installed, bool x11,
                                   bool wayland);

// The program's file in the directories of a PATH value, or "" when it is in none of them (or the
// name holds a "/": then the name itself when it can be run).
std::string FindInPath(const std::string& program, const std::string& path);

}  // namespace vurd
