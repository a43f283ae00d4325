/*
 * Exercises the clamping of key length and exponent texts, the command line built from two such
 * texts, and the state behind a key generation form. The state tests each start with a fresh
 * KeyGenState and call open() before replaying what a user does: clicking a preset, entering a
 * field, typing, leaving. Text is checked against the limits when a field is left, and a preset
 * overwrites both fields at once. The bool returned by presetClicked and fieldLeft tells the
 * caller whether to move the focus to OK.
 */
#include "keys/keygen.h"

#include <gtest/gtest.h>

#include <string>

namespace vurd {
namespace {

using Field = KeyGenState::Field;

TEST(KeyGenClamp, LengthAndExponentAreClampedWithStrictComparisons) {
    struct Case {
        const char* typed;
        const char* length;    // ClampKeyLength(typed)
        const char* exponent;  // ClampExponentBits(typed)
    };
    // Each text goes through both functions, so a length such as "3000" also shows the exponent
    // cut to 19. The last row is too large even for 64 bits and must end at the upper limits, not
    // wrap round to a small number.
    const Case cases[] = {
        {"", "", ""},            // an empty field stays empty
        {"200", "2048", "19"},   //
        {"1024", "2048", "19"},  // no weak key: the sizes of old are raised
        {"1264", "2048", "19"},  //
        {"2047", "2048", "19"},  //
        {"2048", "2048", "19"},  // the lower limit passes
        {"3000", "3000", "19"},  //
        {"4096", "4096", "19"},  // the upper limit passes
        {"4097", "4096", "19"},  //
        {"9999", "4096", "19"},  //
        {"3", "2048", "17"},     //
        {"16", "2048", "17"},    //
        {"17", "2048", "17"},    //
        {"18", "2048", "18"},    //
        {"19", "2048", "19"},    //
        {"20", "2048", "19"},    //
        {"25", "2048", "19"},    //
        {"0", "2048", "17"},     //
        {"abc", "2048", "17"},   // no leading digits count as 0
        {"12ab", "2048", "17"},  // the leading digits only
        {"99999999999999999999", "4096", "19"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampKeyLength(c.typed), c.length) << "typed " << c.typed;
        EXPECT_EQ(ClampExponentBits(c.typed), c.exponent) << "typed " << c.typed;
    }
}

// The builder does no clamping: "1024" passes through although ClampKeyLength would raise it to
// 2048. The separating blanks stay even when a text is empty.
TEST(KeyGenCommand, UsesTheTextsAsTyped) {
    EXPECT_EQ(KeyGenCommandLine("/p/pgp ", "1024", "17"), "/p/pgp -kg 1024 17");
    EXPECT_EQ(KeyGenCommandLine("/p/pgp ", "", ""), "/p/pgp -kg  ");
    EXPECT_EQ(KeyGenCommandLine("/p/pgp ", "512", ""), "/p/pgp -kg 512 ");
}

TEST(KeyGenState, FirstOpeningCreatesLaterOpeningsKeepTheValues) {
    KeyGenState s;
    s.open();
    EXPECT_TRUE(s.created());
    EXPECT_FALSE(s.fromPreset());
    EXPECT_EQ(s.selectedPreset(), kNoPreset);
    EXPECT_EQ(s.length(), "");
    EXPECT_EQ(s.exponent(), "");

    EXPECT_TRUE(s.presetClicked(2, true));
    s.escape();
    EXPECT_TRUE(s.closingMark());
    s.open();
    EXPECT_FALSE(s.closingMark()) << "opening clears the closing mark";
    EXPECT_EQ(s.length(), "3072");
    EXPECT_EQ(s.exponent(), "17");
    EXPECT_EQ(s.selectedPreset(), 2);
    EXPECT_TRUE(s.fromPreset()) << "FromPreset keeps its value across hiding";
}

TEST(KeyGenState, EveryPresetFillsBothFieldsAndStaysSelected) {
    // Rows follow the order of kKeyGenPresets, and the loop bound comes from kKeyGenPresetCount,
    // so a new preset needs a row here.
    const char* expected[][2] = {{"2048", "17"}, {"2560", "17"}, {"3072", "17"}, {"4096", "19"}};
    for (int i = 0; i < kKeyGenPresetCount; ++i) {
        KeyGenState s;
        s.open();
        // Typed text is put in first to show that the preset replaces it.
        s.setFieldText(Field::Length, "999");
        EXPECT_TRUE(s.presetClicked(i, true)) << "the focus moves to OK";
        EXPECT_TRUE(s.fromPreset());
        EXPECT_EQ(s.selectedPreset(), i);
        EXPECT_EQ(s.length(), expected[i][0]);
        EXPECT_EQ(s.exponent(), expected[i][1]);
    }
    EXPECT_EQ(kKeyGenPresets[3].caption, "1264 / 19 (maximum for DOS)");
    EXPECT_EQ(kKeyGenPresets[0].caption, "  384 / 17");
}

// The values filled in earlier survive, and the false result leaves the focus alone.
TEST(KeyGenState, AClickReportingNotSelectedOnlyClearsFromPreset) {
    KeyGenState s;
    s.open();
    s.presetClicked(1, true);
    EXPECT_FALSE(s.presetClicked(1, false));
    EXPECT_FALSE(s.fromPreset());
    EXPECT_EQ(s.length(), "2560");
}

TEST(KeyGenState, TypingAfterAPresetUnselectsIt) {
    KeyGenState s;
    s.open();
    s.presetClicked(3, true);
    s.fieldEntered();
    EXPECT_EQ(s.selectedPreset(), 3) << "entering alone changes no text";
    s.setFieldText(Field::Exponent, "1");
    EXPECT_EQ(s.selectedPreset(), kNoPreset);
}

// Leaving drops the selection even though 4096 and 19 are within the limits and come back
// unchanged.
TEST(KeyGenState, EnteringAndLeavingWithoutTypingUnselectsThePreset) {
    for (Field field : {Field::Length, Field::Exponent}) {
        KeyGenState s;
        s.open();
        s.presetClicked(3, true);
        s.fieldEntered();
        s.fieldLeft(field);
        EXPECT_EQ(s.selectedPreset(), kNoPreset);
        EXPECT_EQ(s.length(), "4096");
        EXPECT_EQ(s.exponent(), "19");
    }
}

TEST(KeyGenState, LeavingAFieldClampsIt) {
    KeyGenState s;
    s.open();
    s.fieldEntered();
    s.setFieldText(Field::Length, "200");
    EXPECT_FALSE(s.fieldLeft(Field::Length)) << "leaving the length field keeps the focus where it goes";
    EXPECT_EQ(s.length(), "2048");
    s.fieldEntered();
    s.setFieldText(Field::Exponent, "25");
    EXPECT_TRUE(s.fieldLeft(Field::Exponent)) << "leaving the exponent field moves the focus to OK";
    EXPECT_EQ(s.exponent(), "19");
}

// escape() sets the closing mark, which turns the result of fieldLeft to false; without it,
// leaving the exponent field returns true.
TEST(KeyGenState, LeavingTheExponentWhileClosingDoesNotMoveTheFocus) {
    KeyGenState s;
    s.open();
    s.fieldEntered();
    s.setFieldText(Field::Exponent, "3");
    s.escape();
    EXPECT_FALSE(s.fieldLeft(Field::Exponent));
    EXPECT_EQ(s.exponent(), "17") << "the field is still clamped";
}

// Index 4 is the first one past the four presets.
TEST(KeyGenState, IgnoresAnIndexOutsideThePresets) {
    KeyGenState s;
    s.open();
    EXPECT_FALSE(s.presetClicked(4, true));
    EXPECT_FALSE(s.presetClicked(-1, true));
    EXPECT_EQ(s.selectedPreset(), kNoPreset);
    EXPECT_EQ(s.length(), "");
}

}  // namespace
}  // namespace vurd
