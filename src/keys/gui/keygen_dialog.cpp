#include "keys/gui/keygen_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <utility>

#include "core/gui/twips.h"
#include "core/gui/window_return.h"

namespace vurd {

namespace {
// The window is 3630 twips wide outside; inside, it is made tall enough to show the buttons whole.
constexpr int kClientWidthTwips = 3630 - 120;
constexpr int kClientHeightTwips = 2880 + 495 + 120;

constexpr std::array<int, kKeyGenPresetCount> kOptionTops = {1080, 1440, 1800, 2160};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An option button that answers a click anywhere on its area, not only on its circle and caption.
class OptionButton : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};
}  // namespace

KeyGenDialog::KeyGenDialog(QWidget* parent,
                           std::function<void(const std::string& len, const std::string& exp)> onOk,
                           std::function<void(int helpContext)> onHelp)
    : QDialog(parent), onOk_(std::move(onOk)), onHelp_(std::move(onHelp)) {
    setObjectName("keygen");
    setWindowTitle("Key Generation Details");
    setModal(false);
    ReturnKeyboardOnHide(this);
    setFixedSize(TwipsToPixelsX(kClientWidthTwips), TwipsToPixelsY(kClientHeightTwips));
    move(TwipsToPixelsX(3450), TwipsToPixelsY(2160));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont small = font();
    small.setPointSizeF(kDialogFontPoints);
    setFont(small);

    label1_ = new QLabel("Key Length", this);
    label1_->setObjectName("Label1");
    label1_->setGeometry(TwipsRect(240, 120, 1215, 255));
    label2_ = new QLabel("Exponent bits", this);
    label2_->setObjectName("Label2");
    label2_->setGeometry(TwipsRect(1920, 120, 1215, 255));

    keygenlen_ = new QLineEdit(this);
    keygenlen_->setObjectName("keygenlen");
    keygenlen_->setInputMask("0000;_");
    keygenlen_->setAccessibleName("Key Length");
    keygenlen_->setAccessibleDescription("Key length in bits");
    label1_->setBuddy(keygenlen_);
    keygenlen_->setGeometry(TwipsRect(360, 360, 1215, 375));
    keygenexp_ = new QLineEdit(this);
    keygenexp_->setObjectName("keygenexp");
    keygenexp_->setInputMask("00;_");
    keygenexp_->setAccessibleName("Exponent bits");
    keygenexp_->setAccessibleDescription("Bits of the public exponent");
    label2_->setBuddy(keygenexp_);
    keygenexp_->setGeometry(TwipsRect(2040, 360, 1215, 375));

    options_ = new QButtonGroup(this);
    options_->setExclusive(true);
    for (int i = 0; i < kKeyGenPresetCount; ++i) {
        auto* button = new OptionButton(Q(kKeyGenPresets[i].caption), this);
        button->setObjectName(QString("kgOption%1").arg(i));
        button->setAccessibleDescription("Key length preset");
        button->setGeometry(TwipsRect(360, kOptionTops[i], 2775, 375));
        options_->addButton(button, i);
        button->installEventFilter(this);
        kgOption_[i] = button;
        connect(button, &QRadioButton::clicked, this, [this, i](bool checked) {
            // An exclusive group keeps a clicked option selected; the model decides what follows.
            if (state_.presetClicked(i, checked)) keygenok_->setFocus(Qt::OtherFocusReason);
            sync();
        });
    }

    keygencancel_ = new QPushButton("&Cancel", this);
    keygencancel_->setObjectName("keygencancel");
    keygencancel_->setGeometry(TwipsRect(360, 2880, 1215, 495));
    keygenok_ = new QPushButton("&OK", this);
    keygenok_->setObjectName("keygenok");
    keygenok_->setGeometry(TwipsRect(2040, 2880, 1215, 495));
    // Enter presses the button that has the focus (see eventFilter), and only that one: neither is
    // a default button, so Enter in a field or on an option starts nothing. Space presses the
    // focused button as usual.
    for (QPushButton* button : {keygencancel_, keygenok_}) {
        button->setAutoDefault(false);
        button->installEventFilter(this);
    }
    keygencancel_->setAccessibleName("Cancel");
    keygencancel_->setAccessibleDescription("Closes the dialog without generating a key");
    keygenok_->setAccessibleName("OK");
    keygenok_->setAccessibleDescription("Generates a key with this length and exponent");

    // Tab goes OK, Cancel, the four options, length, exponent, and back to OK: every control in
    // turn. Leaving the exponent field sends the focus to OK, which is also the next in the order.
    setTabOrder(keygenok_, keygencancel_);
    setTabOrder(keygencancel_, kgOption_[0]);
    for (int i = 0; i + 1 < kKeyGenPresetCount; ++i) setTabOrder(kgOption_[i], kgOption_[i + 1]);
    setTabOrder(kgOption_[kKeyGenPresetCount - 1], keygenlen_);
    setTabOrder(keygenlen_, keygenexp_);
    setTabOrder(keygenexp_, keygenok_);

    for (QLineEdit* field : {keygenlen_, keygenexp_}) {
        field->installEventFilter(this);
        const KeyGenState::Field which =
            field == keygenlen_ ? KeyGenState::Field::Length : KeyGenState::Field::Exponent;
        connect(field, &QLineEdit::textChanged, this, [this, which](const QString& text) {
            if (syncing_) return;
            state_.setFieldText(which, text.toStdString());
            sync();
        });
    }

    connect(keygenok_, &QPushButton::clicked, this, &KeyGenDialog::clickOk);
    connect(keygencancel_, &QPushButton::clicked, this, &QWidget::hide);
}

void KeyGenDialog::open() {
    const bool first = !state_.created();
    state_.open();
    sync();
    if (first) keygenok_->setFocus(Qt::OtherFocusReason);
    show();
    raise();
    activateWindow();
}

void KeyGenDialog::reject() {
    state_.escape();
    hide();
}

void KeyGenDialog::clickOk() {
    if (onOk_) onOk_(keygenlen_->text().toStdString(), keygenexp_->text().toStdString());
    hide();
}

QLineEdit* KeyGenDialog::fieldWidget(KeyGenState::Field field) const {
    return field == KeyGenState::Field::Length ? keygenlen_ : keygenexp_;
}

void KeyGenDialog::sync() {
    syncing_ = true;
    for (KeyGenState::Field field : {KeyGenState::Field::Length, KeyGenState::Field::Exponent}) {
        QLineEdit* edit = fieldWidget(field);
        const QString text = Q(state_.text(field));
        if (edit->text() != text) edit->setText(text);
    }
    const int selected = state_.selectedPreset();
    if (selected == kNoPreset) {
        // An exclusive group refuses to unselect its last button; lift it for the moment.
        options_->setExclusive(false);
        for (QRadioButton* button : kgOption_) button->setChecked(false);
        options_->setExclusive(true);
    } else {
        kgOption_[selected]->setChecked(true);
    }
    syncing_ = false;
}

void KeyGenDialog::moveOptionFocus(int from, int step) {
    const int to = (from + step + kKeyGenPresetCount) % kKeyGenPresetCount;
    kgOption_[to]->setFocus(Qt::OtherFocusReason);
}

void KeyGenDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        if (onHelp_) onHelp_(kKeyGenHelpContext);
        return;
    }
    QDialog::keyPressEvent(event);
}

void KeyGenDialog::showFocus() {
    // The style draws the focus frame only after keyboard moves; the focus this dialog moves
    // itself (to OK) is shown as well, so the user always sees which button Enter presses.
    setAttribute(Qt::WA_KeyboardFocusChange, true);
    update();
}

bool KeyGenDialog::eventFilter(QObject* watched, QEvent* event) {
    if (auto* button = qobject_cast<QPushButton*>(watched); button == keygenok_ || button == keygencancel_) {
        if (event->type() == QEvent::FocusIn) showFocus();
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                button->click();
                return true;
            }
        }
    }
    for (int i = 0; i < kKeyGenPresetCount; ++i) {
        if (watched != kgOption_[i] || event->type() != QEvent::KeyPress) continue;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            moveOptionFocus(i, key == Qt::Key_Up ? -1 : 1);
            return true;
        }
    }
    for (KeyGenState::Field field : {KeyGenState::Field::Length, KeyGenState::Field::Exponent}) {
        if (watched != fieldWidget(field)) continue;
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) break;
        // A context menu taking the focus for a moment is not entering or leaving the field.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason) break;
        if (event->type() == QEvent::FocusIn) {
            state_.fieldEntered();
        } else {
            const bool toOk = state_.fieldLeft(field);
            sync();
            // Shift+Tab goes back to the length field as the user asked.
            const bool back = static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason;
            if (toOk && !back) keygenok_->setFocus(Qt::OtherFocusReason);
        }
        break;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vurd
