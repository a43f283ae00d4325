// List models over the entry texts of KeyLists, so that Combo1 and List1 show thousands of keys
// without one widget item per key. The model only points at the vector; after the vector has
// been refilled (FillKeyLists), call reset().
#pragma once

#include <QAbstractListModel>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

#include "keys/key_lists.h"

class QAbstractItemView;
class QComboBox;
class QItemSelectionModel;

namespace vurd {

class KeyListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // lists (may be null): the marks beside `entries`. For lists->listEntries the recipient list's
    // own (listCannotReceive, listNotes); for lists->comboEntries a revoked key's, found by its key ID.
    explicit KeyListModel(const std::vector<std::string>* entries, QObject* parent = nullptr,
                          const KeyLists* lists = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the entry text, decoded as UTF-8 (invalid bytes shown as replacement characters;
    // the tables keep the bytes as listed). A marked entry keeps its text: a key that cannot receive
    // is drawn in the disabled text colour, a revoked one also struck out (LookOfEntry); the tool tip
    // and accessible description say why (EntryTip).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Tells the views that the whole vector has changed; clears their selection and current index.
    void reset();

  private:
    const std::vector<std::string>* entries_;
    const KeyLists* lists_;
};

// Makes a drop-down list over a KeyListModel show its current entry as its list shows it: struck
// out, with the entry's tool tip, while the model marks that entry revoked. Follows every change of
// the current entry and every refill.
void FollowCurrentEntryLook(QComboBox& combo);

// Copies a view's selection and current row into l.listSelected / l.listCurrent (run this before
// ApplyEnablingRule, DropRecipients or CurrentRecipientKeyId).
void ReadListSelection(const QItemSelectionModel& selection, KeyLists& l);

// Calls `onRelease` for each mouse button release over the view's item area, once the view has
// handled the release (so its selection is up to date), with the released button and the global
// mouse position. Selection changes made with the keyboard call nothing. Owned by the view.
class MouseReleaseWatcher : public QObject {
    Q_OBJECT
  public:
    using Callback = std::function<void(Qt::MouseButton button, QPoint globalPos)>;
    MouseReleaseWatcher(QAbstractItemView* view, Callback onRelease);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Callback onRelease_;
};

}  // namespace vurd
