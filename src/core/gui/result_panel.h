// The result panel: a text of any length beside a column of offer buttons and a close button.
// The text wraps (between words, or anywhere in a word too long for a line) and is never cut:
// the panel asks for the height of its whole text (heightForWidth), and when the window gives it
// less, the text scrolls with the wheel and the keyboard (arrows, Page Up/Down, Ctrl+Home/End).
#pragma once

#include <QFrame>
#include <QString>

class QTextEdit;
class QToolButton;
class QVBoxLayout;

namespace vurd {

class ResultPanel : public QFrame {
    Q_OBJECT
  public:
    explicit ResultPanel(QWidget* parent);

    // Shows `text` as plain text (never markup) from its first line; it is also the accessible name.
    void setText(const QString& text);
    QString text() const;

    // Adds an offer (a button, say) to the column beside the text, below the ones added before.
    void addOffer(QWidget* offer);

    QTextEdit* textView() const { return text_; }
    QToolButton* closeButton() const { return close_; }

    // The height that shows the whole text and every offer at this outer width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The least height that shows one line of text and every offer whole.
    int leastHeight() const;

  signals:
    void dismissRequested();

  private:
    int textWidthFor(int width) const;
    int textHeightFor(int textWidth) const;
    int sideHeight() const;

    QTextEdit* text_ = nullptr;
    QVBoxLayout* offers_ = nullptr;
    QToolButton* close_ = nullptr;
};

}  // namespace vurd
