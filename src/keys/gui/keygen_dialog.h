// The "Key Generation Details" dialog: a thin view over KeyGenState.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "keys/keygen.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vurd {

class KeyGenDialog : public QDialog {
    Q_OBJECT

  public:
    // onOk receives the key length as typed when OK is clicked and runs the key generation job; the
    // dialog stays visible while it runs and hides afterwards. onHelp receives the help context (310) on F1.
    KeyGenDialog(QWidget* parent, std::function<void(const std::string& len)> onOk,
                 std::function<void(int helpContext)> onHelp);

    // Shows the dialog without waiting, the focus in Key Length with its text selected; clears the
    // closing mark. The first call also empties the field and unselects the presets. Later calls
    // show the values left at the last hiding.
    void open() override;

    const KeyGenState& state() const { return state_; }

    // Esc and the window frame: set the closing mark and hide. Nothing is written.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void clickOk();
    void sync();
    void moveOptionFocus(int from, int step);
    void showFocus();
    void buildField();
    void buildOptions();
    void buildButtons();

    KeyGenState state_;
    std::function<void(const std::string&)> onOk_;
    std::function<void(int)> onHelp_;
    bool syncing_ = false;

    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;  // the public exponent: GnuPG's
    QLineEdit* keygenlen_ = nullptr;
    std::array<QRadioButton*, kKeyGenPresetCount> kgOption_{};
    QButtonGroup* options_ = nullptr;
    QPushButton* keygencancel_ = nullptr;
    QPushButton* keygenok_ = nullptr;
};

}  // namespace vurd
