// What the fault driver stores, shared with the tests that check what it left behind.
#pragma once

#include "core/option_set.h"
#include "core/settings.h"

namespace vurd::faults {

// Save Options stores these marks: file source, original name, encrypt, embedded signature, armor.
inline OptionSet SavedOptions() {
    OptionSet o;
    for (std::size_t i = 0; i < kOptionCount; ++i) o.unmark(static_cast<Opt>(i));
    for (Opt x : {Opt::opt_s_file, Opt::opt_d_orig, Opt::opt_e_encr, Opt::opt_e_s_embed, Opt::opt_e_armr})
        o.mark(x);
    return o;
}
inline constexpr WindowRect kSavedWindow{2190, 1755, 4425, 7695};
inline constexpr const char* kWrittenUser = "D4E5F6";

}  // namespace vurd::faults
