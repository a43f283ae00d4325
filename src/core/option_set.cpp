#include "core/option_set.h"

#include <map>

namespace vurd {

OptionSet::OptionSet() {
    enabled_.fill(true);
    mark(Opt::opt_s_clip);
    mark(Opt::opt_d_current);
    mark(Opt::opt_d_pause);
    mark(Opt::opt_e_s_clear);
    mark(Opt::opt_e_armr);
    mark(Opt::opt_e_text);
    mark(Opt::opt_e_wipe);
}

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
            toggle(o);
            break;
        case Opt::opt_e_encr:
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

void OptionSet::forceSourceFiles() {
    mark(Opt::opt_s_file);
    unmark(Opt::opt_s_clip);
}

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
    if (it == options.end()) return std::nullopt;
    return it->second;
}

}  // namespace vurd
