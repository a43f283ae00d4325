/*
 * Drives the real key generation dialog with simulated keys, clicks and pastes, and checks its
 * focus, its Key Length field, its presets and the ways it closes. The fixture builds the dialog
 * with two callbacks that only record their arguments, so a test reads the outcome from okCalls
 * and helpCalls. A test opens the dialog first, since the focus checks need a shown, active
 * window, then acts on the child widgets and compares text, checked option and visibility. Hiding
 * does not reset the dialog, so a second Open() within a test goes on with the values of the
 * first.
 */
#include "keys/gui/keygen_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/gui_util.h"

namespace vurd {
namespace {

using test::Activate;
using test::Child;

// GoogleTest builds a new fixture for each test, so dialog, fields and recorded calls never carry
// over from one test to the next.
class KeyGenDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dialog = std::make_unique<KeyGenDialog>(
            nullptr, [this](const std::string& len) { okCalls.push_back(len); },
            [this](int context) { helpCalls.push_back(context); });
        len = Child<QLineEdit>(dialog.get(), "keygenlen");
        ok = Child<QPushButton>(dialog.get(), "keygenok");
        cancel = Child<QPushButton>(dialog.get(), "keygencancel");
        // The object names carry the preset's index, so options[i] is the button of preset i and
        // CheckedOption() can return the position as the preset number.
        for (int i = 0; i < kKeyGenPresetCount; ++i) {
            options.push_back(
                Child<QRadioButton>(dialog.get(), QString("kgOption%1").arg(i).toUtf8().constData()));
        }
    }

    void Open() {
        dialog->open();
        Activate(dialog.get());
    }

    // Puts the focus into a field, entered from OK.
    void Enter(QLineEdit* field) {
        // Opening already puts the focus into Key Length, and setFocus() on a widget that has it
        // sends no focus event. The detour over OK makes the field really be entered. It also
        // leaves the field first if it was focused, so a value still standing there is clamped
        // before the test goes on.
        ok->setFocus(Qt::MouseFocusReason);
        field->setFocus(Qt::MouseFocusReason);
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_EQ(QApplication::focusWidget(), field);
    }

    // Enters a field, replaces its text by typing and leaves it with Tab.
    void TypeAndLeave(QLineEdit* field, const QString& text) {
        Enter(field);
        // Emptying the field with a key of its own makes an empty text work too: keyClicks() then
        // sends nothing and the field is left empty.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Tab);
    }

    int CheckedOption() const {
        // Stays kNoPreset until a checked button is found, so a second checked one fails the
        // comparison in the loop. That check is an EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        int checked = kNoPreset;
        for (int i = 0; i < kKeyGenPresetCount; ++i) {
            if (options[i]->isChecked()) {
                EXPECT_EQ(checked, kNoPreset) << "two options checked";
                checked = i;
            }
        }
        return checked;
    }

    // Owns the widgets that the plain pointers below refer to; they are valid only as long as the
    // dialog lives.
    std::unique_ptr<KeyGenDialog> dialog;
    QLineEdit* len = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    std::vector<QRadioButton*> options;
    std::vector<std::string> okCalls;
    std::vector<int> helpCalls;
};

// The focus is in Key Length when the dialog opens, so that the size can be typed at once; the
// exponent has a line instead of a field, since GnuPG chooses it.
TEST_F(KeyGenDialogTest, OpensNonModalWithItsControlsAndTheFocusInKeyLength) {
    Open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Key Generation Details");
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(Child<QLabel>(dialog.get(), "Label1")->text(), "Key Length");
    EXPECT_EQ(Child<QLabel>(dialog.get(), "Label2")->text(), "The exponent is chosen by GnuPG.");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("keygenexp"), nullptr);
    const char* captions[] = {"2048 bits", "2560 bits", "3072 bits", "4096 bits (GnuPG's largest)"};
    for (int i = 0; i < kKeyGenPresetCount; ++i) EXPECT_EQ(options[i]->text(), captions[i]);
    EXPECT_EQ(ok->text(), "&OK");
    EXPECT_EQ(cancel->text(), "&Cancel");
    EXPECT_EQ(len->text(), "");
    EXPECT_EQ(CheckedOption(), kNoPreset);
    EXPECT_EQ(QApplication::focusWidget(), len);

    // Tab reaches every control in turn and comes back to Key Length; Shift+Tab goes the other way.
    // The four options are one stop, as on every desktop: the arrow keys move among them.
    const std::vector<QWidget*> order = {len, ok, cancel, options[0], len};
    // Key Length stands at both ends of the list, so its five entries give four steps that close
    // the circle.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QTest::keyClick(order[i], Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i + 1])
            << "Tab from " << order[i]->objectName().toStdString() << " reached "
            << QApplication::focusWidget()->objectName().toStdString();
    }
    // Walks the same list backwards. The index is unsigned, so the loop ends at 1, where order[i -
    // 1] is the first entry.
    for (std::size_t i = order.size() - 1; i > 0; --i) {
        QTest::keyClick(order[i], Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), order[i - 1])
            << "Shift+Tab from " << order[i]->objectName().toStdString();
    }
}

// Every text is whole in its place: the captions, the labels and the exponent's line.
TEST_F(KeyGenDialogTest, EveryTextFitsItsControl) {
    Open();
    for (QRadioButton* option : options)
        EXPECT_LE(option->sizeHint().width(), option->width()) << option->text().toStdString();
    for (const char* name : {"Label1", "Label2"}) {
        QLabel* label = Child<QLabel>(dialog.get(), name);
        // The height a wrapped label needs depends on the width it was given, so it is asked for
        // that width. Its size hint is just one possible shape, which is why the width is compared
        // only for labels that do not wrap.
        const int need =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_LE(need, label->height()) << name << " " << label->width();
        if (!label->wordWrap()) {
            EXPECT_LE(label->sizeHint().width(), label->width()) << name;
        }
        EXPECT_TRUE(dialog->rect().contains(label->geometry())) << name;
    }
}

// Digits typed after a click into the empty field are shown at once, wherever the click fell.
TEST_F(KeyGenDialogTest, DigitsTypedAfterAClickAreShownAtOnce) {
    for (const QPoint& at : {QPoint(2, 2), QPoint(len->width() / 2, len->height() / 2),
                             QPoint(len->width() - 3, len->height() / 2)}) {
        Open();
        // From the second pass on the field still holds the 3072 of the pass before. It is emptied
        // and the focus moved away, so that the click alone brings the focus back.
        len->clear();
        ok->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(len, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == len; }));
        QTest::keyClicks(len, "3072");
        EXPECT_EQ(len->displayText(), "3072") << "clicked at " << at.x();
        EXPECT_EQ(len->text(), "3072");
        // In an empty field any click puts the cursor at 0, so four digits must leave it at 4.
        EXPECT_EQ(len->cursorPosition(), 4);
    }
}

// The focused button shows its focus, also where the dialog itself put it; Enter or Space on a
// focused button presses it; Enter in a field or on an option starts nothing.
TEST_F(KeyGenDialogTest, FocusedButtonShowsFocusAndTakesEnterAndSpace) {
    Open();
    QTest::mouseClick(options[2], Qt::LeftButton);  // the dialog itself moves the focus to OK
    ASSERT_EQ(QApplication::focusWidget(), ok);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_KeyboardFocusChange));
    const QImage focused = ok->grab().toImage();
    cancel->setFocus(Qt::TabFocusReason);
    // The first picture was taken while OK had the focus; a button drawn alike in both states
    // would give equal pictures.
    EXPECT_NE(ok->grab().toImage(), focused) << "OK looks the same with and without the focus";

    // Reopens each time because most of these presses hide the dialog. okCalls is not emptied in
    // between, so the three presses of OK count 1, 2, 3.
    auto press = [&](QWidget* w, Qt::Key key) {
        Open();
        w->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), w);
        QTest::keyClick(w, key);
    };
    press(len, Qt::Key_Return);
    EXPECT_TRUE(okCalls.empty());
    EXPECT_TRUE(dialog->isVisible());
    press(options[1], Qt::Key_Enter);
    EXPECT_TRUE(okCalls.empty());
    EXPECT_TRUE(dialog->isVisible());
    press(cancel, Qt::Key_Return);
    EXPECT_TRUE(okCalls.empty());
    EXPECT_FALSE(dialog->isVisible());
    press(cancel, Qt::Key_Space);
    EXPECT_FALSE(dialog->isVisible());
    press(ok, Qt::Key_Return);
    EXPECT_EQ(okCalls.size(), 1u);
    EXPECT_FALSE(dialog->isVisible());
    press(ok, Qt::Key_Space);
    EXPECT_EQ(okCalls.size(), 2u);
    press(ok, Qt::Key_Enter);
    EXPECT_EQ(okCalls.size(), 3u);
}

TEST_F(KeyGenDialogTest, LeavingTheFieldClampsItsValue) {
    Open();
    struct Case {
        const char* typed;
        const char* after;
    };
    // Clamping waits until the field is left, because a length being typed passes through small
    // values: the 3 of 3000 is already below 2048. An empty field stays empty instead of becoming
    // 2048.
    const Case cases[] = {{"200", "2048"},  {"5000", "4096"}, {"3000", "3000"}, {"2048", "2048"},
                          {"4096", "4096"}, {"", ""},         {"1024", "2048"}, {"1264", "2048"}};
    for (const Case& c : cases) {
        TypeAndLeave(len, c.typed);
        EXPECT_EQ(len->text(), c.after) << c.typed;
        EXPECT_EQ(QApplication::focusWidget(), ok) << "Tab goes on to OK";
    }
}

TEST_F(KeyGenDialogTest, FieldsTakeOnlyTheirDigits) {
    Open();
    Enter(len);
    QTest::keyClicks(len, "ab12c3456");
    EXPECT_EQ(len->text(), "1234") << "letters are refused and a fifth digit has no place";

    // Going to OK first turns the 1234 into 2048, then the field is emptied, so the paste below
    // lands in an empty field.
    TypeAndLeave(len, "");
    Enter(len);
    QApplication::clipboard()->setText("8192 bits");
    len->paste();
    // Pasting drops the letters and the space but does not apply the limits: 8192 stands until Tab
    // leaves the field and makes it 4096.
    EXPECT_EQ(len->text(), "8192");
    QTest::keyClick(len, Qt::Key_Tab);
    EXPECT_EQ(len->text(), "4096");
}

TEST_F(KeyGenDialogTest, APresetFillsTheFieldUntilTheUserTypes) {
    Open();
    QTest::mouseClick(options[3], Qt::LeftButton);
    EXPECT_EQ(len->text(), "4096");
    EXPECT_EQ(CheckedOption(), 3);
    EXPECT_EQ(QApplication::focusWidget(), ok);

    Enter(len);
    // With the cursor in front, Delete turns 4096 into 096 and the 3 makes it 3096. The focus is
    // still in the field at the check, so the edit itself has unselected the preset, not the
    // leaving.
    len->setCursorPosition(0);
    QTest::keyClick(len, Qt::Key_Delete);
    QTest::keyClick(len, Qt::Key_3);
    EXPECT_EQ(len->text(), "3096");
    EXPECT_EQ(CheckedOption(), kNoPreset);
}

TEST_F(KeyGenDialogTest, EnteringAndLeavingAFieldAfterAPresetUnselectsIt) {
    Open();
    QTest::mouseClick(options[1], Qt::LeftButton);
    ASSERT_EQ(CheckedOption(), 1);
    Enter(len);
    EXPECT_EQ(CheckedOption(), 1);
    // Leaving is what unselects the preset, even though 2560 lies within the limits and the text
    // does not change.
    QTest::keyClick(len, Qt::Key_Tab);
    EXPECT_EQ(CheckedOption(), kNoPreset);
    EXPECT_EQ(len->text(), "2560");
}

TEST_F(KeyGenDialogTest, UpAndDownMoveAroundTheOptionsWithoutChoosing) {
    Open();
    options[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(options[0], Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), options[3]);
    QTest::keyClick(options[3], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), options[0]);
    QTest::keyClick(options[0], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), options[1]);
    QTest::keyClick(options[1], Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), options[0]);
    // Moving the focus must not act like a click, which would check an option and fill in its
    // length.
    EXPECT_EQ(CheckedOption(), kNoPreset);
    EXPECT_EQ(len->text(), "");
}

TEST_F(KeyGenDialogTest, EscapeHidesFromEveryControl) {
    std::vector<QWidget*> controls = {len, ok, cancel, options[2], dialog.get()};
    for (QWidget* control : controls) {
        Open();
        EXPECT_FALSE(dialog->state().closingMark()) << "opening clears the closing mark";
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible()) << control->objectName().toStdString();
        EXPECT_TRUE(dialog->state().closingMark());
    }
    EXPECT_TRUE(okCalls.empty());
}

TEST_F(KeyGenDialogTest, EscapeInTheFieldStillClampsIt) {
    Open();
    Enter(len);
    // A lone 3 is below the lower limit, so closing with Escape has to count as leaving the field
    // for 2048 to show after reopening.
    QTest::keyClicks(len, "3");
    QTest::keyClick(len, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    Open();
    EXPECT_EQ(len->text(), "2048") << "leaving still clamps";
}

TEST_F(KeyGenDialogTest, OkHandsOverTheTextsAsTypedAndHides) {
    Open();
    // Nothing was typed or chosen yet, so this first OK hands over an empty text, not a default
    // length.
    QTest::mouseClick(ok, Qt::LeftButton);
    Open();
    QTest::mouseClick(options[2], Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(okCalls, (std::vector<std::string>{"", "3072"}));
}

TEST_F(KeyGenDialogTest, OkRunsWhileTheDialogIsStillShown) {
    bool visibleDuringOk = false;
    KeyGenDialog* self = nullptr;
    KeyGenDialog d(
        nullptr, [&](const std::string&) { visibleDuringOk = self->isVisible(); }, nullptr);
    // The callback needs the dialog it is passed to, so it goes through a pointer that must be set
    // before the click.
    self = &d;
    d.open();
    QTest::mouseClick(d.findChild<QPushButton*>("keygenok"), Qt::LeftButton);
    EXPECT_TRUE(visibleDuringOk);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(KeyGenDialogTest, ClickingOkLeavesTheFieldFirst) {
    Open();
    Enter(len);
    QTest::keyClicks(len, "9999");
    // The click must take the focus out of the field before OK reads it; otherwise 9999 would be
    // handed over instead of 4096.
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_EQ(okCalls.size(), 1u);
    EXPECT_EQ(okCalls[0], "4096");
}

TEST_F(KeyGenDialogTest, CancelHidesAndReopeningShowsTheLastValues) {
    Open();
    QTest::mouseClick(options[0], Qt::LeftButton);
    // Typing over the 2048 of the preset unselects it, which is why no option is checked after
    // reopening.
    TypeAndLeave(len, "3000");
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    Open();
    EXPECT_EQ(len->text(), "3000");
    EXPECT_EQ(len->selectedText(), "3000") << "typing replaces it";
    EXPECT_EQ(QApplication::focusWidget(), len);
    EXPECT_EQ(CheckedOption(), kNoPreset);
    EXPECT_TRUE(okCalls.empty());
}

TEST_F(KeyGenDialogTest, F1AsksForTheKeyGenerationTopic) {
    Open();
    for (QWidget* control : std::vector<QWidget*>{len, ok, cancel, options[3]}) {
        QTest::keyClick(control, Qt::Key_F1);
    }
    // The parentheses make a vector of four equal contexts, one for each control; braces would
    // make one of two numbers.
    EXPECT_EQ(helpCalls, std::vector<int>(4, kKeyGenHelpContext));
    EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
}  // namespace vurd
