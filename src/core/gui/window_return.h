// Dialogs give the keyboard back. A watched dialog remembers, when it is shown, the window that held
// the keyboard and the control that had the focus in it; when the dialog is hidden by whatever means
// (a button, Esc, the window frame's close button), that window is raised and activated again and the
// control gets its focus back. The window is not shown by this: a window that is still hidden then
// (the main window under the about boxes) is passed over for the one that it remembered in turn.
#pragma once

#include <QPointer>
#include <QWidget>

namespace vurd {

// Watches a dialog for the rest of its life. fallback is the window to go back to when no window of
// the program holds the keyboard at the showing (none: the dialog's parent window).
void ReturnKeyboardOnHide(QWidget* dialog, QWidget* fallback = nullptr);

// The same for a dialog that runs in a nested event loop (exec): remembers at its making and gives
// the keyboard back at its end.
class KeyboardReturn {
  public:
    KeyboardReturn();
    ~KeyboardReturn();
    KeyboardReturn(const KeyboardReturn&) = delete;
    KeyboardReturn& operator=(const KeyboardReturn&) = delete;

  private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};

}  // namespace vurd
