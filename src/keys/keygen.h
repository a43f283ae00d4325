// State of the "Key Generation Details" dialog: the two size fields, the preset option buttons and the
// rules that tie them together. No user-interface code: the dialog widget forwards its events here.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vurd {

inline constexpr int kKeyGenHelpContext = 310;
inline constexpr int kKeyGenPresetCount = 4;
inline constexpr int kNoPreset = -1;

// Limits enforced when a field is left; the limits themselves pass unchanged. No key is made weaker than
// 2,048 bits; 4,096 is the most that GnuPG makes.
inline constexpr long kKeyLengthLowest = 2048;
inline constexpr long kKeyLengthHighest = 4096;
inline constexpr long kExponentBitsLowest = 17;
inline constexpr long kExponentBitsHighest = 19;

struct KeyGenPreset {
    std::string_view caption;   // caption of the option button, as it always was
    std::string_view length;    // key length in bits that it fills in (stronger than the caption says)
    std::string_view exponent;  // public exponent size in bits
};

extern const std::array<KeyGenPreset, kKeyGenPresetCount> kKeyGenPresets;

// The numeric value of a field's text: its leading digits; a text that begins with no digit counts as 0.
long LeadingNumber(const std::string& text);

// The text of `keygenlen` after leaving it: empty stays empty, below 2048 becomes "2048", above 4096 "4096".
std::string ClampKeyLength(const std::string& text);

// The text of `keygenexp` after leaving it: empty stays empty, below 17 becomes "17", above 19 "19".
std::string ClampExponentBits(const std::string& text);

// The batch line of OK: pgpCommand + "-kg " + len + " " + exp, the texts used as they are.
std::string KeyGenCommandLine(const std::string& pgpCommand, const std::string& len, const std::string& exp);

class KeyGenState {
  public:
    enum class Field { Length, Exponent };

    // Opening the dialog: clears the closing mark; the first opening also empties both fields, unselects
    // every option button and sets FromPreset to no.
    void open();

    // A click on option button `index` that left it selected (`selected`) or not selected.
    // Returns true when the focus is to move to OK.
    bool presetClicked(int index, bool selected);

    // A field received the focus.
    void fieldEntered();

    // The text of a field changed (typing, pasting, or the program setting it).
    void setFieldText(Field field, const std::string& text);

    // A field lost the focus: clamps its value. Returns true when the focus is to move to OK.
    bool fieldLeft(Field field);

    // Esc closes the dialog: sets the closing mark.
    void escape();

    bool created() const { return created_; }
    bool fromPreset() const { return fromPreset_; }
    bool closingMark() const { return closingMark_; }
    int selectedPreset() const { return selected_; }
    const std::string& length() const { return length_; }
    const std::string& exponent() const { return exponent_; }
    const std::string& text(Field field) const { return field == Field::Length ? length_ : exponent_; }

  private:
    std::string& textRef(Field field) { return field == Field::Length ? length_ : exponent_; }
    void unselectUnlessFromPreset();

    bool created_ = false;
    bool fromPreset_ = false;  // FromPreset
    bool closingMark_ = false;
    int selected_ = kNoPreset;
    std::string length_;
    std::string exponent_;
};

}  // namespace vurd
