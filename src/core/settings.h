// The settings of section "Vurd": one reader and one writer per key, the loading of the option
// marks at start-up, Save Options and the window position text.
#pragma once

#include <optional>
#include <string>

#include "core/option_set.h"

namespace vurd {

inline constexpr const char* kSettingsSection = "Vurd";

class Settings {
  public:
    Settings() = default;
    // mainFile holds every key but the two ring-file keys, which live in ringsFile.
    Settings(std::string mainFile, std::string ringsFile)
        : main_(std::move(mainFile)), rings_(std::move(ringsFile)) {}

    std::string read(const std::string& key) const;
    // Writing the empty text stores "key=" (the key remains, with an empty value).
    bool write(const std::string& key, const std::string& value, std::string* error) const;
    const std::string& fileFor(const std::string& key) const;

  private:
    std::string main_, rings_;
};

// Reading rules: on/off values count by their first character after trimming and upper-casing,
// the three choice values by their first four characters.
bool ReadOnOff(const std::string& value);
std::string ReadChoice(const std::string& value);

// Sets the option marks from the stored values, in the fixed order of the keys.
void LoadOptions(const Settings& settings, OptionSet& options);

struct WindowRect {
    int top = 0, left = 0, height = 0, width = 0;
    bool operator==(const WindowRect&) const = default;
};
inline constexpr int kWinPosMinHeight = 4425;
inline constexpr int kWinPosMinWidth = 7320;

std::string FormatWinPos(const WindowRect& r);
std::string NextWord(const std::string& text);
// The stored position to restore, or nothing when the window keeps its designed place: a text
// of 12 characters or fewer, a top or left not above 0, or a text that does not hold four
// whole numbers separated by blanks (a saved negative number joined to the one before it).
std::optional<WindowRect> ParseWinPos(const std::string& text);

// Save Options. On failure *error names the file and the reason; what is stored stays stored.
bool SaveOptions(const Settings& settings, const OptionSet& options, const WindowRect& window,
                 std::string* error);

}  // namespace vurd
