/*
 * Moves the line count between the stored setting, the field and the shared status value;
 * createOnce() fills the last two and confirm() writes the field to the others.
 */
#include "dialogs/armor_lines.h"

#include <utility>

namespace vurd {

ArmorLinesState::ArmorLinesState(std::function<std::string()> readArmorLines,
                                 std::function<void(const std::string&)> writeArmorLines,
                                 std::string* armorLinesValue)
    : read_(std::move(readArmorLines)), write_(std::move(writeArmorLines)), value_(armorLinesValue) {}

bool ArmorLinesState::createOnce() {
    if (created_) return false;
    created_ = true;
    *value_ = read_ ? read_() : std::string();
    // The default reaches the value and the field, but confirm() alone stores it.
    if (value_->empty()) *value_ = kArmorLinesDefault;
    setField(*value_);
    return true;
}

void ArmorLinesState::setField(const std::string& text) {
    field_ = text.substr(0, kArmorLinesMaxLength);
}

void ArmorLinesState::confirm() {
    if (write_) write_(field_);
    *value_ = field_;
}

}  // namespace vurd
