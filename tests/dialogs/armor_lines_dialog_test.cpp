/*
 * Runs the Armor Lines dialog with simulated keys and clicks against a setting held in the
 * fixture. Make builds a new dialog whose callbacks read and write that setting, and Show opens it
 * and gives it the keyboard. The first showing loads the field and value; confirming copies the
 * typed text to both the setting and value, while cancelling changes neither. The tests also cover
 * the length limit of the field and the help key.
 */
#include "dialogs/gui/armor_lines_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/gui_util.h"

namespace vurd {
namespace {

using test::Activate;
using test::Child;

class ArmorLinesDialogTest : public ::testing::Test {
  protected:
    // Can be called again within a test: the old dialog is destroyed and the three control
    // pointers are looked up anew. The members reads, written and value are not reset and carry
    // over from the previous dialog.
    void Make(const std::string& initial) {
        stored = initial;
        dialog = std::make_unique<ArmorLinesDialog>(
            nullptr,
            [this] {
                ++reads;
                return stored;
            },
            [this](const std::string& text) {
                written = text;
                stored = text;
            },
            &value, [this](int context) { helpCalls.push_back(context); });
        edit = Child<QLineEdit>(dialog.get(), "armoredit");
        ok = Child<QPushButton>(dialog.get(), "armorok");
        cancel = Child<QPushButton>(dialog.get(), "armorcancel");
    }

    void Show() {
        dialog->showDialog();
        Activate(dialog.get());
    }

    // Clears and types with key events, as a user would. An empty text sends no keys after the
    // Backspace and so leaves the field empty.
    void Retype(const QString& text) {
        edit->setFocus(Qt::MouseFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    std::string stored;
    int reads = 0;
    // Empty until the write callback runs, which tells "nothing was stored" apart from "an empty
    // text was stored".
    std::optional<std::string> written;
    std::string value;
    std::vector<int> helpCalls;
    // Declared after the members its callbacks use, so it is destroyed before them. The pointers
    // below belong to its child controls and are valid only until the next Make.
    std::unique_ptr<ArmorLinesDialog> dialog;
    QLineEdit* edit = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

TEST_F(ArmorLinesDialogTest, FirstShowingFillsTheFieldFromTheSettingOr720) {
    Make("");
    Show();
    EXPECT_EQ(dialog->windowTitle(), "Armor Lines");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(Child<QLabel>(dialog.get(), "Label1")->text(), "Enter the number of armor lines");
    EXPECT_EQ(Child<QLabel>(dialog.get(), "Label2")->text(), "per file.  0 means file will not be");
    EXPECT_EQ(Child<QLabel>(dialog.get(), "Label3")->text(), "split.  720 is the default.");
    EXPECT_EQ(edit->text(), "720");
    EXPECT_EQ(value, "720") << "set before the command rebuilds the status line";
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_FALSE(written.has_value());

    Make("64");
    Show();
    EXPECT_EQ(edit->text(), "64");
    EXPECT_EQ(value, "64");
}

TEST_F(ArmorLinesDialogTest, EnterConfirmsOnEveryControl) {
    for (const char* name : {"armoredit", "armorok", "armorcancel"}) {
        Make("720");
        Show();
        Retype("1000");
        QWidget* control = Child<QWidget>(dialog.get(), name);
        control->setFocus(Qt::TabFocusReason);
        // Return confirms even with the focus on the cancel button; only a click on that button or
        // Esc cancels.
        QTest::keyClick(control, Qt::Key_Return);
        EXPECT_FALSE(dialog->isVisible()) << name;
        EXPECT_EQ(written, std::optional<std::string>("1000")) << name;
        EXPECT_EQ(value, "1000") << name;
    }
}

TEST_F(ArmorLinesDialogTest, OkStoresAnyTextUnchecked) {
    // Empty text, letters and inner blanks are all stored as typed, with no number check and no
    // fallback to 720.
    for (const char* typed : {"", "ab", " 1 2"}) {
        Make("720");
        Show();
        Retype(typed);
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(written, std::optional<std::string>(typed));
        EXPECT_EQ(value, typed);
    }
}

TEST_F(ArmorLinesDialogTest, EscapeAndCancelStoreNothingAndKeepTheTypedText) {
    Make("720");
    Show();
    Retype("50");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    Show();
    // The abandoned text is still in the field on the next showing, while value keeps the number
    // that was loaded.
    EXPECT_EQ(edit->text(), "50");
    EXPECT_EQ(value, "720");
    EXPECT_EQ(reads, 1) << "the setting is read on the first showing only";

    Retype("60");
    // Esc has to work from a button as well as from the field.
    QTest::keyClick(ok, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    Show();
    Retype("70");
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    // Covers all three cancelled attempts above, as written would keep a value from any of them.
    EXPECT_FALSE(written.has_value());
    EXPECT_EQ(value, "720");
}

TEST_F(ArmorLinesDialogTest, TheFieldRefusesASixthCharacter) {
    Make("720");
    Show();
    // The sixth key is dropped and the first five characters remain.
    Retype("123456");
    EXPECT_EQ(edit->text(), "12345");
}

TEST_F(ArmorLinesDialogTest, F1InTheFieldAsksForTheArmorLinesTopic) {
    Make("720");
    Show();
    QTest::keyClick(edit, Qt::Key_F1);
    // Comparing the whole list also proves that one key press asks for help exactly once.
    EXPECT_EQ(helpCalls, std::vector<int>{kArmorLinesHelpContext});
    EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
}  // namespace vurd
