/*
 * Chooses the console command for a job and finds programs on disk. DefaultTerminalCommand walks
 * the constant table and asks its caller's test, which in job.cpp is FindInPath, whether each
 * candidate is installed. BuildConsoleCommand then uses FindTerminal to get from a name or a
 * template's first word back to the row and its maximizing words.
 */
#include "runner/terminals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "core/text.h"
#include "runner/job.h"

namespace vurd {
namespace {

// Links are followed, so a link to an executable counts; the regular file test keeps out
// directories, whose search permission would also satisfy X_OK.
bool Runnable(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

bool CanShow(const TerminalRow& row, bool x11, bool wayland) {
    switch (row.display) {
        case TerminalDisplay::kX11:
            return x11;
        case TerminalDisplay::kWayland:
            return wayland;
        case TerminalDisplay::kBoth:
            break;
    }
    return x11 || wayland;
}

}  // namespace

const std::vector<TerminalRow>& TerminalTable() {
    using D = TerminalDisplay;
    // Templates are split at blanks before values go in, so {title} needs no quotes, and quotes
    // written here would reach the terminal as they are. Being static, the table keeps the
    // pointers from FindTerminal valid.
    static const std::vector<TerminalRow> table = {
        {"xterm", kDefaultTerminal, "-maximized", D::kX11},
        // Debian's choice of terminal understands xterm's -T and -e (Debian policy 11.8.3).
        {"x-terminal-emulator", "x-terminal-emulator -T {title} -e {interpreter} {program}", "", D::kX11},
        // A Wayland session without X: foot, made for it, before the terminals that serve both.
        {"foot", "foot --title={title} {maximized} {interpreter} {program}", "--maximized", D::kWayland},
        {"gnome-terminal", "gnome-terminal --title={title} {maximized} -- {interpreter} {program}",
         "--maximize", D::kBoth},
        {"konsole", "konsole -p tabtitle={title} -e {interpreter} {program}", "", D::kBoth},
        {"xfce4-terminal", "xfce4-terminal --title={title} {maximized} -x {interpreter} {program}",
         "--maximize", D::kBoth},
        {"lxterminal", "lxterminal --no-remote --title={title} -e {interpreter} {program}", "", D::kX11},
        {"kitty", "kitty --title {title} {maximized} {interpreter} {program}", "--start-as=maximized",
         D::kBoth},
        {"alacritty", "alacritty --title {title} {maximized} -e {interpreter} {program}",
         "-o window.startup_mode=Maximized", D::kBoth},
    };
    return table;
}

const TerminalRow* FindTerminal(const std::string& program) {
    // Without a slash, npos + 1 wraps to 0 and the whole name stays; "/usr/bin/foot" gives "foot".
    const std::string name = program.substr(program.rfind('/') + 1);
    for (const TerminalRow& row : TerminalTable())
        if (row.program == name) return &row;
    return nullptr;
}

std::string DefaultTerminalCommand(const std::function<bool(const std::string&)>& installed, bool x11,
                                   bool wayland) {
    // The table's order is the order of preference.
    for (const TerminalRow& row : TerminalTable())
        if (CanShow(row, x11, wayland) && installed(row.program)) return row.command;
    // Also reached when there is no display, since CanShow then refuses every row.
    return kDefaultTerminal;
}

std::string FindInPath(const std::string& program, const std::string& path) {
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return Runnable(program) ? program : "";
    for (const std::string_view dir : SplitFields(path)) {
        // An empty field means the current directory, so "xterm" is tried as "./xterm".
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += program;
        if (Runnable(candidate)) return candidate;
    }
    return "";
}

}  // namespace vurd
