/*
 * Checks how options travel between the settings files and an OptionSet, and how a window
 * rectangle becomes text and is read back. The fixture points one Settings object at two ini files
 * in a temporary directory, one of them for the key ring entries. Tests either write raw text with
 * Store and look at the marks that Loaded returns, or save an OptionSet and look at the words that
 * were stored. The value readers and the window position functions are called directly, without a
 * file.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/ini_store.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

class SettingsTest : public ::testing::Test {
  protected:
    // Declared before settings, whose initializer asks it for the two paths. Neither file exists
    // yet at that point, so Settings has to pick up whatever a test stores later.
    TempDir dir;
    Settings settings{dir.file("vurd.ini"), dir.file("rings.ini")};
    void Store(const std::string& text) { WriteAll(dir.file("vurd.ini"), "[Vurd]\n" + text); }
    // Starts from a new OptionSet on each call, so marks from an earlier load in the same test
    // cannot leak into the result.
    OptionSet Loaded() {
        OptionSet o;
        LoadOptions(settings, o);
        return o;
    }
};

TEST_F(SettingsTest, NoSettingsFileGivesTheEmptyTextState) {
    OptionSet o = Loaded();
    EXPECT_TRUE(o.marked(Opt::opt_s_clip) && !o.marked(Opt::opt_s_file));
    EXPECT_TRUE(o.marked(Opt::opt_d_current));
    EXPECT_FALSE(o.marked(Opt::opt_d_pause));
    EXPECT_TRUE(o.marked(Opt::opt_e_s_clear));
    EXPECT_TRUE(o.marked(Opt::opt_e_armr) && o.marked(Opt::opt_e_text));
    // Marked and enabled are separate states: with no file, armor and text are switched on but the
    // user cannot change them.
    EXPECT_FALSE(o.enabled(Opt::opt_e_armr) || o.enabled(Opt::opt_e_text));
    EXPECT_FALSE(o.marked(Opt::opt_e_encr) || o.marked(Opt::opt_e_wipe) || o.marked(Opt::opt_e_scrn));
}

TEST(SettingsReading, ValueWords) {
    struct {
        const char* value;
        bool on;
    } onoff[] = {{"true", true}, {" T", true}, {"1", true},     {"t", true},
                 {"yes", false}, {"", false},  {"false", false}};
    // Leading blanks and letter case do not matter, and words outside the true group, such as
    // "yes", count as off.
    for (auto& c : onoff) EXPECT_EQ(ReadOnOff(c.value), c.on) << c.value;
    // A choice is cut to its first four letters in upper case, so "Embezzle" reads the same as
    // "embedded", while a shorter word such as "fi" stays short.
    EXPECT_EQ(ReadChoice("  embedded"), "EMBE");
    EXPECT_EQ(ReadChoice("Embezzle"), "EMBE");
    EXPECT_EQ(ReadChoice("fi"), "FI");
}

TEST_F(SettingsTest, SourceAndSignatureOverruleArmorTextEncrypt) {
    // With a file source and an embedded signature the stored armor=false and encrypt=true are
    // both honoured.
    Store("source=file\nsignature=embedded\narmor=false\nencrypt=true\n");
    OptionSet o = Loaded();
    EXPECT_FALSE(o.marked(Opt::opt_e_armr));
    EXPECT_TRUE(o.enabled(Opt::opt_e_armr));
    EXPECT_TRUE(o.marked(Opt::opt_e_s_embed) && o.marked(Opt::opt_e_encr));

    // The clipboard as source forces armor on and locks it, although the file says false.
    Store("source=clipboard\nsignature=none\narmor=false\ntext=false\n");
    o = Loaded();
    EXPECT_TRUE(o.marked(Opt::opt_e_armr) && !o.enabled(Opt::opt_e_armr));

    // A clear signature forces armor and text on and drops encrypt, even when the source is a
    // file.
    Store("source=FILE\narmor=false\ntext=false\nencrypt=true\n");  // signature missing: read as clear
    o = Loaded();
    EXPECT_TRUE(o.marked(Opt::opt_e_s_clear));
    EXPECT_TRUE(o.marked(Opt::opt_e_armr) && o.marked(Opt::opt_e_text));
    EXPECT_FALSE(o.marked(Opt::opt_e_encr));
}

TEST_F(SettingsTest, SaveThenLoadRestoresTheMarks) {
    OptionSet o;
    o.click(Opt::opt_s_file);
    o.click(Opt::opt_e_s_detac);
    o.click(Opt::opt_d_more);
    o.click(Opt::opt_e_scrn);
    o.click(Opt::opt_e_armr);
    std::string err;
    ASSERT_TRUE(SaveOptions(settings, o, {2190, 1755, 4425, 7695}, &err)) << err;
    OptionSet back = Loaded();
    // Compares the whole set, so a mark that is lost or added on the way through the file fails
    // here.
    EXPECT_EQ(back, o);
    EXPECT_EQ(settings.read("WinPos"), "2190 1755 4425 7695");
    EXPECT_EQ(settings.read("signature"), "detached");
    EXPECT_EQ(settings.read("source"), "file");
}

TEST_F(SettingsTest, RingKeysLiveInTheirOwnFile) {
    std::string err;
    ASSERT_TRUE(settings.write("pubringfile", "/x/pub.pgp", &err));
    ASSERT_TRUE(settings.write("DefaultTo", "", &err));
    EXPECT_EQ(IniRead(dir.file("rings.ini"), "Vurd", "pubringfile"), "/x/pub.pgp");
    // The differently cased section and key make sure that the entry is absent from the general
    // file under a case-blind lookup too.
    EXPECT_EQ(IniRead(dir.file("vurd.ini"), "vurd", "PUBRINGFILE"), "");
    // An empty value is still written as a line of its own, which IniRead could not tell from a
    // missing key.
    EXPECT_NE(ReadAll(dir.file("vurd.ini")).find("DefaultTo=\n"), std::string::npos);
}

TEST_F(SettingsTest, SaveIntoMissingDirectoryNamesTheFile) {
    Settings missing(dir.file("gone/vurd.ini"), dir.file("gone/rings.ini"));
    std::string err;
    EXPECT_FALSE(SaveOptions(missing, OptionSet{}, {1, 1, 1, 1}, &err));
    EXPECT_NE(err.find(dir.file("gone/vurd.ini")), std::string::npos) << err;
}

TEST_F(SettingsTest, SaveIntoReadOnlyDirectoryNamesTheFileAndKeepsWhatIsStored) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    Store("source=file\n");
    ::chmod(dir.path().c_str(), 0500);
    std::string err;
    // A non-fatal check, so the test goes on to restore the directory's write permission even if
    // the save succeeds.
    EXPECT_FALSE(SaveOptions(settings, OptionSet{}, {1, 1, 1, 1}, &err));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_NE(err.find(dir.file("vurd.ini")), std::string::npos) << err;
    EXPECT_EQ(ReadAll(dir.file("vurd.ini")), "[Vurd]\nsource=file\n");
}

TEST(WinPos, Format) {
    EXPECT_EQ(FormatWinPos({2190, 1755, 4425, 7695}), "2190 1755 4425 7695");
    // A minus sign takes the place of the separating blank: 2190 followed by -300 gives
    // "2190-300".
    EXPECT_EQ(FormatWinPos({2190, -300, 4425, 7695}), "2190-300 4425 7695");
    EXPECT_EQ(FormatWinPos({-15, 20, 4425, 7695}), "-15 20 4425 7695");
}

TEST(WinPos, Parse) {
    // Sizes below the minimum are raised to it: 4000 becomes 4425 and 7000 becomes 7320, while the
    // larger sizes in the next case pass unchanged.
    EXPECT_EQ(ParseWinPos("2190 1755 4000 7000"), (WindowRect{2190, 1755, 4425, 7320}));
    EXPECT_EQ(ParseWinPos("2190 1755 5000 9000"), (WindowRect{2190, 1755, 5000, 9000}));
    // The text "2190-300 4425 7695", which FormatWinPos produces for a negative second number, is
    // among those refused: split at blanks it has only three words.
    for (const char* ignored : {"0 1755 4425 7695", "-20 1755 4425 7695", "2190 0 4425 7695", "1 1 4425 77",
                                "2190-300 4425 7695", "2190 1755 4425", "2190 1755 4425 7695 1",
                                "a b c d e f g h", "2190 1755 4425 99999999999", "2190  1755 4425 7695", ""})
        EXPECT_FALSE(ParseWinPos(ignored).has_value()) << ignored;
}

TEST(WinPos, NextWord) {
    // Returns what follows the first word, or empty text if there is no second word.
    EXPECT_EQ(NextWord("2190 1755"), "1755");
    EXPECT_EQ(NextWord("2190"), "");
    EXPECT_EQ(NextWord(" 2190 17"), "17");
}

}  // namespace
}  // namespace vurd
