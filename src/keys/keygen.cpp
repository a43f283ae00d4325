/*
 * Keeps the two key generation fields and the preset choice consistent, and builds the command
 * line from the field texts. A preset click writes both fields under the fromPreset_ flag;
 * entering a field drops the flag, so later edits also unselect the preset. Limits are applied
 * when a field is left, not while its text changes.
 */
#include "keys/keygen.h"

namespace vurd {

// The captions name the sizes of old; each button fills in a size of today, in the same order.
const std::array<KeyGenPreset, kKeyGenPresetCount> kKeyGenPresets = {{
    {"  384 / 17", "2048", "17"},
    {"  512 / 17", "2560", "17"},
    {"1024 / 17", "3072", "17"},
    {"1264 / 19 (maximum for DOS)", "4096", "19"},
}};

long LeadingNumber(const std::string& text) {
    constexpr long kSaturation = 1000000000L;  // far above every limit; keeps long texts from overflowing
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > kSaturation) value = kSaturation;
    }
    return value;
}

namespace {
// Only the leading number is compared: "512" or "abc" as a key length becomes "2048", "9000"
// becomes "4096", and "3000" comes back as typed.
std::string Clamp(const std::string& text, long lowest, long highest) {
    if (text.empty()) return text;
    std::string result = text;
    if (LeadingNumber(result) < lowest) result = std::to_string(lowest);
    if (LeadingNumber(result) > highest) result = std::to_string(highest);
    return result;
}
}  // namespace

std::string ClampKeyLength(const std::string& text) {
    return Clamp(text, kKeyLengthLowest, kKeyLengthHighest);
}

std::string ClampExponentBits(const std::string& text) {
    return Clamp(text, kExponentBitsLowest, kExponentBitsHighest);
}

std::string KeyGenCommandLine(const std::string& pgpCommand, const std::string& len, const std::string& exp) {
    // Nothing separates pgpCommand from "-kg", so "pgp " with its trailing space gives "pgp -kg
    // 2048 17".
    return pgpCommand + "-kg " + len + " " + exp;
}

void KeyGenState::open() {
    // Must come before the early return, or a mark from an earlier Esc would keep fieldLeft from
    // moving the focus.
    closingMark_ = false;
    if (created_) return;
    created_ = true;
    fromPreset_ = false;
    length_.clear();
    exponent_.clear();
    selected_ = kNoPreset;
}

bool KeyGenState::presetClicked(int index, bool selected) {
    if (index < 0 || index >= kKeyGenPresetCount) return false;
    if (!selected) {
        fromPreset_ = false;
        return false;
    }
    // Set before the fields are written, because setFieldText would otherwise unselect the preset
    // just chosen.
    fromPreset_ = true;
    selected_ = index;
    setFieldText(Field::Length, std::string(kKeyGenPresets[index].length));
    setFieldText(Field::Exponent, std::string(kKeyGenPresets[index].exponent));
    return true;
}

void KeyGenState::fieldEntered() {
    fromPreset_ = false;
}

void KeyGenState::setFieldText(Field field, const std::string& text) {
    std::string& current = textRef(field);
    if (current == text) return;
    current = text;
    unselectUnlessFromPreset();
}

bool KeyGenState::fieldLeft(Field field) {
    const std::string& current = text(field);
    setFieldText(field, field == Field::Length ? ClampKeyLength(current) : ClampExponentBits(current));
    // Needed even though setFieldText does the same, since that returns early when clamping
    // changes nothing. Entering and leaving a field without an edit therefore unselects the preset
    // too.
    unselectUnlessFromPreset();
    return field == Field::Exponent && !closingMark_;
}

void KeyGenState::escape() {
    closingMark_ = true;
}

void KeyGenState::unselectUnlessFromPreset() {
    if (!fromPreset_) selected_ = kNoPreset;
}

}  // namespace vurd
