/*
 * Tests the logic behind the Armor Lines dialog without any window. ArmorLinesState gets a read
 * and a write callback and a pointer to the program's value; createOnce loads the setting,
 * setField stands for typing and confirm stores the field. FakeSetting plays the stored setting
 * and records how it was used.
 */
#include "dialogs/armor_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace vurd {
namespace {

// The callbacks made by Make point back into this object, so it has to stay in place and outlive
// the state.
struct FakeSetting {
    explicit FakeSetting(std::string initial) : stored(std::move(initial)) {}

    std::string stored;
    int reads = 0;
    std::optional<std::string> written;

    ArmorLinesState Make(std::string* value) {
        return ArmorLinesState(
            [this] {
                ++reads;
                return stored;
            },
            [this](const std::string& text) {
                written = text;
                stored = text;
            },
            value);
    }
};

TEST(ArmorLinesState, CreationReadsTheSettingOrUsesTheDefault) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Only empty text is replaced by the default; "0" is a valid setting of its own and "abc" is
    // taken over unchecked.
    for (const Case& c : {Case{"", "720"}, Case{"0", "0"}, Case{"1000", "1000"}, Case{"abc", "abc"}}) {
        FakeSetting setting(c.stored);
        // A value different from all cases shows that creation really overwrites it.
        std::string value = "old";
        ArmorLinesState state = setting.Make(&value);
        EXPECT_TRUE(state.createOnce());
        EXPECT_EQ(value, c.shown);
        EXPECT_EQ(state.field(), c.shown);
        EXPECT_FALSE(setting.written.has_value()) << "creation stores nothing";
    }
}

TEST(ArmorLinesState, CreationRunsOnce) {
    FakeSetting setting("500");
    std::string value;
    ArmorLinesState state = setting.Make(&value);
    state.createOnce();
    state.setField("50");
    // Changed behind the state's back: a second read would bring 900 into the field or value.
    setting.stored = "900";
    EXPECT_FALSE(state.createOnce());
    EXPECT_EQ(setting.reads, 1);
    EXPECT_EQ(state.field(), "50") << "the cancelled text stays in the field";
    EXPECT_EQ(value, "500");
}

TEST(ArmorLinesState, ConfirmStoresTheTextAsTyped) {
    for (const char* typed : {"1000", "", "ab c", "0"}) {
        FakeSetting setting("720");
        std::string value;
        ArmorLinesState state = setting.Make(&value);
        state.createOnce();
        state.setField(typed);
        state.confirm();
        // An empty typed text counts as written too, and does not turn into 720 on the way.
        EXPECT_EQ(setting.written, std::optional<std::string>(typed));
        EXPECT_EQ(value, typed);
    }
}

TEST(ArmorLinesState, FieldHoldsAtMostFiveCharacters) {
    FakeSetting setting("1234567");
    std::string value;
    ArmorLinesState state = setting.Make(&value);
    state.createOnce();
    // The limit applies to the field alone. Creation shows 12345 but leaves all seven digits in
    // value.
    EXPECT_EQ(state.field(), "12345");
    EXPECT_EQ(value, "1234567") << "the value read stays as stored";
    state.setField("987654");
    EXPECT_EQ(state.field(), "98765");
}

}  // namespace
}  // namespace vurd
