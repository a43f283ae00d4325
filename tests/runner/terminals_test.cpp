// The terminal table: the default choice, each row's way of giving a title and a command, and the
// console command built from it.
#include "runner/terminals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "runner/job.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

std::function<bool(const std::string&)> Installed(std::set<std::string> names) {
    return [names](const std::string& n) { return names.count(n) > 0; };
}

TEST(Terminals, DefaultChoice) {
    struct Case {
        std::set<std::string> installed;
        bool x11, wayland;
        std::string program;  // the first word of the chosen command
    } cases[] = {
        {{"xterm", "x-terminal-emulator", "gnome-terminal", "foot"}, true, false, "xterm"},
        {{"x-terminal-emulator", "gnome-terminal", "kitty"}, true, false, "x-terminal-emulator"},
        {{"kitty", "konsole", "gnome-terminal"}, true, false, "gnome-terminal"},
        {{"alacritty", "lxterminal"}, true, false, "lxterminal"},
        {{"foot", "alacritty"}, true, false, "alacritty"},
        // Only Wayland: no X terminal, and foot where it is there.
        {{"xterm", "x-terminal-emulator", "lxterminal", "foot"}, false, true, "foot"},
        {{"xterm", "kitty", "gnome-terminal"}, false, true, "gnome-terminal"},
        {{"xterm", "kitty", "gnome-terminal", "foot"}, false, true, "foot"},
        {{"xterm", "foot"}, true, true, "xterm"},
        // Nothing known installed: xterm's command, whose start then fails with a message.
        {{}, true, false, "xterm"},
        {{"foot"}, true, false, "xterm"},
    };
    for (const Case& c : cases) {
        const std::string command = DefaultTerminalCommand(Installed(c.installed), c.x11, c.wayland);
        EXPECT_EQ(command.substr(0, command.find(' ')), c.program) << command;
    }
    EXPECT_EQ(DefaultTerminalCommand(Installed({"xterm"}), true, false), kDefaultTerminal);
}

// Every row runs the interpreter on the batch file as two words of their own and gives the title.
TEST(Terminals, EveryRowGivesTitleAndCommand) {
    const PifInfo pif{"/t/my job/vurdtemp.bat", "Vurd job", "maximized", ""};
    std::set<std::string> seen;
    for (const TerminalRow& row : TerminalTable()) {
        SCOPED_TRACE(row.program);
        EXPECT_TRUE(seen.insert(row.program).second) << "two rows for one terminal";
        EXPECT_EQ(FindTerminal(row.program), &row);
        const ConsoleCommand c = BuildConsoleCommand(pif, "/bin/vurd-batch", "", true, row.command);
        ASSERT_GE(c.argv.size(), 3u);
        EXPECT_EQ(c.argv.front(), row.program);
        EXPECT_EQ(c.terminalName, row.program);
        EXPECT_EQ(std::vector<std::string>(c.argv.end() - 2, c.argv.end()),
                  (std::vector<std::string>{"/bin/vurd-batch", "/t/my job/vurdtemp.bat"}));
        bool titled = false;
        for (const std::string& w : c.argv) {
            titled |= w == "Vurd job" || w == "--title=Vurd job" || w == "tabtitle=Vurd job";
            // Every placeholder is filled in, but the font size, which the desktop host puts in.
            if (w != "{fontsize}") {
                EXPECT_EQ(w.find('{'), std::string::npos) << w;
            }
        }
        EXPECT_TRUE(titled);
        std::istringstream maximized(row.maximized);
        for (std::string m; maximized >> m;)
            EXPECT_NE(std::find(c.argv.begin(), c.argv.end(), m), c.argv.end()) << m;
    }
    for (const char* name : {"xterm", "gnome-terminal", "konsole", "xfce4-terminal", "lxterminal", "kitty",
                             "alacritty", "foot", "x-terminal-emulator"})
        EXPECT_TRUE(seen.count(name)) << name;
    EXPECT_EQ(FindTerminal("/usr/bin/kitty")->program, "kitty");
    EXPECT_EQ(FindTerminal("urxvt"), nullptr);
}

TEST(Terminals, ConsoleCommandsFromNamesAndTemplates) {
    PifInfo pif{"/t/vurdtemp.bat", "Vurd", "maximized", ""};
    const auto argv = [&](const std::string& env) { return BuildConsoleCommand(pif, "/b", env, true).argv; };
    using V = std::vector<std::string>;
    // A bare name of the table is that terminal's own command.
    EXPECT_EQ(argv("gnome-terminal"),
              (V{"gnome-terminal", "--title=Vurd", "--maximize", "--", "/b", "/t/vurdtemp.bat"}));
    EXPECT_EQ(argv("alacritty"), (V{"alacritty", "--title", "Vurd", "-o", "window.startup_mode=Maximized",
                                    "-e", "/b", "/t/vurdtemp.bat"}));
    // The user's own template stays as written; {maximized} is its terminal's way.
    EXPECT_EQ(argv("kitty -1 {maximized} {interpreter} {program}"),
              (V{"kitty", "-1", "--start-as=maximized", "/b", "/t/vurdtemp.bat"}));
    EXPECT_EQ(argv("urxvt {maximized} -e {interpreter} {program}"),
              (V{"urxvt", "-maximized", "-e", "/b", "/t/vurdtemp.bat"}));
    EXPECT_EQ(argv("/opt/kitty"), (V{"/opt/kitty"}));  // a path is a command, not a name of the table
    pif.window = "normal";
    EXPECT_EQ(argv("foot"), (V{"foot", "--title=Vurd", "/b", "/t/vurdtemp.bat"}));
    // The chosen default goes where neither the environment nor the information file names one.
    EXPECT_EQ(BuildConsoleCommand(pif, "/b", "", true, FindTerminal("lxterminal")->command).argv,
              (V{"lxterminal", "--no-remote", "--title=Vurd", "-e", "/b", "/t/vurdtemp.bat"}));
    pif.terminal = "xterm";
    EXPECT_EQ(BuildConsoleCommand(pif, "/b", "", true, FindTerminal("lxterminal")->command).argv.front(),
              "xterm");
}

TEST(Terminals, FindInPath) {
    testing::TempDir a, b;
    testing::WriteAll(b.file("term"), "#!/bin/sh\n");
    ::chmod(b.file("term").c_str(), 0755);
    testing::WriteAll(a.file("term"), "not runnable");
    ::mkdir(a.file("dir").c_str(), 0755);
    EXPECT_EQ(FindInPath("term", a.path() + "::" + b.path()), b.file("term"));
    EXPECT_EQ(FindInPath("term", a.path()), "");
    EXPECT_EQ(FindInPath("dir", a.path()), "");
    EXPECT_EQ(FindInPath(b.file("term"), ""), b.file("term"));
    EXPECT_EQ(FindInPath(a.file("term"), ""), "");
    EXPECT_EQ(FindInPath("", b.path()), "");
}

}  // namespace
}  // namespace vurd
