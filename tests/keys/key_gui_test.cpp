// Widget tests: the list models and the key details dialog (offscreen platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "core/gui/twips.h"
#include "keys/gui/key_details_dialog.h"
#include "keys/gui/key_list_models.h"
#include "keys/listing.h"
#include "support/gui_util.h"

namespace vurd {
namespace {

TEST(KeyListModel, ShowsEntriesAndSurvivesBadBytes) {
    std::vector<std::string> entries = {"0512 AAAAAA 1994/05/01 M\xfcller \xc3",
                                        "1024 BBBBBB 1994/05/01 B\xc3\xa4r"};
    KeyListModel model(&entries);
    ASSERT_EQ(model.rowCount(), 2);
    QString bad = model.data(model.index(0)).toString();
    EXPECT_TRUE(bad.startsWith("0512 AAAAAA"));
    EXPECT_TRUE(bad.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(model.data(model.index(1)).toString(), QString::fromUtf8("1024 BBBBBB 1994/05/01 Bär"));
    EXPECT_FALSE(model.data(model.index(5)).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::EditRole).isValid());
}

// After a refill nothing is selected or current until the user clicks.
TEST(KeyListModel, SelectionReadBackAndClearedByReset) {
    KeyTables t;
    ParsePublicListingBytes(
        "Type bits/keyID   Date       User ID\n"
        "pub  1024/AAAAAA 1994/05/01  A\n"
        "pub  1024/BBBBBB 1994/05/01  B\n"
        "pub  1024/CCCCCC 1994/05/01  C\n",
        t);
    KeyLists l;
    FillKeyLists(t, l);
    KeyListModel model(&l.listEntries);
    QListView view;
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setModel(&model);
    QItemSelectionModel* sel = view.selectionModel();
    sel->select(model.index(0), QItemSelectionModel::Select);
    sel->select(model.index(2), QItemSelectionModel::Select);
    sel->setCurrentIndex(model.index(1), QItemSelectionModel::NoUpdate);
    ReadListSelection(*sel, l);
    EXPECT_EQ(l.listSelected, (std::vector<char>{1, 0, 1}));
    EXPECT_EQ(l.listCurrent, 1);
    EXPECT_EQ(DropRecipients(t, l), " 0xAAAAAA 0xCCCCCC");

    FillKeyLists(t, l);
    model.reset();
    ReadListSelection(*sel, l);
    EXPECT_EQ(l.listSelected, (std::vector<char>{0, 0, 0}));
    EXPECT_EQ(l.listCurrent, -1);
}

// The enabling rule's trigger: mouse releases over the list, not keyboard moves.
TEST(MouseReleaseWatcher, ReportsMouseReleasesOnly) {
    std::vector<std::string> entries = {"0512 AAAAAA a", "0512 BBBBBB b", "0512 CCCCCC c"};
    KeyLists l;
    l.listEntries = entries;
    KeyListModel model(&l.listEntries);
    QListView view;
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    std::vector<Qt::MouseButton> released;
    new MouseReleaseWatcher(&view, [&](Qt::MouseButton b, QPoint) {
        released.push_back(b);
        ReadListSelection(*view.selectionModel(), l);
    });
    QPoint second = view.visualRect(model.index(1)).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, second);
    QApplication::processEvents();
    ASSERT_EQ(released, std::vector<Qt::MouseButton>{Qt::LeftButton});
    EXPECT_EQ(l.listSelected, (std::vector<char>{0, 1, 0}));
    EXPECT_EQ(l.listCurrent, 1);

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(view.currentIndex().row(), 2);
    EXPECT_EQ(l.listCurrent, 1);  // not read again: no mouse release

    QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, second);
    QApplication::processEvents();
    EXPECT_EQ(released, (std::vector<Qt::MouseButton>{Qt::LeftButton, Qt::RightButton}));
}

KeyDetailsContent ThreeUserIds() {
    KeyTables t;
    ParsePublicListingBytes(
        "Type bits/keyID   Date       User ID\n"
        "pub  1024/AAAAAA 1994/05/01  First <f@x>\n"
        "          Key fingerprint =  12 34 56 78 9A BC DE F0  0F ED CB A9 87 65 43 21\n"
        "                             Second <s@x>\n"
        "                             Third <t@x>\n"
        "sig!      ZZZZZZ             Zed\n"
        "sig!      111111             One\n",
        t);
    return BuildKeyDetails(t, "AAAAAA");
}

TEST(KeyDetailsDialog, ControlsAndContent) {
    KeyDetailsDialog d(ThreeUserIds());
    EXPECT_EQ(d.windowTitle(), "Key Details");
    auto* ok = d.findChild<QPushButton*>("Command3D1");
    auto* l1 = d.findChild<QLabel*>("Label1");
    auto* l2 = d.findChild<QLabel*>("Label2");
    auto* l3 = d.findChild<QLabel*>("Label3");
    auto* list = d.findChild<QListView*>("siglist");
    auto* line = d.findChild<QFrame*>("Line1");
    ASSERT_TRUE(ok && l1 && l2 && l3 && list && line);
    EXPECT_EQ(ok->text(), "&OK");
    EXPECT_EQ(l1->text(), "Key Fingerprint:");
    EXPECT_EQ(l2->text(), "12 34 56 78 9A BC DE F0  0F ED CB A9 87 65 43 21");
    EXPECT_TRUE(l2->wordWrap());
    EXPECT_EQ(l3->text(), "First <f@x>\n\tSecond <s@x>\n\tThird <t@x>");
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "111111 One");
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "ZZZZZZ Zed");

    EXPECT_EQ(ok->geometry(),
              QRect(TwipsToPixelsX(4560), TwipsToPixelsY(120), TwipsToPixelsX(1215), TwipsToPixelsY(495)));
    EXPECT_EQ(l2->geometry(),
              QRect(TwipsToPixelsX(1560), TwipsToPixelsY(120), TwipsToPixelsX(2295), TwipsToPixelsY(495)));
    EXPECT_EQ(d.size(), QSize(TwipsToPixelsX(6150), TwipsToPixelsY(4380)));
    EXPECT_EQ(l3->geometry(),
              QRect(TwipsToPixelsX(240), TwipsToPixelsY(720), TwipsToPixelsX(5655), TwipsToPixelsY(1455)));
    EXPECT_EQ(list->geometry(),
              QRect(TwipsToPixelsX(240), TwipsToPixelsY(2400), TwipsToPixelsX(5655), TwipsToPixelsY(1785)));
    EXPECT_EQ(line->geometry().top(), TwipsToPixelsY(2280));
    EXPECT_EQ(line->geometry().left(), 0);
    EXPECT_EQ(line->height(), 3);
}

TEST(KeyDetailsDialog, EveryControlHasAnAccessibleName) {
    KeyDetailsDialog d(ThreeUserIds());
    EXPECT_EQ(test::UnnamedControls(&d), std::vector<std::string>{});
    EXPECT_EQ(d.findChild<QListView*>("siglist")->accessibleName(), "Signatures");
}

TEST(KeyDetailsDialog, ResizeRuleWithMinimum) {
    KeyDetailsDialog d(ThreeUserIds());
    d.show();
    auto* l3 = d.findChild<QLabel*>("Label3");
    auto* list = d.findChild<QListView*>("siglist");
    auto* line = d.findChild<QFrame*>("Line1");
    d.resize(TwipsToPixelsX(3000), TwipsToPixelsY(2000));
    QApplication::processEvents();
    EXPECT_EQ(d.size(), QSize(TwipsToPixelsX(6150), TwipsToPixelsY(4380)));
    EXPECT_EQ(list->width(), TwipsToPixelsX(5655));

    d.resize(TwipsToPixelsX(6150 + 2000), TwipsToPixelsY(4380 + 1000));
    QApplication::processEvents();
    EXPECT_NEAR(l3->width(), TwipsToPixelsX(5655 + 2000), 1);
    EXPECT_NEAR(list->width(), TwipsToPixelsX(5655 + 2000), 1);
    EXPECT_NEAR(list->height(), TwipsToPixelsY(1785 + 1000), 1);
    EXPECT_EQ(l3->height(), TwipsToPixelsY(1455));
    EXPECT_GE(line->geometry().right() + 1, d.width());
}

// The OK button hides the dialog, which ends the modal display; every showing starts afresh.
TEST(KeyDetailsDialog, OkEndsModalShowing) {
    KeyTables t;
    ParsePublicListingBytes(
        "Type bits/keyID   Date       User ID\n"
        "pub  1024/AAAAAA 1994/05/01  A\n"
        "sig!      ZZZZZZ             Zed\n",
        t);
    for (int round = 0; round < 2; ++round) {
        int rows = -1;
        bool modal = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<KeyDetailsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            modal = d->isModal();
            rows = d->findChild<QListView*>("siglist")->model()->rowCount();
            QTest::mouseClick(d->findChild<QPushButton*>("Command3D1"), Qt::LeftButton);
        });
        ShowKeyDetails(nullptr, t, "AAAAAA");
        EXPECT_TRUE(modal);
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
}  // namespace vurd
