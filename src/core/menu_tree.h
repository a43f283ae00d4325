// The main window's complete menu tree: names, captions with their access keys, shortcuts,
// help context numbers and separators, in menu order. The Qt view builds its menus from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/option_set.h"

namespace vurd {

enum class MenuKind { Submenu, Command, Option, Separator };

struct MenuItem {
    std::string name;
    std::string caption;
    std::string shortcut;  // e.g. "Ctrl+E"
    int helpContext = 0;   // 0: none
    int depth = 0;         // 0: a menu of the bar (or the pop-up Keys menu); 1, 2, 3: nested
    MenuKind kind = MenuKind::Command;
    bool inMenuBar = true;  // the Keys menu is only a pop-up
};

const std::vector<MenuItem>& MainMenuTree();

// The option that a menu item shows, if it is one of the fifteen option items.
std::optional<Opt> OptionOfItem(const std::string& name);

}  // namespace vurd
