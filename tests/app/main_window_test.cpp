#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>

#include "core/gui/result_panel.h"
#include "core/gui/twips.h"
#include "support/fake_host.h"
#include "support/gui_util.h"
#include "support/temp_dir.h"

namespace vurd {
namespace {

using testing::ReadAll;
using testing::WriteAll;

// The three pub lines become list rows 0 (Alice), 1 (Bob) and 2 (Carol); the sig! line adds no
// row. Carol has no secret key, so she can be a recipient but not the current user.
const char* kPublicListing =
    "Type bits/keyID   Date       User ID\n"
    "pub  1024/AAAAAA 2024/01/02  Alice <alice@example.org>\n"
    "sig!      BBBBBB             Bob <bob@example.org>\n"
    "pub  1024/BBBBBB 2024/01/03  Bob <bob@example.org>\n"
    "pub  1024/CCCCCC 2024/01/04  Carol <carol@example.org>\n";
// Bob stands before Alice here, while the combo box sorts Alice first. That lets a test tell the
// first listed key (Bob, index 1) from the first entry shown (Alice, index 0).
const char* kSecretListing =
    "Type bits/keyID   Date       User ID\n"
    "sec  1024/BBBBBB 2024/01/03  Bob <bob@example.org>\n"
    "sec  1024/AAAAAA 2024/01/02  Alice <alice@example.org>\n";

// Gives each test its own directories, host and context, so nothing stored by one test reaches the
// next. SetUp prepares them but makes no window: a test can still change files or the callback
// before it calls Start.
class MainWindowTest : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, so the window goes before the context, the host and
    // the directories it works with. Keep the window declared after them.
    testing::TempDir pgp, temp, cwd;
    testing::FakeHost host;
    AppContext ctx{host};
    std::unique_ptr<MainWindow> window;
    // Looked at anew on each job; with false the default callback leaves the listing files as the
    // test wrote them.
    bool writeListings = true;

    void SetUp() override {
        host.environment["PGPPATH"] = pgp.path();
        host.environment["TEMP"] = temp.path();
        host.environment["XDG_CONFIG_HOME"] = pgp.file("config");
        // Takes the place of the console run. The listings are written before the callback
        // returns, since the window reads them after the job, and they are written on each job, so
        // a later command finds them whatever became of the earlier files.
        host.onJob = [this](const ConsoleCommand&) {
            if (writeListings) {
                WriteAll(temp.file("vurds.tmp"), kSecretListing);
                WriteAll(temp.file("vurdp.tmp"), kPublicListing);
            }
            return JobOutcome{true, ""};
        };
        // Start-up asks about a missing sound file. Having one in the current directory keeps
        // host.messages empty, which several tests check.
        WriteAll(cwd.file("kennel.wav"), "RIFF");
    }
    // The window gets no data directory, so the sound file has to be found in the current one; the
    // change of directory must therefore come before start. It holds for the whole process, not
    // just for this test.
    void Start() {
        window = std::make_unique<MainWindow>(ctx, "");
        ::chdir(cwd.path().c_str());
        ASSERT_EQ(window->start({}), -1);
    }
    // Triggers the action without opening its menu. The handler runs within the call, a job
    // included, so its effects can be checked on the next line.
    void Click(const char* name) { window->action(name)->trigger(); }
    std::string Status() { return window->statusPanel()->text().toStdString(); }
};

TEST_F(MainWindowTest, MenuTreeIsComplete) {
    Start();
    for (const CommandRow& item : MainWindow::commandRows()) {
        QAction* a = window->action(item.name);
        ASSERT_NE(a, nullptr) << item.name;
        if (item.kind == MenuKind::kSeparator) {
            EXPECT_TRUE(a->isSeparator()) << item.name;
            continue;
        }
        EXPECT_EQ(a->text().toStdString(), item.caption) << item.name;
        EXPECT_EQ(a->shortcut().toString().toStdString(), item.shortcut) << item.name;
        EXPECT_EQ(a->property("helpContext").toInt(), item.helpContext) << item.name;
    }
    QStringList bar;
    for (QAction* a : window->menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, (QStringList{"&File", "&Options"}));  // Keys is only a pop-up
    auto* corner = qobject_cast<QMenuBar*>(window->menuBar()->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->actions().first()->text(), "&Help");
    EXPECT_EQ(window->windowTitle(), "Vurd");
    EXPECT_EQ(window->action("opt_d_more")->text(), "\"&more\"");
}

// Every menu item is one row; a row that names no option, has no action or repeats a name is a
// mistake that the start-up check of a debug build (and this test) finds.
TEST(CommandRows, TheTableIsSoundAndMistakesAreNamed) {
    // The unspoilt table has to be free of problems first; otherwise the lists expected below
    // would hold more than the one mistake made in each case.
    EXPECT_EQ(CommandRowProblems(MainWindow::commandRows()), std::vector<std::string>{});
    // One mistake: spoil makes it in a copy of the table, and problems is the complete list
    // expected, in order.
    struct Case {
        const char* what;
        std::function<void(std::vector<CommandRow>&)> spoil;
        std::vector<std::string> problems;
    };
    // Returns a reference into the given rows, so that spoil changes the copy itself.
    auto find = [](std::vector<CommandRow>& rows, const std::string& name) -> CommandRow& {
        for (CommandRow& r : rows)
            if (r.name == name) return r;
        // A name that is gone from the table ends the test with a failure instead of leaving a
        // case with nothing spoilt.
        throw std::runtime_error(name);
    };
    // One mistake can give two problems: renaming opt_e_armr leaves a row that names no option and
    // also an option that has no row.
    const std::vector<Case> cases = {
        {"misspelt option",
         [&](auto& rows) { find(rows, "opt_e_armr").name = "opt_e_armor"; },
         {"opt_e_armor: names no option", "opt_e_armr: no row"}},
        {"command without action",
         [&](auto& rows) { find(rows, "key_sig").handler = nullptr; },
         {"key_sig: a command without an action"}},
        {"name twice", [&](auto& rows) { find(rows, "key_rem").name = "key_rev"; }, {"key_rev: named twice"}},
        {"nested too deep",
         [&](auto& rows) { find(rows, "file_exit").depth = 2; },
         {"file_exit: nested deeper than its menu"}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that mistakes do not add up from one to the next.
        std::vector<CommandRow> rows = MainWindow::commandRows();
        c.spoil(rows);
        EXPECT_EQ(CommandRowProblems(rows), c.problems) << c.what;
    }
}

TEST_F(MainWindowTest, StartWithoutSettingsShowsStatusAndFillsLists) {
    Start();
    EXPECT_EQ(Status(),
              "Decrypt:Current    Encrypt:Don't Encrypt,Clear signature,Armor:,Text    Source:Clipboard");
    // With the clipboard as source, armor is forced: ticked, but greyed so that it cannot be taken
    // off.
    EXPECT_FALSE(window->action("opt_e_armr")->isEnabled());
    EXPECT_TRUE(window->action("opt_e_armr")->isChecked());
    EXPECT_EQ(window->list()->model()->rowCount(), 3);
    EXPECT_EQ(window->combo()->count(), 2);
    // The text is put together from the listing's columns: "sec  1024/AAAAAA" loses its type and
    // its slash and becomes "1024 AAAAAA".
    EXPECT_EQ(window->combo()->itemText(0).toStdString(), "1024 AAAAAA 2024/01/02 Alice <alice@example.org>");
    // The first listed secret key is current, though it is sorted second.
    EXPECT_EQ(window->combo()->currentIndex(), 1);
    // The keyboard position is on the first entry, yet nothing is selected: a current row does not
    // make a recipient.
    EXPECT_EQ(window->list()->currentIndex().row(), 0);
    EXPECT_TRUE(window->list()->selectionModel()->selectedRows().isEmpty());
    // One job brings both listings; a second one here would mean a second console at each start.
    ASSERT_EQ(host.jobs.size(), 1u);
    EXPECT_NE(ReadAll(temp.file("vurdtemp.bat")).find("echo Initializing key information...\r\n"),
              std::string::npos);
    EXPECT_TRUE(host.messages.empty());
}

// Two things grey the armor mark, the clipboard as source and a clear signature. The clicks lift
// one after the other and then bring the first back.
TEST_F(MainWindowTest, OptionClicksFollowTheRulesAndTheStatusLine) {
    Start();
    Click("opt_s_file");
    EXPECT_FALSE(window->action("opt_e_armr")->isEnabled());  // Clear keeps them greyed
    Click("opt_e_encr");
    // Encrypting does not go with a clear signature, so the choice moves to the embedded one; with
    // the file source already set, nothing holds the armor mark any longer.
    EXPECT_TRUE(window->action("opt_e_s_embed")->isChecked());
    EXPECT_FALSE(window->action("opt_e_s_clear")->isChecked());
    EXPECT_TRUE(window->action("opt_e_armr")->isEnabled());
    EXPECT_EQ(Status(), "Decrypt:Current    Encrypt:Encrypt,Embedded signature,Armor:,Text    Source:File");
    Click("opt_e_armr");
    EXPECT_FALSE(window->action("opt_e_armr")->isChecked());
    // The mark was taken off by hand just before, so this shows that going back to the clipboard
    // ticks it again as well as greying it.
    Click("opt_s_clip");
    EXPECT_TRUE(window->action("opt_e_armr")->isChecked());
    EXPECT_FALSE(window->action("opt_e_armr")->isEnabled());
}

// No part of the status line is lost at the window's first size and font: it wraps inside the
// panel or its font gets smaller, and its text stays as it is.
TEST_F(MainWindowTest, StatusLineIsWholeAtTheFirstSize) {
    Start();
    QLabel* status = window->statusPanel();
    // Measures the text as the label would draw it, wrapped in the room left inside its indents.
    // The rectangle needed grows past the room when the text does not fit, so a greater width or
    // height means that a part would be cut off.
    auto whole = [status] {
        const QRect room = status->contentsRect().adjusted(status->indent(), 0, -status->indent(), 0);
        const QRect need = QFontMetrics(status->font())
                               .boundingRect(room, Qt::TextWordWrap | Qt::AlignVCenter, status->text());
        return need.width() <= room.width() && need.height() <= room.height() && status->wordWrap();
    };
    EXPECT_TRUE(whole()) << Status();
    // The longest lines: every mark that adds a word.
    for (const char* item : {"opt_s_file", "opt_e_encr", "opt_e_s_detac", "opt_d_pause", "opt_d_orig",
                             "opt_e_wipe", "opt_e_scrn"}) {
        // The clicks add up: each item is measured together with the marks set before it, so the
        // line changes step by step and is checked at each.
        Click(item);
        EXPECT_TRUE(whole()) << item << ": " << Status();
    }
    // Sets a floor, so that the line cannot be made to fit by shrinking its font without limit.
    EXPECT_GE(status->font().pointSizeF(), 5.0);
    EXPECT_NE(Status().find("Source:File"), std::string::npos);
}

// A screen reader names every control of the window and of each dialog it opens, and reads the
// status line's text as that panel's name.
TEST_F(MainWindowTest, EveryControlHasAnAccessibleNameAndTheStatusLineItsText) {
    Start();
    window->show();
    EXPECT_EQ(window->combo()->accessibleName(), "Encryptor / Signer / User");
    EXPECT_EQ(window->list()->accessibleName(), "Intended recipient(s)");
    // Changes the status line before its name is read, so a name set once at start-up and not kept
    // up to date would fail below.
    Click("opt_s_file");
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(window->statusPanel());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name).toStdString(), Status());
    EXPECT_NE(Status().find("Source:File"), std::string::npos);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window->list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);

    EXPECT_EQ(test::UnnamedControls(window.get()), std::vector<std::string>{});

    // These three commands open the dialogs, which are then found by object name among the
    // application's top-level widgets.
    Click("key_gen");
    Click("opt_e_line");
    Click("help_about");  // makes both about boxes
    const std::set<std::string> wanted = {"keygen", "armorform", "about_form1", "about_moref"};
    std::set<std::string> dialogs;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const std::string name = top->objectName().toStdString();
        // Other top-level widgets, the main window and menus among them, are passed over here.
        if (!wanted.count(name)) continue;
        dialogs.insert(name);
        EXPECT_EQ(test::UnnamedControls(top), std::vector<std::string>{}) << name;
    }
    // Without this a dialog that was not created would go unnoticed, as the loop would simply have
    // no such widget to check.
    EXPECT_EQ(dialogs, wanted);
}

// Changes options away from their defaults, saves, and starts a second window on the same
// directories.
TEST_F(MainWindowTest, SaveOptionsAndRestoreOnNextStart) {
    Start();
    Click("opt_s_file");
    Click("opt_e_s_none");
    Click("opt_d_orig");
    window->restoreWindowPos({2000, 1600, 6000, 9000});
    Click("opt_save");
    EXPECT_TRUE(host.messages.empty());
    const std::string stored = ReadAll(pgp.file("vurd.ini"));
    EXPECT_NE(stored.find("signature=none"), std::string::npos);
    EXPECT_NE(stored.find("decrypt=original"), std::string::npos);

    // A new context on the same host has to get its settings from what was stored, not from the
    // first window's memory.
    AppContext again(host);
    MainWindow second(again, "");
    ASSERT_EQ(second.start({}), -1);
    EXPECT_TRUE(second.action("opt_e_s_none")->isChecked());
    EXPECT_TRUE(second.action("opt_d_orig")->isChecked());
    // Follows from two restored options together: with the file source and no signature, armor is
    // free. The defaults, clipboard and clear signature, would grey it.
    EXPECT_TRUE(second.action("opt_e_armr")->isEnabled());
    auto pos = ParseWinPos(again.settings.read("WinPos"));
    ASSERT_TRUE(pos.has_value());
}

TEST_F(MainWindowTest, ResizeRuleKeepsMinimumAndPlacesControls) {
    Start();
    window->resize(TwipsToPixelsX(12000), TwipsToPixelsY(8000));
    // Lets the resize reach the window's layout before anything is measured.
    QApplication::processEvents();
    const QWidget* c = window->centralWidget();
    // Turns pixels into twips, 1440 to the inch, and adds the 125 that the rule takes off again.
    // At 96 dpi a central widget of 800 pixels is 12000 twips, so width is 12125; the list then
    // gets 11540 twips, about 769 pixels, and the status panel the full 800. The 2 pixels allowed
    // below cover rounding.
    const int width = qRound(c->width() * 1440.0 / twips_detail::LogicalDpiX()) + 125;
    EXPECT_NEAR(window->list()->width(), TwipsToPixelsX(width - 585), 2);
    EXPECT_NEAR(window->statusPanel()->width(), TwipsToPixelsX(width - 125), 2);
    EXPECT_NEAR(window->statusPanel()->geometry().bottom(), c->height(), TwipsToPixelsY(400));
    // Asks for far less than the minimum; the central widget must stay at 7750 twips, about 517
    // pixels at 96 dpi, less one for rounding.
    window->resize(10, 10);
    QApplication::processEvents();
    EXPECT_GE(c->width(), TwipsToPixelsX(7875 - 125) - 1);
}

// The program builds its window while the start-up job's console runs: the console is started
// before the controls exist, they are made once the job's wait handles events (or, when the job
// never waits, before the window is drawn), and the window then is the one built at once, at the
// stored place, with the same lists, status line and marks.
TEST_F(MainWindowTest, WindowBuiltDuringTheStartupJobIsTheSameWindow) {
    Start();
    Click("opt_e_s_none");
    window->restoreWindowPos({2000, 1600, 6000, 9000});
    Click("opt_save");
    ASSERT_TRUE(host.messages.empty());

    struct Shown {
        QRect geometry;
        std::string status;
        int listRows, comboRows, comboCurrent, listCurrent;
        bool noSignature;
    };
    auto shown = [](const MainWindow& w) {
        return Shown{w.geometry(),
                     w.statusPanel()->text().toStdString(),
                     w.list()->model()->rowCount(),
                     w.combo()->count(),
                     w.combo()->currentIndex(),
                     w.list()->currentIndex().row(),
                     w.action("opt_e_s_none")->isChecked()};
    };
    const auto onJob = host.onJob;
    for (const MainWindow::Build build : {MainWindow::Build::kNow, MainWindow::Build::kDuringStartupJob}) {
        for (const bool jobHandlesEvents : {true, false}) {
            SCOPED_TRACE(
                std::string(build == MainWindow::Build::kNow ? "built at once" : "built during the job") +
                (jobHandlesEvents ? ", the job's wait handles events" : ", no events during the job"));
            AppContext again(host);
            MainWindow w(again, "", build);
            bool builtAtConsoleStart = true, builtAfterEvents = false;
            host.onJob = [&](const ConsoleCommand& c) {
                builtAtConsoleStart = w.list() != nullptr;
                if (jobHandlesEvents) QApplication::processEvents();
                builtAfterEvents = w.list() != nullptr;
                return onJob(c);
            };
            ASSERT_EQ(w.start({}), -1);
            EXPECT_EQ(builtAtConsoleStart, build == MainWindow::Build::kNow);
            EXPECT_EQ(builtAfterEvents, build == MainWindow::Build::kNow || jobHandlesEvents);
            const Shown got = shown(w), want = shown(*window);
            EXPECT_EQ(got.geometry, want.geometry);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.listRows, 3);
            EXPECT_EQ(got.comboRows, 2);
            EXPECT_EQ(got.comboCurrent, 1);
            EXPECT_EQ(got.listCurrent, 0);
            EXPECT_TRUE(got.noSignature);
            EXPECT_TRUE(w.isVisible());
        }
    }
    host.onJob = onJob;
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MainWindowTest, EmptySecretRingDisablesTheKeyCommands) {
    writeListings = false;
    // A heading with no sec line is an empty secret ring. Both files are written before Start, and
    // the callback below writes nothing, so the start-up job leaves them as they are.
    WriteAll(temp.file("vurds.tmp"), "Type bits/keyID   Date       User ID\n");
    WriteAll(temp.file("vurdp.tmp"), kPublicListing);
    host.onJob = [](const ConsoleCommand&) { return JobOutcome{true, ""}; };
    Start();
    for (const char* off :
         {"key_sig", "key_edu", "key_edt", "key_rem", "key_rev", "key_view", "key_remsig", "key_chk"})
        EXPECT_FALSE(window->action(off)->isEnabled()) << off;
    // Generating, adding and extracting a key stay possible without any secret key.
    for (const char* on : {"key_gen", "key_add", "key_ext"})
        EXPECT_TRUE(window->action(on)->isEnabled()) << on;
    EXPECT_EQ(window->combo()->itemText(0), "(No secret keys found)");
}

TEST_F(MainWindowTest, MouseReleaseRunsTheEnablingRule) {
    Start();
    QListView* list = window->list();
    list->show();
    // The click has to land on a real entry, so its position is taken from the view rather than
    // assumed.
    QRect second = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QApplication::processEvents();
    // Row 1 is Bob, the first listed secret key and so the current user; for one's own key key_edu
    // is on and key_edt off.
    EXPECT_TRUE(window->action("key_edu")->isEnabled());  // Bob is also the current user
    EXPECT_FALSE(window->action("key_edt")->isEnabled());
    QRect third = list->visualRect(list->model()->index(2, 0));
    // Ctrl adds Carol to Bob. With two entries selected the commands for a single key go off,
    // while extracting stays on.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, third.center());
    QApplication::processEvents();
    for (const char* off : {"key_sig", "key_rem", "key_rev", "key_view", "key_edu", "key_edt"})
        EXPECT_FALSE(window->action(off)->isEnabled()) << off;
    EXPECT_TRUE(window->action("key_ext")->isEnabled());
    Click("opt_e_reci");
    // Each selected key adds a blank, 0x and its ID, which is why the stored text begins with a
    // blank.
    EXPECT_EQ(ctx.settings.read("DefaultTo"), " 0xBBBBBB 0xCCCCCC");
}

// An entry chosen with the arrow keys is the one the key commands act on, as a clicked one.
TEST_F(MainWindowTest, KeyboardChoiceIsTheCommandsChoice) {
    Start();
    QListView* list = window->list();
    window->show();
    list->setFocus();
    // A key press and the state expected after it. The steps build on each other: row 0 is current
    // at first, Down goes to Bob and then Carol, Shift+Up extends the selection back to Bob, and
    // Home leaves Alice alone.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* selkeyid;
        std::vector<const char*> on, off;
    } steps[] = {
        {Qt::Key_Down, {}, "BBBBBB", {"key_view", "key_sig", "key_edu"}, {"key_edt"}},  // Bob, the user
        {Qt::Key_Down, {}, "CCCCCC", {"key_view", "key_sig", "key_edt"}, {"key_edu"}},
        {Qt::Key_Up, Qt::ShiftModifier, "CCCCCC", {"key_ext"}, {"key_view", "key_sig", "key_edu", "key_edt"}},
        {Qt::Key_Home, {}, "AAAAAA", {"key_view", "key_edt"}, {"key_edu"}},
    };
    for (const Step& s : steps) {
        QTest::keyClick(list, s.key, s.mods);
        // In the Shift+Up step the ID stays at CCCCCC although Bob is selected too; the commands
        // for a single key are off then, so none acts on it.
        EXPECT_EQ(ctx.lists.selkeyid, s.selkeyid) << s.selkeyid;
        for (const char* on : s.on) EXPECT_TRUE(window->action(on)->isEnabled()) << s.selkeyid << " " << on;
        for (const char* off : s.off)
            EXPECT_FALSE(window->action(off)->isEnabled()) << s.selkeyid << " " << off;
    }
}

// The Menu key and Shift+F10 open the Keys pop-up menu at the current entry.
TEST_F(MainWindowTest, MenuKeyAndShiftF10OpenTheKeysMenu) {
    Start();
    QListView* list = window->list();
    window->show();
    list->setFocus();
    // Moves off the first entry, so that a menu opened at the top of the list would not pass for
    // one opened at the current entry.
    QTest::keyClick(list, Qt::Key_Down);
    const QRect entry = list->visualRect(list->currentIndex());
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } cases[] = {{Qt::Key_Menu, {}}, {Qt::Key_F10, Qt::ShiftModifier}};
    for (const Case& c : cases) {
        QTest::keyClick(list, c.key, c.mods);
        QMenu* menu = window->keysMenu();
        ASSERT_TRUE(menu->isVisible()) << c.key;
        // The menu's position is global and the entry's belongs to the viewport, so one is
        // converted before they are compared. A rectangle's bottom is its last row of pixels,
        // hence the extra 1 for a menu that starts just below the entry.
        const QPoint at = list->viewport()->mapFromGlobal(menu->pos());
        EXPECT_GE(at.y(), entry.top()) << c.key;
        EXPECT_LE(at.y(), entry.bottom() + 1) << c.key;
        // An open pop-up would take the next key press, and the second case has to open the menu
        // by itself.
        menu->close();
    }
    QTest::keyClick(list, Qt::Key_F10);  // F10 alone is not the menu key
    EXPECT_FALSE(window->keysMenu()->isVisible());
    // A key the list does not use still reaches the window: F1 opens the list's help topic.
    host.helpRequests.clear();
    QTest::keyClick(list, Qt::Key_F1);
    ASSERT_EQ(host.helpRequests.size(), 1u);
    EXPECT_EQ(host.helpRequests.back(), std::make_pair(1, 300));
}

// The sound file is looked up in the current directory, then in the data directory; only when
// neither holds it does start-up ask for it.
TEST_F(MainWindowTest, SoundFileInTheCurrentOrTheDataDirectory) {
    // The second directory stays empty and stands for a place without the sound file; the
    // fixture's cwd already holds one.
    testing::TempDir data, elsewhere;
    WriteAll(data.file("kennel.wav"), "RIFF");
    struct Case {
        const char* what;
        std::string cwd, dataDir;
        bool asked;
    } cases[] = {
        {"current directory", cwd.path(), elsewhere.path(), false},
        {"data directory", elsewhere.path(), data.path(), false},
        {"neither", elsewhere.path(), elsewhere.path(), true},
        {"no data directory", elsewhere.path(), "", true},
    };
    for (const Case& c : cases) {
        host.messages.clear();
        AppContext context(host);
        MainWindow w(context, c.dataDir);
        // Comes after the window is made but before start, because the search takes place during
        // start.
        ASSERT_EQ(::chdir(c.cwd.c_str()), 0);
        ASSERT_EQ(w.start({}), -1);
        int asked = 0;
        // Counts the messages that begin with the question; rfind with position 0 tests the start
        // of the text alone, so what follows it does not matter.
        for (const auto& m : host.messages) asked += m.text.rfind("Aren't the dogs cute enough?", 0) == 0;
        EXPECT_EQ(asked, c.asked ? 1 : 0) << c.what;
    }
}

TEST_F(MainWindowTest, ClosingStoresTheUserChoiceAndCleansUp) {
    Start();
    // A leftover working file with readable text; closing the window must remove it.
    WriteAll(temp.file("vurd1.tmp"), "plaintext");
    // Start-up chose index 1, so the stored ID can come from this change alone.
    window->combo()->setCurrentIndex(0);  // Alice
    window->close();
    EXPECT_EQ(ctx.settings.read("user"), "AAAAAA");
    EXPECT_FALSE(testing::Exists(temp.file("vurd1.tmp")));
    ASSERT_FALSE(host.helpRequests.empty());
    EXPECT_EQ(host.helpRequests.back(), std::make_pair(2, 0));
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

// The result of a job from the window: a panel above the status line, read by a screen reader as
// its name, hidden while the next job runs, dismissed by its button or Esc; a key that cannot
// receive keeps its entry text and is marked beside it.
TEST_F(MainWindowTest, JobResultIsShownUntilTheNextJobOrDismissed) {
    Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QWidget* panel = window->resultPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isHidden());
    const QRect fullList = window->list()->geometry();

    std::string outcome;
    bool hiddenDuringJob = false;
    host.onJob = [&](const ConsoleCommand&) {
        hiddenDuringJob = panel->isHidden();
        WriteAll(temp.file("vurds.tmp"), kSecretListing);
        WriteAll(temp.file("vurdp.tmp"), kPublicListing);
        WriteAll(temp.file("vurdjob.tmp"), outcome);
        return JobOutcome{true, ""};
    };
    outcome =
        "vurd-batch outcome\nrun 3 pgp -kc\nrun 7 pgp -kvvc\nreport noencrypt 0x11CCCCCC expired\nfinished\n";
    Click("key_chk");
    ASSERT_FALSE(panel->isHidden());
    EXPECT_EQ(window->resultPanel()->text().toStdString(), "Check all keys: done.");
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(window->resultPanel()->textView());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(QAccessible::Name), window->resultPanel()->text());
    EXPECT_EQ(test::UnnamedControls(window.get()), std::vector<std::string>{});
    EXPECT_LT(window->list()->geometry().bottom(), panel->geometry().top());
    EXPECT_LT(panel->geometry().bottom(), window->statusPanel()->geometry().top());
    ASSERT_EQ(host.notifications.size(), 1u);
    EXPECT_EQ(host.notifications[0].first, "Check all keys: done.");

    QAbstractItemModel* model = window->list()->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->data(model->index(2, 0)).toString().toStdString(),
              "1024 CCCCCC 2024/01/04 Carol <carol@example.org>");
    EXPECT_EQ(model->data(model->index(2, 0), Qt::ToolTipRole).toString().toStdString(),
              "Cannot receive encrypted messages: it has expired.");
    EXPECT_TRUE(model->data(model->index(2, 0), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::ToolTipRole).isValid());

    // The next job: the old result is gone while it runs, the new one names the failure.
    outcome = "vurd-batch outcome\nrun 3 pgp -kc\nfailed 3 exit 1 pgp -kc\nfinished\n";
    Click("key_chk");
    EXPECT_TRUE(hiddenDuringJob);
    EXPECT_EQ(window->resultPanel()->text().toStdString(),
              "Check all keys: failed.\nFailed: pgp -kc (exit status 1).");
    QToolButton* close = window->findChild<QToolButton*>("resultClose");
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(window->list()->geometry(), fullList);

    Click("key_chk");
    ASSERT_FALSE(panel->isHidden());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(panel->isHidden());
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

// A signature whose signer's key is not in the ring: the result offers to look that key up, and the
// offer runs Look Up for exactly that key ID.
TEST_F(MainWindowTest, ResultOffersToLookUpAnUnknownSigner) {
    Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    std::string outcome;
    std::vector<std::string> batches;
    host.onJob = [&](const ConsoleCommand&) {
        batches.push_back(testing::ReadAll(temp.file("vurdtemp.bat")));
        WriteAll(temp.file("vurds.tmp"), kSecretListing);
        WriteAll(temp.file("vurdp.tmp"), kPublicListing);
        WriteAll(temp.file("vurdjob.tmp"), outcome);
        return JobOutcome{true, ""};
    };
    QPushButton* offer = window->resultLookUp();
    ASSERT_NE(offer, nullptr);

    outcome = "vurd-batch outcome\nrun 3 pgp -kc\nfinished\n";
    Click("key_chk");
    ASSERT_FALSE(window->resultPanel()->isHidden());
    EXPECT_TRUE(offer->isHidden());

    outcome = "vurd-batch outcome\nrun 3 pgp -kc\nreport signature nokey 0x1234ABCD 2026-12-25\nfinished\n";
    Click("key_chk");
    ASSERT_FALSE(offer->isHidden());
    EXPECT_EQ(offer->text().toStdString(), "&Look Up 0x1234ABCD");
    EXPECT_EQ(test::UnnamedControls(window.get()), std::vector<std::string>{});

    outcome =
        "vurd-batch outcome\nrun 3 pgp -kf\nreport keyfound 0x1234ABCD Carl <carl@example.org>\nfinished\n";
    batches.clear();
    offer->click();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_NE(batches[0].find("-kf 0x1234ABCD "), std::string::npos) << batches[0];
    EXPECT_TRUE(offer->isHidden());  // the new result has no unknown signer
    EXPECT_NE(window->resultPanel()->text().toStdString().find("Carl <carl@example.org>"), std::string::npos);
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

// A long result is never cut: the panel grows with its text until three rows of the recipient
// list are left, then its text scrolls (wheel and keyboard); every line can be brought into view,
// none runs out of the panel sideways, the offers beside it stay whole, and a screen reader reads
// the whole text.
class ResultPanelTest : public MainWindowTest {
  protected:
    // Runs Check all keys with an outcome that makes a result of `wrote` "Wrote ..." lines (and a
    // signature by an unknown key, for the Look Up offer, when `unknownSigner`).
    std::string RunJobWithResult(int wrote, bool unknownSigner, const std::string& longName = "") {
        std::string outcome = "vurd-batch outcome\nrun 3 pgp -kc\n";
        if (unknownSigner) outcome += "report signature nokey 0x1234ABCD 2026-12-25\n";
        for (int i = 0; i < wrote; ++i)
            outcome += "report wrote /home/user/letters/letter-" + std::to_string(i) + ".txt\n";
        if (!longName.empty()) outcome += "report wrote " + longName + "\n";
        outcome += "finished\n";
        host.onJob = [this, outcome](const ConsoleCommand&) {
            WriteAll(temp.file("vurds.tmp"), kSecretListing);
            WriteAll(temp.file("vurdp.tmp"), kPublicListing);
            WriteAll(temp.file("vurdjob.tmp"), outcome);
            return JobOutcome{true, ""};
        };
        Click("key_chk");
        return ctx.jobResult ? ctx.jobResult->text() : std::string();
    }
};

// How far the text view can show its text: the document's height against the viewport and how
// far it scrolls, and the widest line against the viewport's width.
void ExpectEveryLineReachable(QTextEdit* view) {
    QTextDocument* doc = view->document();
    const int viewport = view->viewport()->height();
    const int reach = viewport + view->verticalScrollBar()->maximum();
    EXPECT_LE(std::ceil(doc->size().height()) - doc->documentMargin(), reach);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF rect = doc->documentLayout()->blockBoundingRect(b).translated(0, 0);
            EXPECT_LE(rect.top() + line.y() + line.height(), reach + 1) << b.text().toStdString();
            EXPECT_LE(line.x() + line.naturalTextWidth(), view->viewport()->width() + 1)
                << b.text().toStdString();
        }
    }
}

void ExpectInside(QWidget* inner, QWidget* outer) {
    const QRect r(inner->mapTo(outer, QPoint(0, 0)), inner->size());
    EXPECT_TRUE(outer->rect().contains(r)) << inner->objectName().toStdString();
}

TEST_F(ResultPanelTest, LongResultsGrowThenScrollAndStayWhole) {
    struct Case {
        const char* what;
        int wrote;
        bool unknownSigner;
        bool secondOffer;
        bool smallestWindow;
        std::string longName;
    };
    const std::string longName = "/home/user/" + std::string(300, 'x') + ".txt";
    const std::vector<Case> cases = {
        {"six lines", 5, false, false, false, ""},
        {"six lines beside Look Up", 4, true, false, false, ""},
        {"nine lines beside two offers", 7, true, true, false, ""},
        {"thirty lines", 29, false, false, false, ""},
        {"thirty lines, smallest window", 29, true, true, true, ""},
        {"a name longer than a line", 5, true, false, false, longName},
    };
    Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QSize firstSize = window->size();
    QPushButton* second = new QPushButton("Key &Details", window->resultPanel());
    second->setObjectName("secondOffer");
    second->setAccessibleName("Key Details");
    window->resultPanel()->addOffer(second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        second->setVisible(c.secondOffer);
        window->resize(c.smallestWindow ? QSize(10, 10) : firstSize);
        QApplication::processEvents();
        const std::string text = RunJobWithResult(c.wrote, c.unknownSigner, c.longName);
        ResultPanel* panel = window->resultPanel();
        ASSERT_FALSE(panel->isHidden());
        QTextEdit* view = panel->textView();
        EXPECT_EQ(panel->text().toStdString(), text);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Name).toStdString(), text);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Description).toStdString(),
                  "Result of the last job");

        QListView* list = window->list();
        const int row = list->sizeHintForRow(0);
        EXPECT_GE(list->viewport()->height(), 3 * row);
        EXPECT_LT(list->geometry().bottom(), panel->geometry().top());
        EXPECT_LT(panel->geometry().bottom(), window->statusPanel()->geometry().top());
        for (QWidget* w : std::vector<QWidget*>{view, panel->closeButton(), window->resultLookUp(), second})
            if (!w->isHidden()) ExpectInside(w, panel);
        ExpectEveryLineReachable(view);

        QScrollBar* bar = view->verticalScrollBar();
        if (bar->maximum() == 0) continue;  // the whole text is in view
        // Scrolling only where the list has no more rows to give.
        EXPECT_LT(list->viewport()->height(), 4 * row + 2 * list->frameWidth());
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->value(), 0);  // a new result shows its first line
        QWheelEvent wheel(QPointF(5, 5), view->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        EXPECT_GT(bar->value(), 0);
        // The keys follow the caret: the first and last lines come into view (the blank margin
        // around the text may stay out of it).
        const int margin = static_cast<int>(std::ceil(view->document()->documentMargin()));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        EXPECT_GE(bar->value(), bar->maximum() - margin);
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_LE(bar->value(), margin);
        QTest::keyClick(view, Qt::Key_PageDown);
        EXPECT_GT(bar->value(), 0);
    }
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

// The result is reached with Tab from the lists, so that its keys can scroll it.
TEST_F(ResultPanelTest, TabReachesTheResult) {
    Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    test::Activate(window.get());
    RunJobWithResult(29, true);
    QTextEdit* view = window->resultPanel()->textView();
    window->list()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 6 && QApplication::focusWidget() != view; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view);
    QTest::keyClick(view, Qt::Key_PageDown);
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
}

// A revoked key, as the start-up listing reports it, is struck out in both lists, its text kept;
// a key that only cannot receive is greyed in the ordinary font.
TEST_F(MainWindowTest, RevokedKeysAreStruckOutInBothLists) {
    host.onJob = [this](const ConsoleCommand&) {
        WriteAll(temp.file("vurds.tmp"), kSecretListing);
        WriteAll(temp.file("vurdp.tmp"), kPublicListing);
        WriteAll(temp.file("vurdjob.tmp"),
                 "vurd-batch outcome\nrun 3 pgp -kvc\nreport noencrypt 0x00AAAAAA revoked\n"
                 "report noencrypt 0x00CCCCCC no-encryption-key\nfinished\n");
        return JobOutcome{true, ""};
    };
    Start();
    QAbstractItemModel* list = window->list()->model();
    QAbstractItemModel* users = window->combo()->model();
    EXPECT_EQ(list->data(list->index(0, 0)).toString().toStdString(),
              "1024 AAAAAA 2024/01/02 Alice <alice@example.org>");
    EXPECT_TRUE(list->data(list->index(0, 0), Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_TRUE(list->data(list->index(0, 0), Qt::ToolTipRole).toString().startsWith("revoked: "));
    EXPECT_FALSE(list->data(list->index(1, 0), Qt::FontRole).isValid());
    EXPECT_FALSE(list->data(list->index(2, 0), Qt::FontRole).isValid());
    EXPECT_TRUE(list->data(list->index(2, 0), Qt::ForegroundRole).isValid());
    for (int row = 0; row < users->rowCount(); ++row) {
        const bool alice = users->data(users->index(row, 0)).toString().contains("AAAAAA");
        EXPECT_EQ(users->data(users->index(row, 0), Qt::FontRole).isValid(), alice) << row;
        window->combo()->setCurrentIndex(row);
        EXPECT_EQ(window->combo()->font().strikeOut(), alice) << "shown as current, row " << row;
        EXPECT_EQ(window->combo()->toolTip().startsWith("revoked: "), alice) << row;
        EXPECT_FALSE(window->combo()->view()->font().strikeOut()) << "the drop-down list keeps its own";
    }
}

}  // namespace
}  // namespace vurd

namespace vurd {
namespace {

// Move to a New Key follows the choice in Combo1: enabled for an own key the listing reported weak
// (its entry keeps its text and names the weakness in its tool tip), disabled for another. Run, it
// writes pgp -km for that key; afterwards the new key is stored as `user` and is Combo1's choice, and
// the result names the new key and what became of each step.
TEST_F(MainWindowTest, MoveToANewKeyForAWeakOwnKey) {
    const char* withNewKey =
        "Type bits/keyID   Date       User ID\n"
        "sec  1024/BBBBBB 2024/01/03  Bob <bob@example.org>\n"
        "sec  1024/AAAAAA 2024/01/02  Alice <alice@example.org>\n"
        "sec  3072/DDDDDD 2027/01/03  Alice <alice@example.org>\n";
    std::string outcome, secretListing = kSecretListing, batch;
    host.onJob = [&](const ConsoleCommand&) {
        batch = ReadAll(temp.file("vurdtemp.bat"));
        WriteAll(temp.file("vurds.tmp"), secretListing);
        WriteAll(temp.file("vurdp.tmp"), kPublicListing);
        WriteAll(temp.file("vurdjob.tmp"), outcome);
        return JobOutcome{true, ""};
    };
    Start();
    QAction* move = window->action("key_move");
    ASSERT_NE(move, nullptr);
    EXPECT_FALSE(move->isEnabled());
    outcome =
        "vurd-batch outcome\nrun 3 pgp -kc\nrun 7 pgp -kvvc\nreport weak 0x11AAAAAA rsa=1024\nfinished\n";
    Click("key_chk");
    QComboBox* combo = window->combo();
    ASSERT_EQ(combo->currentText().toStdString(), "1024 BBBBBB 2024/01/03 Bob <bob@example.org>");
    EXPECT_FALSE(move->isEnabled());
    const QModelIndex alice = combo->model()->index(0, 0);
    EXPECT_EQ(alice.data().toString().toStdString(), "1024 AAAAAA 2024/01/02 Alice <alice@example.org>");
    EXPECT_EQ(alice.data(Qt::ToolTipRole).toString().toStdString(),
              "Weak key: RSA key of 1024 bits: under 2048 bits is weak today.");
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    EXPECT_TRUE(move->isEnabled());
    EXPECT_EQ(combo->toolTip().toStdString(),
              "Weak key: RSA key of 1024 bits: under 2048 bits is weak today.");

    secretListing = withNewKey;
    outcome =
        "vurd-batch outcome\nrun 3 pgp -km 0xAAAAAA\nreport newkey 0x33DDDDDD "
        "00112233445566778899AABBCCDDEEFF00112233 Alice <alice@example.org>\n"
        "report migration newkey done\nrun 7 pgp -kvvc\nfinished\n";
    Click("key_move");
    EXPECT_NE(batch.find("-km 0xAAAAAA\r\n"), std::string::npos) << batch;
    EXPECT_EQ(ctx.settings.read("user"), "DDDDDD");
    EXPECT_EQ(combo->currentText().toStdString(), "3072 DDDDDD 2027/01/03 Alice <alice@example.org>");
    EXPECT_FALSE(move->isEnabled());
    EXPECT_EQ(combo->toolTip().toStdString(), "");
    const std::string result = window->resultPanel()->text().toStdString();
    EXPECT_EQ(result.rfind("Move to a new key: done.\nNew key: key DDDDDD \"Alice <alice@example.org>\"", 0),
              0u)
        << result;
    EXPECT_NE(result.find("It is now your user key"), std::string::npos) << result;
}

// A good signature by a key that nobody the user trusts has certified: the result offers that key's
// details, which show its fingerprint; a fully valid signer gets no offer.
TEST_F(MainWindowTest, ResultOffersTheDetailsOfAnUncertifiedSigner) {
    Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    std::string outcome;
    host.onJob = [&](const ConsoleCommand&) {
        WriteAll(temp.file("vurds.tmp"), kSecretListing);
        WriteAll(temp.file("vurdp.tmp"),
                 std::string(kPublicListing) +
                     "          Key fingerprint =  0123 4567 89AB CDEF 0123  4567 89AB CDEF "
                     "01CC CCCC\n");
        WriteAll(temp.file("vurdjob.tmp"), outcome);
        return JobOutcome{true, ""};
    };
    QPushButton* offer = window->resultDetails();
    ASSERT_NE(offer, nullptr);
    const std::string fpr = "0123456789ABCDEF0123456789ABCDEF01CCCCCC";
    const std::string good =
        "vurd-batch outcome\nrun 3 pgp -kc\nreport signature good 0x01CCCCCC 2026-12-25 Carol\n";

    outcome = good + "report signer 0x01CCCCCC full " + fpr + "\nfinished\n";
    Click("key_chk");
    ASSERT_FALSE(window->resultPanel()->isHidden());
    EXPECT_TRUE(offer->isHidden());

    outcome = good + "report signer 0x01CCCCCC none " + fpr + "\nfinished\n";
    Click("key_chk");
    ASSERT_FALSE(offer->isHidden());
    EXPECT_EQ(offer->text().toStdString(), "Key &Details CCCCCC");
    EXPECT_NE(window->resultPanel()->text().toStdString().find("nobody you trust has certified this key"),
              std::string::npos);
    EXPECT_EQ(test::UnnamedControls(window.get()), std::vector<std::string>{});

    // A window test before this one may have ended the application's loop, after which every modal
    // loop returns at once: one run of the application's own loop clears that.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    std::string shown;
    QTimer::singleShot(0, [&shown] {
        for (QWidget* dialog : QApplication::topLevelWidgets()) {
            if (dialog->objectName() != "keydetails" || !dialog->isVisible()) continue;
            if (auto* label = dialog->findChild<QLabel*>("Label2")) shown = label->text().toStdString();
            dialog->close();
        }
    });
    offer->click();
    EXPECT_NE(shown.find("0123 4567 89AB CDEF 0123  4567 89AB CDEF 01CC CCCC"), std::string::npos) << shown;

    // A signer not in the lists (the offer has nothing to show) gets no offer.
    outcome =
        "vurd-batch outcome\nrun 3 pgp -kc\nreport signature good 0x01DDDDDD 2026-12-25 Dan\n"
        "report signer 0x01DDDDDD none " +
        fpr + "\nfinished\n";
    Click("key_chk");
    EXPECT_TRUE(offer->isHidden());
}

// Look Up from the result of a clipboard text whose signer was unknown: once the key is added, the
// same text is checked again and the result shows the new verdict.
TEST_F(MainWindowTest, LookUpFromAResultChecksTheMessageAgain) {
    Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    std::vector<std::string> outcomes, batches;
    host.onJob = [&](const ConsoleCommand&) {
        batches.push_back(testing::ReadAll(temp.file("vurdtemp.bat")));
        WriteAll(temp.file("vurds.tmp"), kSecretListing);
        WriteAll(temp.file("vurdp.tmp"), kPublicListing);
        WriteAll(temp.file("vurd2.tmp"), "Pay Jo.\n\n");
        WriteAll(temp.file("vurdjob.tmp"),
                 batches.size() <= outcomes.size() ? outcomes[batches.size() - 1] : "");
        return JobOutcome{true, ""};
    };
    Click("opt_s_clip");
    const std::string signedText = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nPay Jo.\n";
    host.clipboard = signedText;
    batches.clear();
    const std::string fpr = "0123456789ABCDEF0123456789ABCDEF01CCCCCC";
    outcomes = {"vurd-batch outcome\nrun 3 pgp\nreport signature nokey 0x01CCCCCC 2026-12-25\nfinished\n",
                "vurd-batch outcome\nrun 3 pgp -kf\nreport keyfound 0x01CCCCCC " + fpr +
                    " Carl\nreport keychanged 0x01CCCCCC new Carl\nfinished\n",
                "vurd-batch outcome\nrun 3 pgp\nreport signature good 0x01CCCCCC 2026-12-25 Carl\n"
                "report signer 0x01CCCCCC none " +
                    fpr + "\nfinished\n"};
    Click("file_decrypt");
    EXPECT_EQ(host.clipboard, signedText);
    QPushButton* offer = window->resultLookUp();
    ASSERT_FALSE(offer->isHidden());
    offer->click();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_NE(batches[1].find("-kf 0x01CCCCCC "), std::string::npos) << batches[1];
    EXPECT_NE(batches[2].find("vurd1.tmp -o "), std::string::npos) << batches[2];
    EXPECT_EQ(host.clipboard, "Pay Jo.\n");
    const std::string text = window->resultPanel()->text().toStdString();
    EXPECT_EQ(text.rfind("Decrypt: done.\nFound: key CCCCCC \"Carl\"", 0), 0u) << text;
    EXPECT_NE(
        text.find("Good signature from \"Carl\", key CCCCCC, made 2026-12-25 \u2014 but nobody you trust"),
        std::string::npos)
        << text;
    EXPECT_TRUE(offer->isHidden());
}

}  // namespace
}  // namespace vurd
