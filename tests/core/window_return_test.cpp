// Dialogs give the keyboard back to the window and the control that had it, however they close.
#include "core/gui/window_return.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>

#include "support/gui_util.h"

namespace vurd {
namespace {

// A window with two fields; the second one has the focus.
struct MainWindow {
    QWidget window;
    QLineEdit* first = new QLineEdit(&window);
    QLineEdit* second = new QLineEdit(&window);
    MainWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.show();
        test::Activate(&window);
        second->setFocus(Qt::OtherFocusReason);
    }
};

// Shows a dialog and gives it the keyboard.
void Present(QWidget* dialog) {
    dialog->show();
    test::Activate(dialog);
}

bool HasKeyboard(QWidget* window, QWidget* control) {
    return QTest::qWaitFor(
        [&] { return QApplication::activeWindow() == window && QApplication::focusWidget() == control; });
}

// What a window manager's close button does: a close event for the window, from outside.
void CloseByFrame(QWidget* dialog) {
    QCloseEvent event;
    QCoreApplication::sendEvent(dialog->windowHandle(), &event);
}

TEST(KeyboardReturn, EveryWayOfClosingADialogGivesTheKeyboardBack) {
    const struct {
        const char* name;
        std::function<void(QDialog*)> close;
    } ways[] = {
        {"a button (hide)", [](QDialog* d) { d->hide(); }},
        {"accept", [](QDialog* d) { d->accept(); }},
        {"Esc", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"the window frame", CloseByFrame},
    };
    MainWindow main;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(HasKeyboard(&main.window, main.second));
        QDialog dialog;  // no parent: as the about boxes and the help window
        auto* field = new QLineEdit(&dialog);
        ReturnKeyboardOnHide(&dialog);
        Present(&dialog);
        field->setFocus(Qt::OtherFocusReason);
        way.close(&dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(HasKeyboard(&main.window, main.second));
    }
}

TEST(KeyboardReturn, ADialogThatHidesItsOpenerHandsOnToTheFirstWindow) {
    // The about boxes: the second box, opened from the first, hides the first.
    MainWindow main;
    QDialog first, second;
    ReturnKeyboardOnHide(&first, &main.window);
    ReturnKeyboardOnHide(&second, &first);
    Present(&first);
    Present(&second);
    first.hide();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &second)
        << "hiding the first box does not take the keyboard away";
    CloseByFrame(&second);
    EXPECT_FALSE(second.isVisible());
    EXPECT_TRUE(HasKeyboard(&main.window, main.second));
}

TEST(KeyboardReturn, AWindowThatStaysHiddenIsNotShown) {
    MainWindow main;
    QDialog dialog;
    ReturnKeyboardOnHide(&dialog);
    Present(&dialog);
    main.window.hide();
    dialog.hide();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(main.window.isVisible());
}

TEST(KeyboardReturn, AModalDialogRunInItsOwnLoop) {
    MainWindow main;
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    {
        const KeyboardReturn giveBack;
        QMessageBox box(QMessageBox::Information, "Title", "Text", QMessageBox::Ok);
        box.exec();
    }
    EXPECT_TRUE(HasKeyboard(&main.window, main.second));
}

}  // namespace
}  // namespace vurd
