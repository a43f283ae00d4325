/*
 * Keeps a key length text and the chosen preset button in step, and builds the command line from
 * that text. Both a preset click and typing end in setLength, and fromPreset_ tells them apart:
 * while it is set, a changed text leaves the button selected. The limits are applied only when the
 * field is left, so a half-typed number is not disturbed.
 */
#include "keys/keygen.h"

namespace vurd {

// Each caption names the size that its button fills in.
const std::array<KeyGenPreset, kKeyGenPresetCount> kKeyGenPresets = {{
    {"2048 bits", "2048"},
    {"2560 bits", "2560"},
    {"3072 bits", "3072"},
    {"4096 bits (GnuPG's largest)", "4096"},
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
std::string Clamp(const std::string& text, long lowest, long highest) {
    // Empty text would count as 0 and become the lowest limit, so it leaves first. "512" becomes
    // "2048", while a text within the limits, even "03000", is kept as typed.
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

std::string KeepDigits(const std::string& text, std::size_t most, int* cursor) {
    std::string kept;
    int keptCursor = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Noted before the character is taken: "2a0b48" with the cursor at 3 becomes "2048" with
        // the cursor at 2. A cursor at the end is never met here and is handled after the loop.
        if (cursor && static_cast<int>(i) == *cursor) keptCursor = static_cast<int>(kept.size());
        if (text[i] >= '0' && text[i] <= '9' && kept.size() < most) kept += text[i];
    }
    if (cursor)
        *cursor = *cursor >= static_cast<int>(text.size()) ? static_cast<int>(kept.size()) : keptCursor;
    return kept;
}

std::string KeyGenCommandLine(const std::string& pgpCommand, const std::string& len) {
    return pgpCommand + "-kg" + (len.empty() ? "" : " " + len);
}

void KeyGenState::open() {
    closingMark_ = false;
    if (created_) return;
    created_ = true;
    fromPreset_ = false;
    length_.clear();
    selected_ = kNoPreset;
}

bool KeyGenState::presetClicked(int index, bool selected) {
    if (index < 0 || index >= kKeyGenPresetCount) return false;
    if (!selected) {
        fromPreset_ = false;
        return false;
    }
    // Has to be set before setLength, which would otherwise unselect the button just chosen.
    fromPreset_ = true;
    selected_ = index;
    setLength(std::string(kKeyGenPresets[index].length));
    return true;
}

void KeyGenState::fieldEntered() {
    fromPreset_ = false;
}

void KeyGenState::setLength(const std::string& text) {
    if (length_ == text) return;
    length_ = text;
    unselectUnlessFromPreset();
}

void KeyGenState::lengthLeft() {
    setLength(ClampKeyLength(length_));
    // setLength returns early when clamping changed nothing, so the button is dropped here after a
    // visit to the field without typing.
    unselectUnlessFromPreset();
}

void KeyGenState::escape() {
    closingMark_ = true;
}

void KeyGenState::unselectUnlessFromPreset() {
    if (!fromPreset_) selected_ = kNoPreset;
}

}  // namespace vurd
