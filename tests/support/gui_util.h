// Helpers shared by the widget tests.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <string>
#include <vector>

namespace vurd::test {

// Makes a shown window the active one, so that focus changes send focus events.
inline void Activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The controls under root (itself included) that a screen reader could not name: each button,
// field, list, drop-down list and label that would show with root but has no accessible name or
// no role. Each is given as "objectName (class)".
inline std::vector<std::string> UnnamedControls(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    std::vector<std::string> unnamed;
    for (QWidget* w : widgets) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QAbstractItemView*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w) ||
                             qobject_cast<QLabel*>(w);
        // A combo box's own line edit and list are parts of it, named through the combo box.
        if (!control || (w != root && !w->isVisibleTo(root)) || qobject_cast<QComboBox*>(w->parentWidget()) ||
            (w->parentWidget() && qobject_cast<QComboBox*>(w->parentWidget()->parentWidget())))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty() || a->role() == QAccessible::NoRole)
            unnamed.push_back(w->objectName().toStdString() + " (" + w->metaObject()->className() + ")");
    }
    return unnamed;
}

}  // namespace vurd::test
