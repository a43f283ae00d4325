/*
 * Tests the help window on the real help pages in the data directory. A request by context number,
 * index or help-on-help loads a page into the browser, and the tests identify it by the file name
 * of the browser's source. The search field filters the topic list, and Enter opens its first
 * entry. Other tests cover the notice shown when there is no page, the size of the window on the
 * screen, accessible names and closing with Esc. The data directory lookup, on which all of this
 * depends, is tested first.
 */
#include "dialogs/gui/help_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <string>

#include "core/gui/data_dir.h"
#include "support/gui_util.h"

namespace vurd {
namespace {

using test::Child;

std::string HelpDir() {
    return FindDataDir() + "/help";
}

// Reduces the source address to its last part, so the comparison does not depend on where the data
// directory lies.
QString ShownFile(QTextBrowser* browser) {
    return QFileInfo(browser->source().toLocalFile()).fileName();
}

TEST(DataDir, FindsTheHelpBookPictureAndSound) {
    const QString dir = QString::fromStdString(FindDataDir());
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(QFileInfo(dir + "/help/index.html").isFile());
    for (const char* file : {"dogs.png", "kennel.wav"}) {
        const QString path = QString::fromStdString(DataFilePath(file));
        EXPECT_TRUE(QFileInfo(path).isFile()) << file;
        EXPECT_TRUE(path.startsWith(dir)) << file;
    }
    // A file that is not found gives an empty path, so callers can test for it without touching
    // the disk.
    EXPECT_EQ(DataFilePath("no-such-file.wav"), "");
}

TEST(HelpWindow, OpensAtTheTopicOfEveryContextNumber) {
    HelpWindow window(HelpDir());
    auto* browser = Child<QTextBrowser>(&window, "helpBrowser");
    for (const HelpTopic& topic : HelpTopics()) {
        // Such topics cannot be reached by number, only through links, the list or their own
        // command.
        if (topic.context == kNoHelpContext) continue;
        window.showContext(topic.context);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(ShownFile(browser).toStdString(), topic.file) << topic.context;
        EXPECT_EQ(browser->documentTitle().toStdString(), topic.title) << topic.context;
        // A page that failed to load would leave only a short notice, or nothing, in the browser.
        EXPECT_GT(browser->toPlainText().size(), 200) << topic.context;
    }
}

TEST(HelpWindow, EveryControlHasAnAccessibleName) {
    HelpWindow window(HelpDir());
    // Comparing with an empty list instead of checking a count makes a failure print the names of
    // the offending controls.
    EXPECT_EQ(test::UnnamedControls(&window), std::vector<std::string>{});
}

TEST(HelpWindow, TheHelpCommandsShowTheirTopics) {
    HelpWindow window(HelpDir());
    auto* browser = Child<QTextBrowser>(&window, "helpBrowser");
    window.showIndex();
    EXPECT_EQ(ShownFile(browser), "index.html");
    window.showHelpOnHelp();
    EXPECT_EQ(ShownFile(browser), "how_to_use_help.html");
    window.showContext(kHelpContentsContext);
    EXPECT_EQ(ShownFile(browser), "contents.html");
    window.quit();
    EXPECT_FALSE(window.isVisible());
}

TEST(HelpWindow, AnUnknownNumberOrAMissingBookShowsANotice) {
    HelpWindow window(HelpDir());
    auto* browser = Child<QTextBrowser>(&window, "helpBrowser");
    // No topic has this number. The window still opens, and its notice repeats the number that was
    // asked for.
    window.showContext(4711);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(browser->toPlainText().contains("4711"));

    HelpWindow lost("/nonexistent/help");
    // Here the number is known but the book is not there, so the notice names the page file that
    // could not be shown.
    lost.showContext(310);
    EXPECT_TRUE(lost.isVisible());
    EXPECT_TRUE(Child<QTextBrowser>(&lost, "helpBrowser")->toPlainText().contains("generate_key.html"));
}

TEST(HelpWindow, SearchFiltersTheTopicsAndEnterOpensTheFirst) {
    HelpWindow window(HelpDir());
    auto* browser = Child<QTextBrowser>(&window, "helpBrowser");
    auto* search = Child<QLineEdit>(&window, "helpSearch");
    auto* topics = Child<QListWidget>(&window, "helpTopics");
    window.showSearch();
    test::Activate(&window);
    EXPECT_EQ(QApplication::focusWidget(), search);
    // With the search field empty the list holds every topic, which is the starting point for the
    // filter below.
    EXPECT_EQ(topics->count(), static_cast<int>(HelpTopics().size()));

    QTest::keyClicks(search, "armor lines");
    ASSERT_GT(topics->count(), 0);
    // Fewer entries than before prove that typing alone filters the list, without Enter.
    EXPECT_LT(topics->count(), static_cast<int>(HelpTopics().size()));
    EXPECT_EQ(topics->item(0)->text(), "Armor Lines");
    // Enter is pressed in the search field with nothing selected by the test, so it has to open
    // the first entry.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(ShownFile(browser), "armor_lines.html");

    window.showSearch();
    EXPECT_TRUE(search->text().isEmpty()) << "a new search starts empty";
}

// Run also on a 1280 by 1024 screen at twice the scale and at 144 dots per inch (see CMakeLists.txt).
TEST(HelpWindow, FitsTheScreenAndShowsEveryTopicNameWhole) {
    HelpWindow window(HelpDir());
    auto* topics = Child<QListWidget>(&window, "helpTopics");
    window.showContext(kHelpContentsContext);
    // The frame's size and position are settled only once the window is on the screen, so the
    // geometry is read after this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->availableGeometry();
    // Uses the frame, not just the contents, and the available area, so neither the title bar nor
    // a desktop panel may push the window out of bounds.
    EXPECT_TRUE(screen.contains(window.frameGeometry()))
        << "window " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " at "
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " on a screen of "
        << screen.width() << "x" << screen.height();
    ASSERT_EQ(topics->count(), static_cast<int>(HelpTopics().size()));
    const QFontMetrics metrics(topics->font());
    for (int i = 0; i < topics->count(); ++i) {
        const QListWidgetItem* item = topics->item(i);
        const int need = metrics.horizontalAdvance(item->text());
        // Takes off the width of a scroll bar in every case, so a name still fits when the list
        // grows long enough to need one.
        EXPECT_LE(need, topics->viewport()->width() - topics->verticalScrollBar()->sizeHint().width())
            << item->text().toStdString() << " is cut";
    }
    auto* browser = Child<QTextBrowser>(&window, "helpBrowser");
    EXPECT_GE(browser->width(), topics->width()) << "the text keeps the larger part";
}

TEST(HelpWindow, EscClosesItWhereverTheFocusIs) {
    HelpWindow window(HelpDir());
    for (const char* name : {"helpSearch", "helpTopics", "helpBrowser", "helpContents"}) {
        SCOPED_TRACE(name);
        // Opens the window again in each round, because Esc has hidden it in the round before.
        window.showContext(kHelpContentsContext);
        test::Activate(&window);
        QWidget* w = Child<QWidget>(&window, name);
        w->setFocus(Qt::OtherFocusReason);
        // The key goes to the control itself, since a line edit, a list or a browser could each
        // swallow Esc before the window sees it.
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible());
    }
}

}  // namespace
}  // namespace vurd
