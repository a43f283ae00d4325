#include "keys/gui/keygen_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>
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

// A field of digits only: what is typed or pasted keeps its digits, at most `most` of them, so a
// letter is refused and a fifth digit finds no place. No input mask: its blank places would catch
// the digits typed after a click into an empty field.
class DigitsValidator : public QValidator {
  public:
    DigitsValidator(std::size_t most, QObject* parent) : QValidator(parent), most_(most) {}
    State validate(QString& input, int& pos) const override {
        // One byte per UTF-16 unit, so that positions stay; a character beyond Latin-1 is no digit.
        const std::string kept = KeepDigits(input.toLatin1().toStdString(), most_, &pos);
        input = QString::fromLatin1(kept.data(), static_cast<qsizetype>(kept.size()));
        return Acceptable;
    }

  private:
    std::size_t most_;
};

// An option button that answers a click anywhere on its area, not only on its circle and caption.
class OptionButton : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};
}  // namespace

KeyGenDialog::KeyGenDialog(QWidget* parent, std::function<void(const std::string& len)> onOk,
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

    buildField();
    buildOptions();
    buildButtons();

    // Tab goes Key Length, OK, Cancel, the four options, and back to Key Length: every control in turn.
    setTabOrder(keygenlen_, keygenok_);
    setTabOrder(keygenok_, keygencancel_);
    setTabOrder(keygencancel_, kgOption_[0]);
    for (int i = 0; i + 1 < kKeyGenPresetCount; ++i) setTabOrder(kgOption_[i], kgOption_[i + 1]);
    setTabOrder(kgOption_[kKeyGenPresetCount - 1], keygenlen_);
}

void KeyGenDialog::buildField() {
    label1_ = new QLabel("Key Length", this);
    label1_->setObjectName("Label1");
    label1_->setGeometry(TwipsRect(240, 120, 1215, 255));
    keygenlen_ = new QLineEdit(this);
    keygenlen_->setObjectName("keygenlen");
    keygenlen_->setValidator(new DigitsValidator(kKeyLengthDigits, keygenlen_));
    keygenlen_->setAccessibleName("Key Length");
    keygenlen_->setAccessibleDescription("Key length in bits, 2048 to 4096");
    label1_->setBuddy(keygenlen_);
    keygenlen_->setGeometry(TwipsRect(360, 360, 1215, 375));
    keygenlen_->installEventFilter(this);
    connect(keygenlen_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (syncing_) return;
        state_.setLength(text.toStdString());
        sync();
    });
    // pgp -kg leaves the public exponent to GnuPG: a line says so where its field was.
    label2_ = new QLabel("The exponent is chosen by GnuPG.", this);
    label2_->setObjectName("Label2");
    label2_->setWordWrap(true);
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label2_->setGeometry(TwipsRect(1920, 120, kClientWidthTwips - 1920 - 120, 840));
}

void KeyGenDialog::buildOptions() {
    options_ = new QButtonGroup(this);
    options_->setExclusive(true);
    for (int i = 0; i < kKeyGenPresetCount; ++i) {
        auto* button = new OptionButton(Q(kKeyGenPresets[i].caption), this);
        button->setObjectName(QString("kgOption%1").arg(i));
        button->setAccessibleDescription("Key length preset");
        button->setGeometry(TwipsRect(360, kOptionTops[i], kClientWidthTwips - 360 - 120, 375));
        options_->addButton(button, i);
        button->installEventFilter(this);
        kgOption_[i] = button;
        connect(button, &QRadioButton::clicked, this, [this, i](bool checked) {
            // An exclusive group keeps a clicked option selected; the model decides what follows.
            if (state_.presetClicked(i, checked)) keygenok_->setFocus(Qt::OtherFocusReason);
            sync();
        });
    }
}

void KeyGenDialog::buildButtons() {
    keygencancel_ = new QPushButton("&Cancel", this);
    keygencancel_->setObjectName("keygencancel");
    keygencancel_->setGeometry(TwipsRect(360, 2880, 1215, 495));
    keygenok_ = new QPushButton("&OK", this);
    keygenok_->setObjectName("keygenok");
    keygenok_->setGeometry(TwipsRect(2040, 2880, 1215, 495));
    // Enter presses the button that has the focus (see eventFilter), and only that one: neither is
    // a default button, so Enter in the field or on an option starts nothing. Space presses the
    // focused button as usual.
    for (QPushButton* button : {keygencancel_, keygenok_}) {
        button->setAutoDefault(false);
        button->installEventFilter(this);
    }
    keygencancel_->setAccessibleName("Cancel");
    keygencancel_->setAccessibleDescription("Closes the dialog without generating a key");
    keygenok_->setAccessibleName("OK");
    keygenok_->setAccessibleDescription("Generates a key of this length");
    connect(keygenok_, &QPushButton::clicked, this, &KeyGenDialog::clickOk);
    connect(keygencancel_, &QPushButton::clicked, this, &QWidget::hide);
}

void KeyGenDialog::open() {
    state_.open();
    sync();
    show();
    raise();
    activateWindow();
    keygenlen_->setFocus(Qt::OtherFocusReason);
    keygenlen_->selectAll();  // typing replaces the size shown
}

void KeyGenDialog::reject() {
    state_.escape();
    hide();
}

void KeyGenDialog::clickOk() {
    if (onOk_) onOk_(keygenlen_->text().toStdString());
    hide();
}

void KeyGenDialog::sync() {
    syncing_ = true;
    const QString text = Q(state_.length());
    if (keygenlen_->text() != text) keygenlen_->setText(text);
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
    if (watched == keygenlen_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        // A context menu taking the focus for a moment is not entering or leaving the field.
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        if (event->type() == QEvent::FocusIn) {
            state_.fieldEntered();
        } else {
            state_.lengthLeft();
            sync();
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vurd
