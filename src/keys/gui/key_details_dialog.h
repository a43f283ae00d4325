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

  private:
    // Places Label3, siglist and Line1 for a client size (the resize rule).
    void relayout(QSize clientSize);

    KeyDetailsContent content_;
    KeyListModel sigModel_;
    QPushButton* ok_;
    QLabel* label1_;
    QLabel* label2_;
    QLabel* label3_;
    QFrame* line1_;
    QListView* siglist_;
};

// Shows the details of the key named by selkeyid modally and returns when OK has been pressed
// or the dialog has been closed.
void ShowKeyDetails(QWidget* parent, const KeyTables& tables, const std::string& selkeyid);

// The user ID text for the label: each "\r\n" becomes a line break, the tab after it stays.
QString UserIdsForDisplay(const std::string& userids);

}  // namespace vurd
