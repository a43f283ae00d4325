/*
 * Keeps which options are marked and which are enabled, and applies the rules that tie them. A
 * click runs one case of a switch, which changes the marks of its own group and, where needed, of
 * others; the status line is then a plain reading of the marks. Armor and Text are where two rules
 * meet: clicking the clipboard source or the clear signature pins them marked and disabled, so a
 * rule that lifts one of these checks the other before it enables them.
 */
#include "core/option_set.h"

namespace vurd {

OptionSet::OptionSet() {
    // The marks are set one by one without the click rules, so nothing is disabled yet, not even
    // Armor and Text.
    enabled_.fill(true);
    mark(Opt::opt_s_clip);
    mark(Opt::opt_d_current);
    mark(Opt::opt_d_pause);
    mark(Opt::opt_e_s_clear);
    mark(Opt::opt_e_armr);
    mark(Opt::opt_e_text);
    mark(Opt::opt_e_wipe);
}

// Also reached from a click on Encrypt, so it leaves the Encrypt mark as it finds it.
void OptionSet::embedRule() {
    mark(Opt::opt_e_s_embed);
    unmark(Opt::opt_e_s_clear);
    unmark(Opt::opt_e_s_detac);
    unmark(Opt::opt_e_s_none);
    if (marked(Opt::opt_s_file)) {
        enable(Opt::opt_e_armr);
        enable(Opt::opt_e_text);
    }
}

void OptionSet::click(Opt o) {
    switch (o) {
        case Opt::opt_d_current:
            unmark(Opt::opt_d_orig);
            mark(Opt::opt_d_current);
            unmark(Opt::opt_d_more);
            break;
        case Opt::opt_d_more:
            unmark(Opt::opt_d_orig);
            unmark(Opt::opt_d_current);
            mark(Opt::opt_d_more);
            break;
        case Opt::opt_d_orig:
            mark(Opt::opt_d_orig);
            unmark(Opt::opt_d_current);
            unmark(Opt::opt_d_more);
            break;
        case Opt::opt_d_pause:
        case Opt::opt_e_armr:
        case Opt::opt_e_text:
        case Opt::opt_e_wipe:
        case Opt::opt_e_scrn:
            // The enabled state is not tested here, so the caller must not pass on clicks for a
            // disabled item.
            toggle(o);
            break;
        case Opt::opt_e_encr:
            // From the starting marks, a click marks Encrypt, finds the clear signature and turns
            // it into an embedded one; Armor and Text keep their enabled state because the source
            // is the clipboard.
            toggle(Opt::opt_e_encr);
            // The signature is tested after the toggle, whatever the toggle did.
            if (marked(Opt::opt_e_s_clear) || marked(Opt::opt_e_s_detac)) embedRule();
            break;
        case Opt::opt_e_s_none:
            if (marked(Opt::opt_s_file)) {
                enable(Opt::opt_e_armr);
                enable(Opt::opt_e_text);
            }
            unmark(Opt::opt_e_s_embed);
            unmark(Opt::opt_e_s_clear);
            unmark(Opt::opt_e_s_detac);
            mark(Opt::opt_e_s_none);
            // None turns Encrypt on, but a later click on Encrypt can take it off again.
            mark(Opt::opt_e_encr);
            break;
        case Opt::opt_e_s_embed:
            embedRule();
            break;
        case Opt::opt_e_s_clear:
            unmark(Opt::opt_e_s_embed);
            mark(Opt::opt_e_s_clear);
            unmark(Opt::opt_e_s_detac);
            unmark(Opt::opt_e_s_none);
            mark(Opt::opt_e_text);
            mark(Opt::opt_e_armr);
            disable(Opt::opt_e_text);
            disable(Opt::opt_e_armr);
            unmark(Opt::opt_e_encr);
            break;
        case Opt::opt_e_s_detac:
            unmark(Opt::opt_e_s_embed);
            unmark(Opt::opt_e_s_clear);
            mark(Opt::opt_e_s_detac);
            unmark(Opt::opt_e_s_none);
            unmark(Opt::opt_e_encr);
            if (marked(Opt::opt_s_file)) {
                enable(Opt::opt_e_armr);
                enable(Opt::opt_e_text);
            }
            break;
        case Opt::opt_s_clip:
            forceSourceClipboard();
            break;
        case Opt::opt_s_file:
            mark(Opt::opt_s_file);
            unmark(Opt::opt_s_clip);
            // Under a clear signature both stay disabled; choosing another signature later enables
            // them, since Files is marked by then.
            if (!marked(Opt::opt_e_s_clear)) {
                enable(Opt::opt_e_text);
                enable(Opt::opt_e_armr);
            }
            break;
    }
}

void OptionSet::forceSourceClipboard() {
    unmark(Opt::opt_s_file);
    mark(Opt::opt_s_clip);
    mark(Opt::opt_e_armr);
    disable(Opt::opt_e_armr);
    mark(Opt::opt_e_text);
    disable(Opt::opt_e_text);
}

// Unlike a click on Files, this leaves the enabled flags alone.
void OptionSet::forceSourceFiles() {
    mark(Opt::opt_s_file);
    unmark(Opt::opt_s_clip);
}

// The starting marks with an armorLinesValue of "720" give "Decrypt:Current,Pause    Encrypt:Don't
// Encrypt,Clear signature,Armor:720,Text,Wipe    Source:Clipboard".
std::string StatusLine(const OptionSet& o, const std::string& armorLinesValue) {
    std::string s = "Decrypt:";
    if (o.marked(Opt::opt_d_orig)) s += "Original";
    if (o.marked(Opt::opt_d_current)) s += "Current";
    if (o.marked(Opt::opt_d_more)) s += "More";
    if (o.marked(Opt::opt_d_pause)) s += ",Pause";
    s += "    Encrypt:";
    if (!o.marked(Opt::opt_e_encr)) s += "Don't ";
    s += "Encrypt,";
    if (o.marked(Opt::opt_e_s_clear)) s += "Clear";
    if (o.marked(Opt::opt_e_s_detac)) s += "Detached";
    if (o.marked(Opt::opt_e_s_none)) s += "No";
    if (o.marked(Opt::opt_e_s_embed)) s += "Embedded";
    s += " signature";
    if (o.marked(Opt::opt_e_armr)) s += ",Armor:" + armorLinesValue;
    if (o.marked(Opt::opt_e_text)) s += ",Text";
    if (o.marked(Opt::opt_e_wipe)) s += ",Wipe";
    if (o.marked(Opt::opt_e_scrn)) s += ",Screen";
    s += "    Source:";
    if (o.marked(Opt::opt_s_file)) s += "File";
    if (o.marked(Opt::opt_s_clip)) s += "Clipboard";
    return s;
}

namespace {
// The option names in the order of Opt.
constexpr std::array<const char*, kOptionCount> kOptionNames = {
    "opt_s_file",    "opt_s_clip", "opt_d_current", "opt_d_orig",    "opt_d_more",
    "opt_d_pause",   "opt_e_encr", "opt_e_s_none",  "opt_e_s_embed", "opt_e_s_clear",
    "opt_e_s_detac", "opt_e_armr", "opt_e_text",    "opt_e_wipe",    "opt_e_scrn",
};
}  // namespace

// The value of Opt is the position in the table, so a new option must take the same place in both,
// with kOptionCount raised. A table that is too short still compiles and ends in null pointers,
// which std::string must not be given.
std::string OptionName(Opt o) {
    return kOptionNames[static_cast<std::size_t>(o)];
}

std::optional<Opt> OptionOfItem(const std::string& name) {
    for (std::size_t i = 0; i < kOptionCount; ++i)
        if (name == kOptionNames[i]) return static_cast<Opt>(i);
    return std::nullopt;
}

}  // namespace vurd
