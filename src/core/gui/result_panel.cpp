/*
 * Sets a read-only text, a column of offers and a close button side by side and works out how tall
 * that row must be. The constructor fixes the view's wrapping and one-line minimum, and the
 * measuring methods read these settings back from the view, so that display and measurement agree.
 * heightForWidth goes from outer width to text width to wrapped height, while leastHeight does not
 * depend on the text at all. A click on the close button only emits a signal; hiding the panel is
 * left to its receiver.
 */
#include "core/gui/result_panel.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vurd {

ResultPanel::ResultPanel(QWidget* parent) : QFrame(parent) {
    setObjectName("result");
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    text_ = new QTextEdit(this);
    text_->setObjectName("resultText");
    text_->setReadOnly(true);
    text_->setAcceptRichText(false);  // user IDs and file names are data, never markup
    text_->setFrameStyle(QFrame::NoFrame);
    text_->setLineWrapMode(QTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Comes after setReadOnly, which sets interaction flags of its own and would overwrite these.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFocusPolicy(Qt::StrongFocus);
    text_->setTabChangesFocus(true);
    text_->viewport()->setAutoFillBackground(false);  // reads as a part of the panel, not a field
    text_->setAccessibleDescription("Result of the last job");
    const int line = text_->fontMetrics().lineSpacing();
    // One line plus the document margin on both sides; leastHeight reads this minimum back.
    text_->setMinimumSize(line, line + 2 * static_cast<int>(std::ceil(text_->document()->documentMargin())));
    offers_ = new QVBoxLayout;
    offers_->setContentsMargins(0, 0, 0, 0);
    close_ = new QToolButton(this);
    close_->setObjectName("resultClose");
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);
    close_->setToolTip("Dismiss (Esc)");
    close_->setAccessibleName("Dismiss the result");
    layout->addWidget(text_, 1);
    layout->addLayout(offers_);
    layout->setAlignment(offers_, Qt::AlignTop);
    layout->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QToolButton::clicked, this, &ResultPanel::dismissRequested);
}

// Resets the scroll position, so a new text does not open where the old one was left, and tells
// the surrounding layout that the wanted size may have changed.
void ResultPanel::setText(const QString& text) {
    text_->setPlainText(text);
    text_->setAccessibleName(text);  // read out whole by a screen reader
    text_->verticalScrollBar()->setValue(0);
    updateGeometry();
}

QString ResultPanel::text() const {
    return text_->toPlainText();
}

// The column is nested in the panel's layout, so the offer becomes a child of the panel and is
// deleted with it.
void ResultPanel::addOffer(QWidget* offer) {
    offers_->addWidget(offer);
}

// The width left for the text beside the offers and the close button.
int ResultPanel::textWidthFor(int width) const {
    const QMargins m = layout()->contentsMargins();
    // A style without one uniform spacing reports -1, which must not widen the text.
    const int spacing = std::max(layout()->spacing(), 0);
    int side = close_->sizeHint().width() + spacing;
    // A column whose offers are all hidden counts as empty and takes no width. With width 400,
    // frame 1, margins 2, spacing 6, a close button of 20 and offers of 100, the text gets 400 - 2
    // - 4 - 26 - 106 = 262.
    if (!offers_->isEmpty()) side += offers_->sizeHint().width() + spacing;
    return width - 2 * frameWidth() - m.left() - m.right() - side;
}

// The height of the whole text wrapped to textWidth, as the text view lays it out.
int ResultPanel::textHeightFor(int textWidth) const {
    // Measures in a scratch document, so the visible one keeps its layout and scroll position.
    // Font, margin and wrap option must all be copied, or the lines would break elsewhere than on
    // the screen.
    QTextDocument doc;
    doc.setDefaultFont(text_->document()->defaultFont());
    doc.setDocumentMargin(text_->document()->documentMargin());
    doc.setDefaultTextOption(text_->document()->defaultTextOption());
    doc.setPlainText(text_->toPlainText());
    // At least 1, because a negative text width would switch wrapping off and give too small a
    // height.
    doc.setTextWidth(std::max(textWidth - 2 * text_->frameWidth(), 1));
    return static_cast<int>(std::ceil(doc.size().height())) + 2 * text_->frameWidth();
}

// Offers and close button stand next to each other, so the taller one counts, not their sum.
int ResultPanel::sideHeight() const {
    const int offers = offers_->isEmpty() ? 0 : offers_->sizeHint().height();
    return std::max(offers, close_->sizeHint().height());
}

int ResultPanel::heightForWidth(int width) const {
    const QMargins m = layout()->contentsMargins();
    const int inner = std::max(textHeightFor(textWidthFor(width)), sideHeight());
    return inner + m.top() + m.bottom() + 2 * frameWidth();
}

int ResultPanel::leastHeight() const {
    const QMargins m = layout()->contentsMargins();
    // Uses the one-line minimum from the constructor; longer text has to scroll at this height.
    const int inner = std::max(text_->minimumHeight(), sideHeight());
    return inner + m.top() + m.bottom() + 2 * frameWidth();
}

}  // namespace vurd
