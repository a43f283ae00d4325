// The option marks of the Options menu, the click rules that tie them together and the
// status line that sums them up. The menu actions only show this model and forward clicks.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace vurd {

enum class Opt : std::size_t {
    opt_s_file,
    opt_s_clip,
    opt_d_current,
    opt_d_orig,
    opt_d_more,
    opt_d_pause,
    opt_e_encr,
    opt_e_s_none,
    opt_e_s_embed,
    opt_e_s_clear,
    opt_e_s_detac,
    opt_e_armr,
    opt_e_text,
    opt_e_wipe,
    opt_e_scrn,
};
inline constexpr std::size_t kOptionCount = 15;

class OptionSet {
  public:
    // The marks of the menu definition; every item enabled.
    OptionSet();

    bool marked(Opt o) const { return marks_[idx(o)]; }
    bool enabled(Opt o) const { return enabled_[idx(o)]; }
    void mark(Opt o) { marks_[idx(o)] = true; }
    void unmark(Opt o) { marks_[idx(o)] = false; }
    void setMark(Opt o, bool on) { marks_[idx(o)] = on; }
    void toggle(Opt o) { marks_[idx(o)] = !marks_[idx(o)]; }
    void enable(Opt o) { enabled_[idx(o)] = true; }
    void disable(Opt o) { enabled_[idx(o)] = false; }

    // Runs the click rule of one item. The caller rebuilds the status line afterwards.
    void click(Opt o);

    // Source set to Clipboard or Files directly, as the command-line start does: no other rule runs.
    void forceSourceClipboard();
    void forceSourceFiles();

    bool operator==(const OptionSet&) const = default;

  private:
    static std::size_t idx(Opt o) { return static_cast<std::size_t>(o); }
    void embedRule();
    std::array<bool, kOptionCount> marks_{};
    std::array<bool, kOptionCount> enabled_{};
};

// An option's name ("opt_e_armr"), and the option that a menu item of that name shows: the item
// names are the option names.
std::string OptionName(Opt o);
std::optional<Opt> OptionOfItem(const std::string& name);

// The status line, built from scratch from the marks and the armor line count.
std::string StatusLine(const OptionSet& options, const std::string& armorLinesValue);

}  // namespace vurd
