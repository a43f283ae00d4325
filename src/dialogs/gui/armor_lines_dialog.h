// The "Armor Lines" dialog: a thin view over ArmorLinesState.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "dialogs/armor_lines.h"

class QLineEdit;
class QPushButton;

namespace vurd {

class ArmorLinesDialog : public QDialog {
    Q_OBJECT

  public:
    // readArmorLines/writeArmorLines read and write the setting `ArmorLines`; armorLinesValue points to
    // `ArmorLinesValue` and must outlive the dialog. onHelp receives 280 on F1 in the field.
    ArmorLinesDialog(QWidget* parent, std::function<std::string()> readArmorLines,
                     std::function<void(const std::string&)> writeArmorLines, std::string* armorLinesValue,
                     std::function<void(int)> onHelp);

    // Shows the dialog without waiting. The first showing reads the setting ("720" when it is empty) into
    // ArmorLinesValue and the field and puts the focus into the field; later showings keep the field's text.
    void showDialog();

    // Enter on the field or either button, and OK: store the field as typed and hide.
    void confirm();

    // Esc, Cancel and the window frame: hide, storing nothing.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ArmorLinesState state_;
    std::function<void(int)> onHelp_;
    QLineEdit* armoredit_ = nullptr;
    QPushButton* armorok_ = nullptr;
    QPushButton* armorcancel_ = nullptr;
};

}  // namespace vurd
