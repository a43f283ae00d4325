/*
 * Lets the user edit the number of armor lines in a small non-modal dialog. The widgets hold no
 * rules of their own: edits go to state_, which reads, defaults, cuts and writes the number.
 * showDialog() fills the field from it the first time, confirm() stores and hides, and reject()
 * only hides.
 */
#include "dialogs/gui/armor_lines_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "core/gui/twips.h"
#include "core/gui/window_return.h"

namespace vurd {

namespace {
// The window is 2880 twips wide outside; inside, it is made tall enough to show the buttons whole.
constexpr int kClientWidthTwips = 2880 - 120;
// The top of the buttons, their height and a margin below: 2295 twips.
constexpr int kClientHeightTwips = 1680 + 495 + 120;

void AddLabel(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
}
}  // namespace

ArmorLinesDialog::ArmorLinesDialog(QWidget* parent, std::function<std::string()> readArmorLines,
                                   std::function<void(const std::string&)> writeArmorLines,
                                   std::string* armorLinesValue, std::function<void(int)> onHelp)
    : QDialog(parent),
      state_(std::move(readArmorLines), std::move(writeArmorLines), armorLinesValue),
      onHelp_(std::move(onHelp)) {
    setObjectName("armorform");
    setWindowTitle("Armor Lines");
    setModal(false);
    ReturnKeyboardOnHide(this);
    setFixedSize(TwipsToPixelsX(kClientWidthTwips), TwipsToPixelsY(kClientHeightTwips));
    move(TwipsToPixelsX(4035), TwipsToPixelsY(2595));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont small = font();
    small.setPointSizeF(kDialogFontPoints);
    setFont(small);

    armoredit_ = new QLineEdit(this);
    armoredit_->setObjectName("armoredit");
    armoredit_->setMaxLength(static_cast<int>(kArmorLinesMaxLength));
    armoredit_->setAccessibleName("Armor lines");
    armoredit_->setAccessibleDescription(
        "The number of armor lines per file. 0 means file will not be split. 720 is the default.");
    armoredit_->setGeometry(TwipsRect(840, 960, 1215, 495));
    armoredit_->installEventFilter(this);
    // textEdited reports changes by the user only, so the setText() in showDialog() does not come
    // back here.
    connect(armoredit_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.setField(text.toStdString()); });

    armorok_ = new QPushButton("&OK", this);
    armorok_->setObjectName("armorok");
    armorok_->setGeometry(TwipsRect(1560, 1680, 1215, 495));
    // An auto-default button would take Enter as its own click. With this off on both buttons,
    // Enter goes on to keyPressEvent() and confirms, even when Cancel has the focus.
    armorok_->setAutoDefault(false);
    armorok_->setAccessibleName("OK");
    armorok_->setAccessibleDescription("Stores the number of armor lines");
    connect(armorok_, &QPushButton::clicked, this, &ArmorLinesDialog::confirm);

    AddLabel(this, "Label1", "Enter the number of armor lines", TwipsRect(0, 120, 2670, 195));
    AddLabel(this, "Label2", "per file.  0 means file will not be", TwipsRect(0, 360, 2730, 195));
    AddLabel(this, "Label3", "split.  720 is the default.", TwipsRect(0, 600, 2085, 195));

    armorcancel_ = new QPushButton("&Cancel", this);
    armorcancel_->setObjectName("armorcancel");
    armorcancel_->setGeometry(TwipsRect(120, 1680, 1215, 495));
    armorcancel_->setAutoDefault(false);
    armorcancel_->setAccessibleName("Cancel");
    armorcancel_->setAccessibleDescription("Closes the dialog and keeps the stored number");
    connect(armorcancel_, &QPushButton::clicked, this, &ArmorLinesDialog::reject);

    // Cancel stands to the left of OK, yet Tab goes from the field to OK first.
    setTabOrder(armoredit_, armorok_);
    setTabOrder(armorok_, armorcancel_);
}

void ArmorLinesDialog::showDialog() {
    const bool created = state_.createOnce();
    if (created) armoredit_->setText(QString::fromStdString(state_.field()));
    show();
    raise();
    activateWindow();
    if (created) armoredit_->setFocus(Qt::OtherFocusReason);
}

void ArmorLinesDialog::confirm() {
    // Reads the widget once more, so that what is stored is the text on show, even if it got there
    // without a textEdited signal.
    state_.setField(armoredit_->text().toStdString());
    state_.confirm();
    hide();
}

// QDialog::reject() is not called, so no rejected or finished signal is sent. The window frame
// ends here too, through QDialog's close handling. Typed text stays in the field and in state_,
// and is there at the next showing.
void ArmorLinesDialog::reject() {
    hide();
}

// Enter and Esc are dealt with before QDialog sees them, so its search for a default button plays
// no part.
void ArmorLinesDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            confirm();
            return;
        case Qt::Key_Escape:
            reject();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

// Watches the line edit alone, so F1 on a button is not caught here. Returning true ends the key
// press, with or without a help handler; everything else takes the usual way.
bool ArmorLinesDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == armoredit_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        if (onHelp_) onHelp_(kArmorLinesHelpContext);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vurd
