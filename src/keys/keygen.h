// State of the "Key Generation Details" dialog: the key length field, the preset option buttons and the
// rules that tie them together. No user-interface code: the dialog widget forwards its events here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vurd {

inline constexpr int kKeyGenHelpContext = 310;
inline constexpr int kKeyGenPresetCount = 4;
inline constexpr int kNoPreset = -1;

// Limits enforced when the Key Length field is left; the limits themselves pass unchanged. No key is
// made weaker than 2,048 bits; 4,096 is the most that GnuPG makes. The public exponent has no field:
// pgp -kg leaves it to GnuPG, which always makes the same one, so the dialog says so instead.
inline constexpr long kKeyLengthLowest = 2048;
inline constexpr long kKeyLengthHighest = 4096;
inline constexpr std::size_t kKeyLengthDigits = 4;

struct KeyGenPreset {
    std::string_view caption;  // caption of the option button: the size it fills in
    std::string_view length;   // key length in bits
};

extern const std::array<KeyGenPreset, kKeyGenPresetCount> kKeyGenPresets;

// The numeric value of a field's text: its leading digits; a text that begins with no digit counts as 0.
long LeadingNumber(const std::string& text);

// The text of `keygenlen` after leaving it: empty stays empty, below 2048 becomes "2048", above 4096 "4096".
std::string ClampKeyLength(const std::string& text);

// What a digits field keeps of a text typed or pasted into it: its digits, at most `most` of them;
// *cursor (a position in `text`) becomes the same place in the result.
std::string KeepDigits(const std::string& text, std::size_t most, int* cursor);

// The batch line of OK: pgpCommand + "-kg " + len, the text used as it is; an empty field gives
// pgpCommand + "-kg", and pgp asks for the size.
std::string KeyGenCommandLine(const std::string& pgpCommand, const std::string& len);

class KeyGenState {
  public:
    // Opening the dialog: clears the closing mark; the first opening also empties the field, unselects
    // every option button and sets FromPreset to no.
    void open();

    // A click on option button `index` that left it selected (`selected`) or not selected.
    // Returns true when the focus is to move to OK.
    bool presetClicked(int index, bool selected);

    // The field received the focus.
    void fieldEntered();

    // The text of the field changed (typing, pasting, or the program setting it).
    void setLength(const std::string& text);

    // The field lost the focus: clamps its value.
    void lengthLeft();

    // Esc closes the dialog: sets the closing mark.
    void escape();

    bool created() const { return created_; }
    bool fromPreset() const { return fromPreset_; }
    bool closingMark() const { return closingMark_; }
    int selectedPreset() const { return selected_; }
    const std::string& length() const { return length_; }

  private:
    void unselectUnlessFromPreset();

    bool created_ = false;
    bool fromPreset_ = false;  // FromPreset
    bool closingMark_ = false;
    int selected_ = kNoPreset;
    std::string length_;
};

}  // namespace vurd
