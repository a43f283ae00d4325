// The modal "Key Details" dialog: fingerprint, user IDs and signatures of one public key.
// It is created for one showing and destroyed afterwards.
#pragma once

#include <QDialog>
#include <string>

#include "keys/gui/key_list_models.h"
#include "keys/key_details.h"

class QFrame;
class QLabel;
class QListView;
class QPushButton;

namespace vurd {

class KeyDetailsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit KeyDetailsDialog(KeyDetailsContent content, QWidget* parent = nullptr);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Where the controls go for a client size, with the room the labels' texts need.
    KeyDetailsLayout layoutFor(QSize clientSize) const;
    // Places every control for a client size (the resize rule).
    void relayout(QSize clientSize);

    KeyDetailsContent content_;
    KeyListModel sigModel_;
    QPushButton* ok_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
    QLabel* weakness_ = nullptr;  // why the key is weak today; hidden for a key that is not
    QFrame* line1_ = nullptr;
    QListView* siglist_ = nullptr;
};

// Shows the details of the key named by selkeyid modally and returns when OK has been pressed
// or the dialog has been closed.
// With the lists, a weak key's weaknesses are shown under its fingerprint.
void ShowKeyDetails(QWidget* parent, const KeyTables& tables, const std::string& selkeyid,
                    const KeyLists* lists = nullptr);

// The user ID text for the label: each "\r\n" becomes a line break, the tab after it stays.
QString UserIdsForDisplay(const std::string& userids);

}  // namespace vurd
