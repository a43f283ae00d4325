#include "core/gui/window_return.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace vurd {
namespace {

constexpr const char* kWatcherName = "vurdKeyboardReturn";
constexpr int kLongestChain = 8;

class ReturnWatcher : public QObject {
  public:
    ReturnWatcher(QWidget* dialog, QWidget* fallback)
        : QObject(dialog), dialog_(dialog), fallback_(fallback) {
        setObjectName(kWatcherName);
        dialog->installEventFilter(this);
    }

    QPointer<QWidget> window;
    QPointer<QWidget> focus;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dialog_ || event->spontaneous()) return false;
        if (event->type() == QEvent::Show) remember();
        if (event->type() == QEvent::Hide) giveBackLater();
        return false;
    }

  private:
    void remember() {
        QWidget* from = QApplication::activeWindow();
        if (from == nullptr || from == dialog_) {
            // Nobody else holds the keyboard (it was lost): the fallback, else the parent's window.
            from = fallback_ ? fallback_->window() : nullptr;
            if (from == nullptr && dialog_->parentWidget()) from = dialog_->parentWidget()->window();
        }
        // With none of them the dialog keeps what it remembered when it was shown before.
        if (from == nullptr || from == dialog_) return;
        window = from;
        focus = from->focusWidget();
    }

    void giveBackLater();

    QPointer<QWidget> dialog_;
    QPointer<QWidget> fallback_;
};

ReturnWatcher* WatcherOf(QWidget* w) {
    return w ? w->findChild<ReturnWatcher*>(kWatcherName, Qt::FindDirectChildrenOnly) : nullptr;
}

// True while a dialog shown from `window` is on the screen: that one has the keyboard now.
bool ChildDialogShown(QWidget* window) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible()) continue;
        if (ReturnWatcher* w = WatcherOf(top); w && w->window == window) return true;
    }
    return false;
}

void GiveBack(QPointer<QWidget> dialog, QPointer<QWidget> window, QPointer<QWidget> focus) {
    if (dialog && dialog->isVisible()) return;       // shown again meanwhile
    if (dialog && ChildDialogShown(dialog)) return;  // a dialog opened from it holds the keyboard
    if (QApplication::activeModalWidget() != nullptr) return;
    for (int hops = 0; window && !window->isVisible() && hops < kLongestChain; ++hops) {
        ReturnWatcher* w = WatcherOf(window);
        if (w == nullptr) return;
        focus = w->focus;
        window = w->window;
    }
    if (!window || !window->isVisible()) return;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
        focus->setFocus(Qt::ActiveWindowFocusReason);
}

void ReturnWatcher::giveBackLater() {
    // Later, once the caller has shown what comes next (the about boxes show the main window after
    // hiding the last box).
    QTimer::singleShot(0, qApp, [d = dialog_, w = window, f = focus] { GiveBack(d, w, f); });
}

}  // namespace

void ReturnKeyboardOnHide(QWidget* dialog, QWidget* fallback) {
    if (dialog && !WatcherOf(dialog)) new ReturnWatcher(dialog, fallback);
}

KeyboardReturn::KeyboardReturn() {
    window_ = QApplication::activeWindow();
    if (window_) focus_ = window_->focusWidget();
}

KeyboardReturn::~KeyboardReturn() {
    QTimer::singleShot(0, qApp, [w = window_, f = focus_] { GiveBack(nullptr, w, f); });
}

}  // namespace vurd
