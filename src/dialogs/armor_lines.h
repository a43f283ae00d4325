// State of the "Armor Lines" dialog: the line count field, its first filling from the stored setting
// `ArmorLines`, confirming and cancelling. No user-interface code.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vurd {

inline constexpr int kArmorLinesHelpContext = 280;
inline constexpr std::size_t kArmorLinesMaxLength = 5;
inline constexpr const char* kArmorLinesDefault = "720";

class ArmorLinesState {
  public:
    // readArmorLines and writeArmorLines read and write the setting `ArmorLines`; armorLinesValue is
    // `ArmorLinesValue`, the copy that the status line shows. It must outlive this object.
    ArmorLinesState(std::function<std::string()> readArmorLines,
                    std::function<void(const std::string&)> writeArmorLines, std::string* armorLinesValue);

    // The creation steps, run on the first call only: read the setting into ArmorLinesValue, "720" when it
    // is empty, and put that into the field. Returns true when they ran.
    bool createOnce();

    // The user edited the field; texts longer than five characters are cut to five.
    void setField(const std::string& text);

    // Confirming: stores the field as typed (no validation) and copies it into ArmorLinesValue.
    void confirm();

    bool created() const { return created_; }
    const std::string& field() const { return field_; }

  private:
    std::function<std::string()> read_;
    std::function<void(const std::string&)> write_;
    std::string* value_;
    bool created_ = false;
    std::string field_;
};

}  // namespace vurd
