// Widget tests: the list models and the key details dialog (offscreen platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <tuple>

#include "core/gui/twips.h"
#include "keys/gui/key_details_dialog.h"
#include "keys/gui/key_list_models.h"
#include "keys/listing.h"
#include "support/gui_util.h"

namespace vurd {
namespace {

TEST(KeyListModel, ShowsEntriesAndSurvivesBadBytes) {
    // In the first entry \xfc can start no UTF-8 sequence and the closing \xc3 lacks its second
    // byte, so both are undecodable. The second entry is valid UTF-8, where \xc3\xa4 is one
    // letter. The model is handed the vector's address, so the vector is declared first and
    // outlives it.
    std::vector<std::string> entries = {"0512 AAAAAA 1994/05/01 M\xfcller \xc3",
                                        "1024 BBBBBB 1994/05/01 B\xc3\xa4r"};
    KeyListModel model(&entries);
    ASSERT_EQ(model.rowCount(), 2);
    QString bad = model.data(model.index(0)).toString();
    EXPECT_TRUE(bad.startsWith("0512 AAAAAA"));
    // Undecodable bytes must turn into replacement characters while the rest of the entry stays
    // readable; one bad user ID may neither blank the row nor cut it short.
    EXPECT_TRUE(bad.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(model.data(model.index(1)).toString(), QString::fromUtf8("1024 BBBBBB 1994/05/01 Bär"));
    // Row 5 lies past the two entries, and the answer must be an invalid variant, not a read
    // beyond the vector.
    EXPECT_FALSE(model.data(model.index(5)).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::EditRole).isValid());
}

// A weak key's entry keeps its text and colour; its tool tip and accessible description name the
// weaknesses, after the reason it cannot receive when it has one too.
TEST(KeyListModel, WeakKeysAreNamedBesideTheirEntries) {
    KeyLists l;
    // The three vectors run in parallel by row: row 0 is weak but can receive, row 1 has no mark,
    // and row 2 has both a reason and weaknesses. An empty string means nothing to report.
    l.listEntries = {"1024 AAAAAA 1994/05/01 A", "2048 BBBBBB 1994/05/01 B", "0512 CCCCCC 1994/05/01 C"};
    l.listCannotReceive = {"", "", "it has expired"};
    l.listWeak = {"rsa=1024", "", "v3,expired"};
    const std::vector<std::string>& entries = l.listEntries;
    KeyListModel model(&l.listEntries, nullptr, &l);
    // The code "rsa=1024" comes out as a full sentence with the prefix "Weak key: " in front and a
    // full stop behind.
    const QString first = "Weak key: RSA key of 1024 bits: under 2048 bits is weak today.";
    EXPECT_EQ(model.data(model.index(0)).toString(), QString::fromStdString(entries[0]));
    EXPECT_EQ(model.data(model.index(0), Qt::ToolTipRole).toString(), first);
    EXPECT_EQ(model.data(model.index(0), Qt::AccessibleDescriptionRole).toString(), first);
    EXPECT_FALSE(model.data(model.index(0), Qt::ForegroundRole).isValid());
    // With both marks empty the variant is invalid rather than an empty string, so a view sees no
    // tip at all for this row.
    EXPECT_FALSE(model.data(model.index(1), Qt::ToolTipRole).isValid());
    // Traced for row 2: the reason "it has expired" fills the first line, and a newline follows.
    // Then "v3,expired" is split at the comma into two phrases, which are joined by "; " behind a
    // single "Weak key: ".
    EXPECT_EQ(
        model.data(model.index(2), Qt::ToolTipRole).toString(),
        "Cannot receive encrypted messages: it has expired.\n"
        "Weak key: a PGP 2.x key (version 3): MD5 fingerprint and self-signature, IDEA; it has expired.");
}

// The marks beside the entries: the text stays as listed; a revoked key is struck out and greyed,
// a key that only cannot receive is greyed in the ordinary font; the tip and accessible
// description say why.
TEST(KeyListModel, RevokedKeysHaveTheirOwnLook) {
    KeyLists l;
    l.listEntries = {"1024 AAAAAA Plain", "1024 BBBBBB Sign only", "1024 CCCCCC Revoked"};
    l.listCannotReceive = {"", "it has no encryption key", "it is revoked"};
    // The notes go by row like the entries, so they are sized to three before row 2 is marked.
    // Rows 0 and 1 keep the default note, which must count as not revoked.
    l.listNotes.resize(3);
    l.listNotes[2].revoked = true;
    KeyListModel model(&l.listEntries, nullptr, &l);
    QListView view;
    view.setModel(&model);
    // The expected grey is the disabled text brush of the default palette, not a fixed colour, so
    // the comparison holds under whatever palette the platform supplies.
    const QBrush grey = QPalette().brush(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(model.data(model.index(2)).toString().toStdString(), "1024 CCCCCC Revoked");
    EXPECT_FALSE(model.data(model.index(0), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::FontRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.data(model.index(1), Qt::ForegroundRole).value<QBrush>(), grey);
    EXPECT_FALSE(model.data(model.index(1), Qt::FontRole).isValid());
    EXPECT_EQ(model.data(model.index(2), Qt::ForegroundRole).value<QBrush>(), grey);
    ASSERT_TRUE(model.data(model.index(2), Qt::FontRole).isValid());
    EXPECT_TRUE(model.data(model.index(2), Qt::FontRole).value<QFont>().strikeOut());
    // The tip and the accessible description must carry the same words, so that a screen reader
    // gets the reason too. For the revoked key the text opens with "revoked: " in place of the
    // "Cannot receive" sentence, although its listCannotReceive entry is filled as well.
    for (int role : {int(Qt::ToolTipRole), int(Qt::AccessibleDescriptionRole)}) {
        EXPECT_EQ(model.data(model.index(1), role).toString().toStdString(),
                  "Cannot receive encrypted messages: it has no encryption key.");
        EXPECT_TRUE(model.data(model.index(2), role).toString().startsWith("revoked: "));
    }
    // As the view draws it: struck out in the view's own font, the size kept.
    const QFont drawn = model.data(model.index(2), Qt::FontRole).value<QFont>().resolve(view.font());
    EXPECT_TRUE(drawn.strikeOut());
    EXPECT_EQ(drawn.pointSizeF(), view.font().pointSizeF());
    EXPECT_EQ(drawn.family(), view.font().family());

    // The user list over the same marks: the revoked key, by its key ID.
    l.comboEntries = {"1024 AAAAAA Plain", "1024 CCCCCC Revoked"};
    // Here the revoked key is row 1, but in listEntries it is row 2, and row 1 there is the
    // sign-only key. Marks looked up by row number would leave this entry without its strike-out,
    // so the match has to go through CCCCCC.
    KeyListModel users(&l.comboEntries, nullptr, &l);
    EXPECT_FALSE(users.data(users.index(0), Qt::FontRole).isValid());
    EXPECT_TRUE(users.data(users.index(1), Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_TRUE(users.data(users.index(1), Qt::ToolTipRole).toString().startsWith("revoked: "));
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
    // Fetched after setModel(), because that call gives the view a new selection model; a pointer
    // taken earlier would not follow this model.
    QItemSelectionModel* sel = view.selectionModel();
    sel->select(model.index(0), QItemSelectionModel::Select);
    sel->select(model.index(2), QItemSelectionModel::Select);
    // NoUpdate moves the current row to 1 without selecting it. Current and selected rows now
    // differ, which shows that ReadListSelection reads them separately.
    sel->setCurrentIndex(model.index(1), QItemSelectionModel::NoUpdate);
    ReadListSelection(*sel, l);
    EXPECT_EQ(l.listSelected, (std::vector<char>{1, 0, 1}));
    EXPECT_EQ(l.listCurrent, 1);
    // The recipients come in list order, each with a space and 0x in front. BBBBBB is current but
    // not selected, so it is left out.
    EXPECT_EQ(DropRecipients(t, l), " 0xAAAAAA 0xCCCCCC");

    // The order matters: the refill changes the entries without the model announcing it, then
    // reset() tells the view and its selection model, which drops both selection and current row.
    // Reading back afterwards gives one zero for each of the three rows and -1 for no current row.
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
    // The callback reads the selection at the moment of the release. It works because the view has
    // already selected the row on the press, so the lists hold the new state when the enabling
    // rule looks at them.
    new MouseReleaseWatcher(&view, [&](Qt::MouseButton b, QPoint) {
        released.push_back(b);
        ReadListSelection(*view.selectionModel(), l);
    });
    QPoint second = view.visualRect(model.index(1)).center();
    // The click goes to the viewport, since that is the widget of an item view which receives the
    // mouse. Running the event loop next lets a report that was queued arrive before the checks.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, second);
    QApplication::processEvents();
    ASSERT_EQ(released, std::vector<Qt::MouseButton>{Qt::LeftButton});
    EXPECT_EQ(l.listSelected, (std::vector<char>{0, 1, 0}));
    EXPECT_EQ(l.listCurrent, 1);

    view.setFocus();
    // The key moves the view from row 1 to row 2, yet the lists still say 1. That gap is the proof
    // that the watcher stayed silent.
    QTest::keyClick(&view, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(view.currentIndex().row(), 2);
    EXPECT_EQ(l.listCurrent, 1);  // not read again: no mouse release

    // The right button is reported as well, and the callback is told which button it was, so
    // telling the two apart is left to the receiver.
    QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, second);
    QApplication::processEvents();
    EXPECT_EQ(released, (std::vector<Qt::MouseButton>{Qt::LeftButton, Qt::RightButton}));
}

// Content shared by several dialog tests: one key with a fingerprint and three user IDs. Its
// signatures are listed with ZZZZZZ before 111111, so the order in which the dialog shows them
// reveals the sorting in BuildKeyDetails.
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

// The dialog's controls by their names: OK, the three labels, the signature list and the line.
std::tuple<QPushButton*, QLabel*, QLabel*, QLabel*, QListView*, QFrame*> ControlsOf(
    const KeyDetailsDialog& d) {
    // findChild gives null for a name that is not there, so callers assert the pointers before
    // using them. Keep this order in step with the callers' structured bindings: the three labels
    // share one type, and a swap would still compile.
    return {d.findChild<QPushButton*>("Command3D1"), d.findChild<QLabel*>("Label1"),
            d.findChild<QLabel*>("Label2"),          d.findChild<QLabel*>("Label3"),
            d.findChild<QListView*>("siglist"),      d.findChild<QFrame*>("Line1")};
}

TEST(KeyDetailsDialog, ControlsAndContent) {
    // The dialog is not shown in this test, so the geometry checked below has to be in place once
    // the constructor returns.
    KeyDetailsDialog d(ThreeUserIds());
    EXPECT_EQ(d.windowTitle(), "Key Details");
    const auto [ok, l1, l2, l3, list, line] = ControlsOf(d);
    ASSERT_TRUE(ok && l1 && l2 && l3 && list && line);
    EXPECT_EQ(ok->text(), "&OK");
    EXPECT_EQ(l1->text(), "Key Fingerprint:");
    EXPECT_EQ(l2->text(), "12 34 56 78 9A BC DE F0  0F ED CB A9 87 65 43 21");
    EXPECT_TRUE(l2->wordWrap());
    EXPECT_TRUE(l2->textInteractionFlags() & Qt::TextSelectableByMouse);  // to copy the fingerprint
    // BuildKeyDetails joins the user IDs with a carriage return, a newline and a tab; the label
    // must show them without the carriage return.
    EXPECT_EQ(l3->text(), "First <f@x>\n\tSecond <s@x>\n\tThird <t@x>");
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "111111 One");
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "ZZZZZZ Zed");

    EXPECT_EQ(ok->geometry(),
              QRect(TwipsToPixelsX(4560), TwipsToPixelsY(120), TwipsToPixelsX(1215), TwipsToPixelsY(495)));
    // The fingerprint starts at its drawn place or, when "Key Fingerprint:" needs more room, after it.
    EXPECT_GE(l2->x(), TwipsToPixelsX(1560) - 1);
    EXPECT_GT(l2->x(), l1->geometry().right());
    EXPECT_EQ(l2->y(), TwipsToPixelsY(120));
    EXPECT_EQ(l2->height(), TwipsToPixelsY(495));
    // In twips, the list ends at 2400 + 1785 = 4185 of the 4380 height and at 240 + 5655 = 5895 of
    // the 6150 width, so it lies inside the dialog at this starting size.
    EXPECT_EQ(d.size(), QSize(TwipsToPixelsX(6150), TwipsToPixelsY(4380)));
    EXPECT_EQ(l3->geometry(),
              QRect(TwipsToPixelsX(240), TwipsToPixelsY(720), TwipsToPixelsX(5655), TwipsToPixelsY(1455)));
    EXPECT_EQ(list->geometry(),
              QRect(TwipsToPixelsX(240), TwipsToPixelsY(2400), TwipsToPixelsX(5655), TwipsToPixelsY(1785)));
    // The line lies between the user IDs, which end at 720 + 1455 = 2175 twips, and the list,
    // which starts at 2400. Its height is 3 pixels and is not converted from twips.
    EXPECT_EQ(line->geometry().top(), TwipsToPixelsY(2280));
    EXPECT_EQ(line->geometry().left(), 0);
    EXPECT_EQ(line->height(), 3);
}

// Both labels show all of their text at every scale and font resolution (this test also runs
// with QT_SCALE_FACTOR=2 and QT_FONT_DPI=144): nothing is clipped, nothing overlaps.
TEST(KeyDetailsDialog, FingerprintAndItsLabelAreWhole) {
    struct Case {
        const char* what;
        const char* fingerprintLine;
    } cases[] = {
        {"GnuPG, 40 digits",
         "          Key fingerprint =  0123 4567 89AB CDEF 0123  4567 89AB CDEF 0123 4567\n"},
        {"PGP 2.x, 16 groups",
         "          Key fingerprint =  12 34 56 78 9A BC DE F0  0F ED CB A9 87 65 43 21\n"},
        {"none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyTables t;
        // The fingerprint line goes between the first and the second user ID, as in a real
        // listing. In the last case it is empty, and the second user ID follows the key line
        // directly.
        ParsePublicListingBytes(std::string("Type bits/keyID   Date       User ID\n"
                                            "pub  1024/AAAAAA 1994/05/01  First <f@x>\n") +
                                    c.fingerprintLine + "                             Second <s@x>\n",
                                t);
        KeyDetailsDialog d(BuildKeyDetails(t, "AAAAAA"));
        d.show();
        QApplication::processEvents();
        const auto [ok, l1, l2, l3, list, line] = ControlsOf(d);
        ASSERT_TRUE(ok && l1 && l2 && l3 && list && line);
        const QFontMetrics m1(l1->font());
        EXPECT_GE(l1->width(), m1.horizontalAdvance(l1->text()));
        EXPECT_GE(l1->height(), m1.height());
        // For a wrapping label the height needed depends on the width it was given, so the check
        // asks for the height at the actual width.
        EXPECT_GE(l2->height(), l2->heightForWidth(l2->width()));
        // Every group of digits shows whole on some line of the label.
        const QFontMetrics m2(l2->font());
        // The rectangle is 10000 high so that height sets no limit. Wrapping breaks between words,
        // so a digit group wider than the label would make the needed width exceed the contents
        // width, which a check of the height alone would miss.
        const QRect needed =
            m2.boundingRect(QRect(0, 0, l2->contentsRect().width(), 10000), Qt::TextWordWrap, l2->text());
        EXPECT_LE(needed.width(), l2->contentsRect().width());
        EXPECT_LE(needed.height(), l2->contentsRect().height());
        for (QWidget* below :
             {static_cast<QWidget*>(l3), static_cast<QWidget*>(line), static_cast<QWidget*>(list)})
            EXPECT_GT(below->y(), l2->geometry().bottom()) << below->objectName().toStdString();
        EXPECT_FALSE(l1->geometry().intersects(l2->geometry()));
        EXPECT_FALSE(l2->geometry().intersects(ok->geometry()));
        EXPECT_FALSE(l1->geometry().intersects(ok->geometry()));
        EXPECT_LE(list->geometry().bottom(), d.height());
        EXPECT_GE(list->height(), TwipsToPixelsY(1785) - 1);
        // Made as small as it goes, the dialog keeps all of it.
        d.resize(10, 10);
        QApplication::processEvents();
        // Checked again because a narrower label may wrap into more lines; the minimum size has to
        // leave room for them as well.
        EXPECT_GE(l2->height(), l2->heightForWidth(l2->width()));
        EXPECT_GT(list->y(), l2->geometry().bottom());
        EXPECT_LE(list->geometry().bottom(), d.height());
    }
}

// A weak key: its weaknesses stand whole under the fingerprint, above the user IDs, which keep their
// height; a key that is not weak shows no such label (this test also runs at other scales).
TEST(KeyDetailsDialog, WeaknessesUnderTheFingerprint) {
    KeyDetailsContent content = ThreeUserIds();
    // The sentences are set by hand, so this test depends on the dialog alone and not on how
    // weaknesses are found.
    content.weaknesses = {"RSA key of 1024 bits: under 2048 bits is weak today",
                          "its only self-signatures use SHA-1"};
    KeyDetailsDialog d(content);
    d.show();
    QApplication::processEvents();
    const auto [ok, l1, l2, l3, list, line] = ControlsOf(d);
    auto* weak = d.findChild<QLabel*>("weakness");
    ASSERT_TRUE(weak && l2 && l3 && list && line);
    EXPECT_TRUE(weak->isVisible());
    EXPECT_EQ(weak->text(),
              QString::fromUtf8("Weak today:\n\u2022 RSA key of 1024 bits: under 2048 bits is weak "
                                "today\n\u2022 its only self-signatures use SHA-1"));
    EXPECT_EQ(weak->accessibleName(), weak->text());
    EXPECT_GT(weak->y(), l2->geometry().bottom());
    EXPECT_GE(weak->height(), weak->heightForWidth(weak->width()));
    EXPECT_GT(l3->y(), weak->geometry().bottom());
    // The weaknesses take their room by moving what is below them down, not by squeezing the user
    // IDs, so this height equals that of a dialog without them.
    EXPECT_EQ(l3->height(), TwipsToPixelsY(1455));
    EXPECT_GT(list->y(), line->y());
    EXPECT_LE(list->geometry().bottom(), d.height());

    KeyDetailsDialog plain(ThreeUserIds());
    // The label exists for a strong key too, but hidden. isHidden() is the right question because
    // this dialog is never shown: isVisible() would be false for each of its children, hidden or
    // not.
    EXPECT_TRUE(plain.findChild<QLabel*>("weakness")->isHidden());
}

TEST(KeyDetailsDialog, EveryControlHasAnAccessibleName) {
    KeyDetailsDialog d(ThreeUserIds());
    // Comparing with an empty vector, instead of testing for emptiness, makes a failure print the
    // controls that lack a name.
    EXPECT_EQ(test::UnnamedControls(&d), std::vector<std::string>{});
    EXPECT_EQ(d.findChild<QListView*>("siglist")->accessibleName(), "Signatures");
}

TEST(KeyDetailsDialog, ResizeRuleWithMinimum) {
    KeyDetailsDialog d(ThreeUserIds());
    d.show();
    auto* l3 = d.findChild<QLabel*>("Label3");
    auto* list = d.findChild<QListView*>("siglist");
    auto* line = d.findChild<QFrame*>("Line1");
    // Both sides are below the minimum, so the resize stops at 6150 by 4380 twips, the size the
    // dialog starts with.
    d.resize(TwipsToPixelsX(3000), TwipsToPixelsY(2000));
    QApplication::processEvents();
    EXPECT_EQ(d.size(), QSize(TwipsToPixelsX(6150), TwipsToPixelsY(4380)));
    EXPECT_EQ(list->width(), TwipsToPixelsX(5655));

    // Of the extra 2000 by 1000 twips, the user IDs and the list take the width and the list alone
    // takes the height. The tolerance of one pixel covers rounding, since the sum is converted
    // here in one step.
    d.resize(TwipsToPixelsX(6150 + 2000), TwipsToPixelsY(4380 + 1000));
    QApplication::processEvents();
    EXPECT_NEAR(l3->width(), TwipsToPixelsX(5655 + 2000), 1);
    EXPECT_NEAR(list->width(), TwipsToPixelsX(5655 + 2000), 1);
    EXPECT_NEAR(list->height(), TwipsToPixelsY(1785 + 1000), 1);
    EXPECT_EQ(l3->height(), TwipsToPixelsY(1455));
    // QRect::right() is left + width - 1, hence the 1 added before comparing with the dialog's
    // width.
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
        // -1 and false are values a working round cannot leave behind, so a callback that never
        // ran fails the checks below.
        int rows = -1;
        bool modal = false;
        // Queued before ShowKeyDetails, because that call does not return until the dialog closes.
        // The timer fires inside the dialog's own event loop, finds it as the active modal widget,
        // and its click on OK lets the call return.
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
    // topLevelWidgets() counts hidden windows too, so the dialogs of both rounds must have been
    // destroyed, not just hidden.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
}  // namespace vurd
