/*
 * Serves entry texts to Qt views straight from a vector it only points at, adding colour,
 * strike-out and tool tip from the marks in KeyLists. Views pull everything through data(), so a
 * refilled vector needs reset() afterwards; that also refreshes a drop-down set up by
 * FollowCurrentEntryLook. In the other direction, a view's selection is copied back into KeyLists,
 * and mouse releases are reported after the view has handled them.
 */
#include "keys/gui/key_list_models.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFont>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <algorithm>

namespace vurd {

KeyListModel::KeyListModel(const std::vector<std::string>* entries, QObject* parent, const KeyLists* lists)
    : QAbstractListModel(parent), entries_(entries), lists_(lists) {}

int KeyListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || entries_ == nullptr) return 0;
    return static_cast<int>(entries_->size());
}

QVariant KeyListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || entries_ == nullptr || index.row() < 0 ||
        static_cast<size_t>(index.row()) >= entries_->size())
        return {};
    const auto row = static_cast<size_t>(index.row());
    // The vector's address, not its content, picks the rule: a model over comboEntries uses the
    // user entry functions, one over another vector is looked up by row as a List1 entry.
    const bool users = lists_ && entries_ == &lists_->comboEntries;
    const EntryLook look = !lists_ ? EntryLook::kPlain
                           : users ? LookOfUserEntry(*lists_, row)
                                   : LookOfEntry(*lists_, row);
    if (look != EntryLook::kPlain && role == Qt::ForegroundRole)
        return QPalette().brush(QPalette::Disabled, QPalette::Text);
    if (look == EntryLook::kRevoked && role == Qt::FontRole) {
        QFont struck;  // only the strike-out is set: the view's own font gives the rest
        struck.setStrikeOut(true);
        return struck;
    }
    // An empty tip falls through to the empty QVariant below, so an entry without a note shows no
    // tool tip.
    if (lists_ && (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)) {
        const std::string tip = users ? UserEntryTip(*lists_, row) : EntryTip(*lists_, row);
        if (!tip.empty()) return QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size()));
    }
    if (role != Qt::DisplayRole) return {};
    const std::string& e = (*entries_)[row];
    return QString::fromUtf8(e.data(), static_cast<qsizetype>(e.size()));
}

void KeyListModel::reset() {
    beginResetModel();
    endResetModel();
}

void FollowCurrentEntryLook(QComboBox& combo) {
    // The drop-down list keeps its own font: there each entry shows its own look.
    QFont listFont = combo.view()->font();
    listFont.setStrikeOut(false);
    combo.view()->setFont(listFont);
    // An entry not marked revoked returns no font; value<QFont>() then yields a default font
    // without strike-out, which clears the one left by a revoked entry.
    auto follow = [&combo] {
        const QModelIndex current = combo.model()->index(combo.currentIndex(), 0);
        QFont f = combo.font();
        f.setStrikeOut(current.isValid() && current.data(Qt::FontRole).value<QFont>().strikeOut());
        combo.setFont(f);
        combo.setToolTip(current.isValid() ? current.data(Qt::ToolTipRole).toString() : QString());
    };
    QObject::connect(&combo, &QComboBox::currentIndexChanged, &combo, follow);
    // A refill can put another entry at the same row, so the index signal alone is not enough. The
    // connection is to the model set now, so set the model before calling this.
    QObject::connect(combo.model(), &QAbstractItemModel::modelReset, &combo, follow);
    follow();
}

void ReadListSelection(const QItemSelectionModel& selection, KeyLists& l) {
    l.listSelected.assign(l.listEntries.size(), 0);
    const int n = static_cast<int>(l.listEntries.size());
    for (const QItemSelectionRange& r : selection.selection()) {
        // Clamped to the current entries: with 3 entries, a range of rows 1 to 5 marks rows 1 and
        // 2; with none, bottom is -1 and nothing is marked.
        int top = std::max(r.top(), 0), bottom = std::min(r.bottom(), n - 1);
        for (int i = top; i <= bottom; ++i) l.listSelected[static_cast<size_t>(i)] = 1;
    }
    QModelIndex cur = selection.currentIndex();
    l.listCurrent = cur.isValid() && cur.row() < n ? cur.row() : -1;
}

MouseReleaseWatcher::MouseReleaseWatcher(QAbstractItemView* view, Callback onRelease)
    : QObject(view), onRelease_(std::move(onRelease)) {
    view->viewport()->installEventFilter(this);
}

bool MouseReleaseWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        const Qt::MouseButton button = me->button();
        const QPoint pos = me->globalPosition().toPoint();
        // Run after the view's own handling of this release.
        QPointer<MouseReleaseWatcher> self(this);
        // Queued, so the callback runs from the event loop after this release has been delivered.
        // The button and position are copied because the event is gone by then.
        QMetaObject::invokeMethod(
            this,
            [self, button, pos] {
                if (self && self->onRelease_) self->onRelease_(button, pos);
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vurd
