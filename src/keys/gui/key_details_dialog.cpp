#include "keys/gui/key_details_dialog.h"

#include "dialogs/gui/twips.h"

#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <cmath>
#include <utility>

namespace vurd {
namespace {

constexpr int kTwipsPerInch = 1440;
// Difference between the dialog's outer size and its client area (borders and title bar), in
// twips. Sizes in the layout rule are outer sizes; Qt gives client sizes, so this fixed allowance
// converts between them: the minimum outer size 6315 x 4785 is the client area 6150 x 4380.
constexpr int kFrameWidth = 165;
constexpr int kFrameHeight = 405;
constexpr int kHelpContext = 360;

int ToPixels(int twips, int dpi) {
    return static_cast<int>(std::lround(double(twips) * dpi / kTwipsPerInch));
}
int ToTwips(int pixels, int dpi) {
    return static_cast<int>(std::lround(double(pixels) * kTwipsPerInch / dpi));
}

}  // namespace

QString UserIdsForDisplay(const std::string& userids) {
    QString s = QString::fromUtf8(userids.data(), static_cast<qsizetype>(userids.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

KeyDetailsDialog::KeyDetailsDialog(KeyDetailsContent content, QWidget* parent)
    : QDialog(parent), content_(std::move(content)), sigModel_(&content_.siglist) {
    setObjectName(QStringLiteral("keydetails"));
    setWindowTitle(QStringLiteral("Key Details"));
    QFont small = font();
    small.setPointSizeF(kDialogFontPoints);
    setFont(small);
    setProperty("helpContext", kHelpContext);
    setSizeGripEnabled(false);

    ok_ = new QPushButton(QStringLiteral("&OK"), this);
    ok_->setObjectName(QStringLiteral("Command3D1"));
    ok_->setProperty("helpContext", kHelpContext);
    ok_->setDefault(true);
    ok_->setGeometry(TwipsX(4560), TwipsY(120), TwipsX(1215), TwipsY(495));
    connect(ok_, &QPushButton::clicked, this, &QDialog::hide);

    label1_ = new QLabel(QStringLiteral("Key Fingerprint:"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label1_->setGeometry(TwipsX(240), TwipsY(120), TwipsX(1350), TwipsY(195));

    label2_ = new QLabel(this);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setTextFormat(Qt::PlainText);
    label2_->setWordWrap(true);
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label2_->setGeometry(TwipsX(1560), TwipsY(120), TwipsX(2295), TwipsY(495));
    label2_->setText(
        QString::fromUtf8(content_.fingerprint.data(), static_cast<qsizetype>(content_.fingerprint.size())));

    label3_ = new QLabel(this);
    label3_->setObjectName(QStringLiteral("Label3"));
    label3_->setTextFormat(Qt::PlainText);
    label3_->setWordWrap(true);
    label3_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label3_->setText(UserIdsForDisplay(content_.userids));

    line1_ = new QFrame(this);
    line1_->setObjectName(QStringLiteral("Line1"));
    line1_->setFrameShape(QFrame::NoFrame);
    line1_->setAutoFillBackground(true);
    line1_->setBackgroundRole(QPalette::WindowText);

    siglist_ = new QListView(this);
    siglist_->setObjectName(QStringLiteral("siglist"));
    siglist_->setUniformItemSizes(true);
    siglist_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    siglist_->setModel(&sigModel_);

    setTabOrder(ok_, siglist_);
    setMinimumSize(TwipsX(kDetailsMinWidth - kFrameWidth), TwipsY(kDetailsMinHeight - kFrameHeight));
    setGeometry(TwipsX(2265), TwipsY(1755), TwipsX(6150), TwipsY(4380));
    Relayout(size());
}

int KeyDetailsDialog::TwipsX(int twips) const {
    return ToPixels(twips, logicalDpiX());
}
int KeyDetailsDialog::TwipsY(int twips) const {
    return ToPixels(twips, logicalDpiY());
}

void KeyDetailsDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Relayout(event->size());
}

void KeyDetailsDialog::Relayout(QSize sz) {
    KeyDetailsLayout l = LayoutKeyDetails(ToTwips(sz.width(), logicalDpiX()) + kFrameWidth,
                                          ToTwips(sz.height(), logicalDpiY()) + kFrameHeight);
    label3_->setGeometry(TwipsX(l.label3Left), TwipsY(l.label3Top), TwipsX(l.label3Width),
                         TwipsY(l.label3Height));
    siglist_->setGeometry(TwipsX(l.siglistLeft), TwipsY(l.siglistTop), TwipsX(l.siglistWidth),
                          TwipsY(l.siglistHeight));
    line1_->setGeometry(0, TwipsY(2280), TwipsX(l.lineRight), 3);
}

void ShowKeyDetails(QWidget* parent, const KeyTables& tables, const std::string& selkeyid) {
    KeyDetailsDialog dialog(BuildKeyDetails(tables, selkeyid), parent);
    dialog.exec();
}

}  // namespace vurd
