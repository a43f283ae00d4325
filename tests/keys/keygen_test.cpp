#include "keys/keygen.h"

#include <gtest/gtest.h>

#include <string>

namespace vurd {
namespace {

TEST(KeyGenClamp, LengthIsClampedWithStrictComparisons) {
    struct Case {
        const char* typed;
        const char* length;  // ClampKeyLength(typed)
    };
    const Case cases[] = {
        {"", ""},            // an empty field stays empty
        {"200", "2048"},     //
        {"1024", "2048"},    // no weak key: the sizes of old are raised
        {"1264", "2048"},    //
        {"2047", "2048"},    //
        {"2048", "2048"},    // the lower limit passes
        {"3000", "3000"},    //
        {"4096", "4096"},    // the upper limit passes
        {"4097", "4096"},    //
        {"9999", "4096"},    //
        {"0", "2048"},       //
        {"abc", "2048"},     // no leading digits count as 0
        {"12ab", "2048"},    // the leading digits only
        {"3000x", "3000x"},  // within the limits the text stays as it is
        {"99999999999999999999", "4096"},
    };
    for (const Case& c : cases) EXPECT_EQ(ClampKeyLength(c.typed), c.length) << "typed " << c.typed;
}

// What the Key Length field keeps of a text typed or pasted, and where the cursor ends up.
TEST(KeepDigits, DigitsOnlyAtMostFourAndTheCursorFollows) {
    struct Case {
        const char* text;
        int cursor;
        const char* kept;
        int keptCursor;
    };
    const Case cases[] = {
        {"", 0, "", 0},
        {"2", 1, "2", 1},             // a digit typed into the empty field
        {"a", 1, "", 0},              // a letter is refused
        {"20a48", 3, "2048", 2},      // a letter typed in the middle
        {"8192 bits", 9, "8192", 4},  // pasted
        {"12345", 5, "1234", 4},      // a fifth digit has no place
        {"51234", 1, "5123", 1},      // nor one typed in front
        {" 30 72 ", 0, "3072", 0},    //
        {"\xe9"
         "2048",
         1, "2048", 0},  // a character that is no digit
    };
    for (const Case& c : cases) {
        int cursor = c.cursor;
        EXPECT_EQ(KeepDigits(c.text, kKeyLengthDigits, &cursor), c.kept) << c.text;
        EXPECT_EQ(cursor, c.keptCursor) << c.text;
    }
    EXPECT_EQ(KeepDigits("1x2", 4, nullptr), "12");
}

// The length as it is; no exponent, which GnuPG chooses; an empty field lets pgp ask.
TEST(KeyGenCommand, UsesTheLengthAsTyped) {
    EXPECT_EQ(KeyGenCommandLine("/p/pgp ", "3072"), "/p/pgp -kg 3072");
    EXPECT_EQ(KeyGenCommandLine("/p/pgp ", ""), "/p/pgp -kg");
}

TEST(KeyGenState, FirstOpeningCreatesLaterOpeningsKeepTheValues) {
    KeyGenState s;
    s.open();
    EXPECT_TRUE(s.created());
    EXPECT_FALSE(s.fromPreset());
    EXPECT_EQ(s.selectedPreset(), kNoPreset);
    EXPECT_EQ(s.length(), "");

    EXPECT_TRUE(s.presetClicked(2, true));
    s.escape();
    EXPECT_TRUE(s.closingMark());
    s.open();
    EXPECT_FALSE(s.closingMark()) << "opening clears the closing mark";
    EXPECT_EQ(s.length(), "3072");
    EXPECT_EQ(s.selectedPreset(), 2);
    EXPECT_TRUE(s.fromPreset()) << "FromPreset keeps its value across hiding";
}

// Each caption names the size its button fills in.
TEST(KeyGenState, EveryPresetFillsInTheSizeItsCaptionNames) {
    const char* expected[] = {"2048", "2560", "3072", "4096"};
    for (int i = 0; i < kKeyGenPresetCount; ++i) {
        KeyGenState s;
        s.open();
        s.setLength("999");
        EXPECT_TRUE(s.presetClicked(i, true)) << "the focus moves to OK";
        EXPECT_TRUE(s.fromPreset());
        EXPECT_EQ(s.selectedPreset(), i);
        EXPECT_EQ(s.length(), expected[i]);
        EXPECT_EQ(kKeyGenPresets[i].caption.substr(0, 9), std::string(expected[i]) + " bits");
    }
    EXPECT_EQ(kKeyGenPresets[3].caption, "4096 bits (GnuPG's largest)");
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
    s.setLength("40961");
    EXPECT_EQ(s.selectedPreset(), kNoPreset);
}

TEST(KeyGenState, EnteringAndLeavingWithoutTypingUnselectsThePreset) {
    KeyGenState s;
    s.open();
    s.presetClicked(3, true);
    s.fieldEntered();
    s.lengthLeft();
    EXPECT_EQ(s.selectedPreset(), kNoPreset);
    EXPECT_EQ(s.length(), "4096");
}

TEST(KeyGenState, LeavingTheFieldClampsIt) {
    KeyGenState s;
    s.open();
    s.fieldEntered();
    s.setLength("200");
    s.lengthLeft();
    EXPECT_EQ(s.length(), "2048");
    s.escape();
    s.setLength("5000");
    s.lengthLeft();
    EXPECT_EQ(s.length(), "4096") << "also while the dialog is being closed";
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
