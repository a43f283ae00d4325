/*
 * Shows one key's fingerprint, user IDs, signatures and weaknesses in a modal dialog whose
 * controls are placed by a layout rule in twips instead of Qt layouts. The constructor creates the
 * controls, asks layoutFor for the opening size and places everything once. Later resizes and font
 * or style changes go through relayout, which has the labels measured, gets the positions from
 * LayoutKeyDetails and converts them back to pixels. Sizes cross between client and outer measure
 * on the way, so the frame allowance is added before the rule and taken off after it.
 */
#include "keys/gui/key_details_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <cmath>
#include <utility>

#include "core/gui/twips.h"
#include "core/gui/window_return.h"

namespace vurd {
namespace {

// Difference between the dialog's outer size and its client area (borders and title bar), in
// twips. Sizes in the layout rule are outer sizes; Qt gives client sizes, so this fixed allowance
// converts between them: the minimum outer size 6315 x 4785 is the client area 6150 x 4380.
constexpr int kFrameWidth = 165;
constexpr int kFrameHeight = 405;
constexpr int kHelpContext = 360;

}  // namespace

QString UserIdsForDisplay(const std::string& userids) {
    QString s = QString::fromUtf8(userids.data(), static_cast<qsizetype>(userids.size()));
    // Only the pairs are changed; a carriage return or line feed standing alone stays.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// The signature model gets the address of content_.siglist, so content_ must be initialised first,
// which the order of declaration in the class decides, not this list. The parameter has been moved
// from, so the body must read content_.
KeyDetailsDialog::KeyDetailsDialog(KeyDetailsContent content, QWidget* parent)
    : QDialog(parent), content_(std::move(content)), sigModel_(&content_.siglist) {
    setObjectName(QStringLiteral("keydetails"));
    setWindowTitle(QStringLiteral("Key Details"));
    // The font is set before the labels exist because they inherit it, and the sizes measured
    // below depend on it.
    QFont small = font();
    small.setPointSizeF(kDialogFontPoints);
    setFont(small);
    setProperty("helpContext", kHelpContext);
    setSizeGripEnabled(false);

    ok_ = new QPushButton(QStringLiteral("&OK"), this);
    ok_->setObjectName(QStringLiteral("Command3D1"));
    ok_->setProperty("helpContext", kHelpContext);
    ok_->setDefault(true);
    ok_->setAccessibleName(QStringLiteral("OK"));
    ok_->setAccessibleDescription(QStringLiteral("Closes the key details"));
    ok_->setGeometry(TwipsToPixelsX(4560), TwipsToPixelsY(120), TwipsToPixelsX(1215), TwipsToPixelsY(495));
    // Hiding is enough to close the dialog: it also ends the exec() loop in ShowKeyDetails.
    connect(ok_, &QPushButton::clicked, this, &QDialog::hide);

    label1_ = new QLabel(QStringLiteral("Key Fingerprint:"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    label2_ = new QLabel(this);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setTextFormat(Qt::PlainText);
    label2_->setWordWrap(true);
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The fingerprint can be selected and copied, to compare it with the one its owner gives.
    label2_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label2_->setAccessibleDescription(QStringLiteral("Key Fingerprint"));
    label2_->setText(
        QString::fromUtf8(content_.fingerprint.data(), static_cast<qsizetype>(content_.fingerprint.size())));

    label3_ = new QLabel(this);
    label3_->setObjectName(QStringLiteral("Label3"));
    // By default QLabel guesses the format, and a user ID that looks like HTML would be drawn as
    // rich text; plain text shows it letter for letter.
    label3_->setTextFormat(Qt::PlainText);
    label3_->setWordWrap(true);
    label3_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label3_->setText(UserIdsForDisplay(content_.userids));
    label3_->setAccessibleName(label3_->text());
    label3_->setAccessibleDescription(QStringLiteral("User IDs of the key"));

    weakness_ = new QLabel(this);
    weakness_->setObjectName(QStringLiteral("weakness"));
    weakness_->setTextFormat(Qt::PlainText);
    weakness_->setWordWrap(true);
    weakness_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    weakness_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const std::string weakText = WeaknessLines(content_.weaknesses);
    weakness_->setText(QString::fromUtf8(weakText.data(), static_cast<qsizetype>(weakText.size())));
    weakness_->setAccessibleName(weakness_->text());
    weakness_->setAccessibleDescription(QStringLiteral("Why the key is weak today"));
    weakness_->setVisible(!weakText.empty());

    line1_ = new QFrame(this);
    line1_->setObjectName(QStringLiteral("Line1"));
    // Without a frame and filled with the text colour, the widget is a plain solid bar.
    line1_->setFrameShape(QFrame::NoFrame);
    line1_->setAutoFillBackground(true);
    line1_->setBackgroundRole(QPalette::WindowText);

    siglist_ = new QListView(this);
    siglist_->setObjectName(QStringLiteral("siglist"));
    siglist_->setUniformItemSizes(true);
    siglist_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    siglist_->setModel(&sigModel_);
    siglist_->setAccessibleName(QStringLiteral("Signatures"));
    siglist_->setAccessibleDescription(QStringLiteral("The signatures on the key"));

    setTabOrder(ok_, siglist_);
    // This first call works on a client area of 6150 x 4380 twips, before the window has its size,
    // to learn the minimum size for these texts. The window then opens at that width and at the
    // minimum height found.
    const KeyDetailsLayout first = layoutFor(QSize(TwipsToPixelsX(6150), TwipsToPixelsY(4380)));
    setMinimumSize(TwipsToPixelsX(first.minWidth - kFrameWidth),
                   TwipsToPixelsY(first.minHeight - kFrameHeight));
    setGeometry(TwipsToPixelsX(2265), TwipsToPixelsY(1755), TwipsToPixelsX(6150),
                TwipsToPixelsY(first.minHeight - kFrameHeight));
    // A hidden widget gets its resize event only when it is shown, so the controls are placed here
    // directly.
    relayout(size());
}

void KeyDetailsDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    relayout(event->size());
}

// setFont in the constructor already brings a font change, before the controls exist. siglist_ is
// the last of them to be created, so once it is set, relayout can use them all; a control created
// after it would break this test.
void KeyDetailsDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Another font or screen changes what the labels need.
    if (siglist_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        relayout(size());
}

KeyDetailsLayout KeyDetailsDialog::layoutFor(QSize clientSize) const {
    // Rounded up, so that a text never loses its last pixel to the conversion.
    auto upX = [](int px) { return PixelsToTwipsX(px) + PixelsToTwipsX(1); };
    auto upY = [](int px) { return PixelsToTwipsY(px) + PixelsToTwipsY(1); };
    KeyDetailsTextNeeds needs;
    const QSize label1 = label1_->sizeHint();
    needs.label1Width = upX(label1.width());
    needs.label1Height = upY(label1.height());
    // The height of a wrapped text depends on the width that the layout rule gives it, so the rule
    // gets a function to ask instead of a fixed height. Widths and heights pass through it in
    // twips, while Qt measures in pixels.
    needs.label2HeightFor = [this, upY](int widthTwips) {
        return upY(label2_->heightForWidth(TwipsToPixelsX(widthTwips)));
    };
    if (!content_.weaknesses.empty())
        needs.weakHeightFor = [this, upY](int widthTwips) {
            return upY(weakness_->heightForWidth(TwipsToPixelsX(widthTwips)));
        };
    // The rule works with outer sizes, so the frame allowance is added here; setMinimumSize wants
    // client sizes, and its callers subtract it again.
    return LayoutKeyDetails(PixelsToTwipsX(clientSize.width()) + kFrameWidth,
                            PixelsToTwipsY(clientSize.height()) + kFrameHeight, needs);
}

void KeyDetailsDialog::relayout(QSize sz) {
    const KeyDetailsLayout l = layoutFor(sz);
    // The minimum is set anew on each pass, as the texts wrap differently at another width. If the
    // window is smaller than the new minimum, Qt enlarges it, and the resize event that follows
    // lays everything out again.
    setMinimumSize(TwipsToPixelsX(l.minWidth - kFrameWidth), TwipsToPixelsY(l.minHeight - kFrameHeight));
    label1_->setGeometry(TwipsRect(l.label1Left, l.label1Top, l.label1Width, l.label1Height));
    label2_->setGeometry(TwipsRect(l.label2Left, l.label2Top, l.label2Width, l.label2Height));
    label3_->setGeometry(TwipsRect(l.label3Left, l.label3Top, l.label3Width, l.label3Height));
    weakness_->setGeometry(TwipsRect(l.weakLeft, l.weakTop, l.weakWidth, l.weakHeight));
    siglist_->setGeometry(TwipsRect(l.siglistLeft, l.siglistTop, l.siglistWidth, l.siglistHeight));
    // The bar starts at the left edge, and its thickness is 3 pixels, not converted from twips
    // like the other sizes.
    line1_->setGeometry(0, TwipsToPixelsY(l.lineTop), TwipsToPixelsX(l.lineRight), 3);
}

void ShowKeyDetails(QWidget* parent, const KeyTables& tables, const std::string& selkeyid,
                    const KeyLists* lists) {
    KeyDetailsDialog dialog(BuildKeyDetails(tables, selkeyid, lists), parent);
    // This must come before exec(), which returns only once the dialog has been hidden. The dialog
    // lives on the stack, so it is destroyed on return, and each call builds its content afresh.
    ReturnKeyboardOnHide(&dialog);
    dialog.exec();
}

}  // namespace vurd
