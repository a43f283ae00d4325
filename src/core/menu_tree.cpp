/*
 * Holds the menus as one flat list in display order and finds the option behind an item's name.
 * The nesting is carried by depth alone: an item belongs to the nearest earlier item whose depth
 * is one less, so menus can be built in a single pass that remembers the current parent at each
 * depth. Names tie the list to the lookup, since the name of an item of kind Option is the key to
 * look up.
 */
#include "core/menu_tree.h"

#include <map>

namespace vurd {

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<MenuItem>& MainMenuTree() {
    using K = MenuKind;
    // The order is part of the data: opt_e_s_none at depth 3 falls under opt_e_s at 2, that under
    // opt_e at 1 and that under option at 0, while opt_sep_2 at depth 2 ends the signature
    // submenu. Moving a row can therefore hand the rows after it to another menu. Fields left out
    // take the defaults of MenuItem, so a row of five values is a Command. Only mnukeys sets
    // inMenuBar to false; its children keep true and are tied to it by depth. Help context numbers
    // repeat (140, 380), so they cannot identify an item.
    static const std::vector<MenuItem> tree = {
        {"file", "&File", "", 100, 0, K::Submenu},
        {"file_encrypt", "&Encrypt...", "Ctrl+E", 110, 1},
        {"file_decrypt", "&Decrypt...", "Ctrl+D", 120, 1},
        {"file_auto", "&Autosense", "Ctrl+A", 130, 1},
        {"file_sep_3", "-", "", 0, 1, K::Separator},
        {"file_pub", "&Public Key File...", "", 140, 1},
        {"file_sec", "&Secret Key File...", "", 140, 1},
        {"file_sep_2", "-", "", 0, 1, K::Separator},
        {"file_exit", "E&xit", "", 160, 1},
        {"mnukeys", "&Keys", "", 300, 0, K::Submenu, false},
        {"key_gen", "Generate &New", "Ctrl+G", 310, 1},
        {"key_add", "&Add New", "Ctrl+N", 320, 1},
        {"key_sep1", "-", "", 0, 1, K::Separator},
        {"key_sig", "&Sign", "Ctrl+S", 330, 1},
        {"key_remsig", "Remove Si&gnature", "Ctrl+Z", 340, 1},
        {"key_chk", "&Check all keys", "Ctrl+C", 350, 1},
        {"key_view", "&View Details", "Ctrl+V", 360, 1},
        {"ksep1", "-", "", 0, 1, K::Separator},
        {"key_ext", "E&xtract", "Ctrl+X", 370, 1},
        {"key_edu", "Edit &UserID / Password", "Ctrl+U", 380, 1},
        {"key_edt", "Edit &Trust Parameters", "Ctrl+T", 380, 1},
        {"KEY_SEP_2", "-", "", 0, 1, K::Separator},
        {"key_rem", "Re&move", "Ctrl+M", 390, 1},
        {"key_rev", "Revo&ke / Disable", "Ctrl+K", 395, 1},
        {"option", "&Options", "", 200, 0, K::Submenu},
        {"opt_s", "Sou&rce", "", 210, 1, K::Submenu},
        {"opt_s_file", "&Files", "", 210, 2, K::Option},
        {"opt_s_clip", "&Clipboard", "", 216, 2, K::Option},
        {"opt_sep_1", "-", "", 0, 1, K::Separator},
        {"opt_d", "&Decryption", "", 220, 1, K::Submenu},
        {"opt_d_current", "&Current filename", "", 220, 2, K::Option},
        {"opt_d_orig", "&Original filename", "", 220, 2, K::Option},
        {"opt_d_more", "\"&more\"", "", 220, 2, K::Option},
        {"opdsps", "-", "", 0, 2, K::Separator},
        {"opt_d_pause", "&Pause at end", "", 220, 2, K::Option},
        {"opt_e", "&Encryption", "", 230, 1, K::Submenu},
        {"opt_e_encr", "&Encrypt", "", 230, 2, K::Option},
        {"opt_e_s", "Si&gnature", "", 232, 2, K::Submenu},
        {"opt_e_s_none", "&None", "", 232, 3, K::Option},
        {"opt_e_s_embed", "&Embedded", "", 232, 3, K::Option},
        {"opt_e_s_clear", "&Clear", "", 232, 3, K::Option},
        {"opt_e_s_detac", "&Detached", "", 232, 3, K::Option},
        {"opt_sep_2", "-", "", 0, 2, K::Separator},
        {"opt_e_armr", "&Armor (64-radix)", "", 237, 2, K::Option},
        {"opt_e_text", "&Text Only", "", 238, 2, K::Option},
        {"opt_e_wipe", "&Security Wipe", "", 239, 2, K::Option},
        {"opt_e_scrn", "&For Screen Only", "", 230, 2, K::Option},
        {"opt_e_vurd_break", "-", "", 0, 2, K::Separator},
        {"opt_e_reci", "Set &Drop Recipients", "", 0, 2},
        {"opt_e_line", "Armor &Lines...", "", 0, 2},
        {"opt_sep_3", "-", "", 0, 1, K::Separator},
        {"opt_save", "&Save Options", "", 200, 1},
        {"help", "&Help", "", 0, 0, K::Submenu},
        {"help_contents", "&Contents", "", 0, 1},
        {"help_index", "&Index", "", 0, 1},
        {"help_search", "&Search", "", 0, 1},
        {"helpsep2", "-", "", 0, 1, K::Separator},
        {"helponhelp", "&How to use Help", "", 0, 1},
        {"help_sep", "-", "", 0, 1, K::Separator},
        {"help_about", "&About...", "", 0, 1},
    };
    return tree;
}

std::optional<Opt> OptionOfItem(const std::string& name) {
    static const std::map<std::string, Opt> options = {
        {"opt_s_file", Opt::opt_s_file},       {"opt_s_clip", Opt::opt_s_clip},
        {"opt_d_current", Opt::opt_d_current}, {"opt_d_orig", Opt::opt_d_orig},
        {"opt_d_more", Opt::opt_d_more},       {"opt_d_pause", Opt::opt_d_pause},
        {"opt_e_encr", Opt::opt_e_encr},       {"opt_e_s_none", Opt::opt_e_s_none},
        {"opt_e_s_embed", Opt::opt_e_s_embed}, {"opt_e_s_clear", Opt::opt_e_s_clear},
        {"opt_e_s_detac", Opt::opt_e_s_detac}, {"opt_e_armr", Opt::opt_e_armr},
        {"opt_e_text", Opt::opt_e_text},       {"opt_e_wipe", Opt::opt_e_wipe},
        {"opt_e_scrn", Opt::opt_e_scrn},
    };
    auto it = options.find(name);
    // Submenus, separators and commands end here, also those inside the Options menu such as
    // opt_e_line.
    if (it == options.end()) return std::nullopt;
    return it->second;
}

}  // namespace vurd
