/*
 * Shows the pages of a help book beside a list of topics that narrows as words are typed. A
 * context number, a chosen list item or the help-on-help call leads to showTopic(), which loads
 * the page from disk; a missing page or unknown number leads to showNotice(). Both end in
 * present(), which fits the window to the screen once and brings it to the front. Closing only
 * hides the window, so text, list and size remain for the next call.
 */
#include "dialogs/gui/help_window.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "core/gui/window_return.h"

namespace vurd {

namespace {
// The length is passed along because a string_view need not end in a null character.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

HelpWindow::HelpWindow(const std::string& helpDir) : QWidget(nullptr), book_(helpDir) {
    setObjectName("helpWindow");
    setWindowTitle("Vurd Help");
    ReturnKeyboardOnHide(this);
    // Esc closes the window, wherever the focus is in it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* contents = new QPushButton("&Contents", this);
    contents->setObjectName("helpContents");
    auto* index = new QPushButton("&Index", this);
    index->setObjectName("helpIndex");
    auto* back = new QPushButton("&Back", this);
    back->setObjectName("helpBack");

    search_ = new QLineEdit(this);
    search_->setObjectName("helpSearch");
    search_->setPlaceholderText("Type words to find topics");
    search_->setAccessibleName("Find topics");
    topics_ = new QListWidget(this);
    topics_->setObjectName("helpTopics");
    browser_ = new QTextBrowser(this);
    browser_->setObjectName("helpBrowser");
    // Links inside a page are followed by the browser itself and do not pass through showTopic().
    browser_->setOpenLinks(true);
    topics_->setAccessibleName("Topics");
    browser_->setAccessibleName("Help text");
    // Lets relative names in the pages, such as those of pictures, be found in the help folder.
    browser_->setSearchPaths({QString::fromStdString(helpDir)});

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(index);
    buttons->addWidget(back);
    buttons->addStretch();
    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel("Find topics:", this));
    side->addWidget(search_);
    side->addWidget(topics_, 1);
    auto* body = new QHBoxLayout;
    body->addLayout(side, 0);
    body->addWidget(browser_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(body, 1);

    connect(contents, &QPushButton::clicked, this, [this] { showContext(kHelpContentsContext); });
    connect(index, &QPushButton::clicked, this, &HelpWindow::showIndex);
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    // There is no history yet, and backwardAvailable is sent only when that changes, so the first
    // state is set by hand.
    back->setEnabled(false);
    connect(search_, &QLineEdit::textChanged, this, &HelpWindow::fillList);
    // Enter opens the chosen row, or the first match when none is chosen. With an empty list there
    // is no current item, and openListItem() does nothing.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        if (topics_->currentRow() < 0 && topics_->count() > 0) topics_->setCurrentRow(0);
        openListItem();
    });
    connect(topics_, &QListWidget::itemActivated, this, &HelpWindow::openListItem);
    // What activates an item depends on the platform, often a double click or Enter; this makes a
    // single click enough everywhere.
    connect(topics_, &QListWidget::itemClicked, this, &HelpWindow::openListItem);
    // textChanged has not fired yet, so the list needs this first filling.
    fillList(QString());
}

void HelpWindow::fillList(const QString& query) {
    topics_->clear();
    for (const HelpTopic* topic : book_.search(query.toStdString())) {
        // Giving the list as parent adds the item to it and makes the list its owner; clear()
        // deletes the items again. The file name stored with each item is what openListItem() uses
        // to find the topic.
        auto* item = new QListWidgetItem(Q(topic->title), topics_);
        item->setData(Qt::UserRole, Q(topic->file));
    }
}

void HelpWindow::openListItem() {
    const QListWidgetItem* item = topics_->currentItem();
    if (item == nullptr) return;
    const std::string file = item->data(Qt::UserRole).toString().toStdString();
    for (const HelpTopic& topic : HelpTopics()) {
        if (topic.file == file) showTopic(topic);
    }
}

void HelpWindow::showTopic(const HelpTopic& topic) {
    const QString path = QString::fromStdString(book_.topicPath(topic));
    // Checked on each call, so a page that is missing now can still be shown later once it is in
    // place.
    if (!QFileInfo::exists(path)) {
        // Both texts are escaped because they go into markup. They are filled in by one arg()
        // call, so a "%2" inside the file name is not taken for the second placeholder.
        showNotice(
            QString("<p>The help page <b>%1</b> is missing from %2.</p>")
                .arg(Q(topic.file).toHtmlEscaped(), QString::fromStdString(book_.dir()).toHtmlEscaped()));
        return;
    }
    browser_->setSource(QUrl::fromLocalFile(path));
    present();
}

void HelpWindow::showNotice(const QString& html) {
    browser_->setHtml(html);
    present();
}

int HelpWindow::topicListWidth() const {
    // The widest title whole, with the list's frame, the items' margins and room for a scroll bar.
    const QFontMetrics metrics(topics_->font());
    int widest = 0;
    for (const HelpTopic& topic : HelpTopics())
        widest = std::max(widest, metrics.horizontalAdvance(Q(topic.title)));
    const int scrollBar = topics_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, topics_);
    return widest + 2 * topics_->frameWidth() + scrollBar + 2 * metrics.averageCharWidth();
}

void HelpWindow::fitToScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Leaves fitted_ false, so the next present() tries again.
    if (screen == nullptr) return;
    const QRect room = screen->availableGeometry();
    // The window with its frame stays within nine tenths of the screen: the topic list takes what
    // its titles need (at most half), the text what is left, up to some 70 characters of the font.
    const int roomWidth = room.width() * 9 / 10, roomHeight = room.height() * 9 / 10;
    // With 1920 pixels of free width, roomWidth is 1728 and the list gets at most 864. If the
    // titles need 300 and an average character takes 8, the window asks for 300 + 560 = 860.
    const int listWidth = std::min(topicListWidth(), roomWidth / 2);
    topics_->setMinimumWidth(listWidth);
    search_->setMinimumWidth(0);
    const QFontMetrics metrics(browser_->font());
    const int frameWidth = frameGeometry().width() - width(),
              frameHeight = frameGeometry().height() - height();
    const int wantWidth = listWidth + 70 * metrics.averageCharWidth();
    const int wantHeight = 32 * metrics.lineSpacing();
    // Read after the list has its minimum width, which counts towards this size.
    const QSize least = minimumSizeHint();
    // The layout's minimum wins over the screen limit, so on a very small screen the window may
    // exceed the nine tenths. The max(0, ...) below then keeps its top left corner inside the free
    // area.
    const QSize size(std::max(least.width(), std::min(wantWidth, roomWidth - frameWidth)),
                     std::max(least.height(), std::min(wantHeight, roomHeight - frameHeight)));
    resize(size);
    // Placed in the middle of the screen's free area.
    move(room.x() + std::max(0, (room.width() - size.width() - frameWidth) / 2),
         room.y() + std::max(0, (room.height() - size.height() - frameHeight) / 2));
    // Later showings keep whatever size and place the user has given the window.
    fitted_ = true;
}

void HelpWindow::present() {
    // Done before show(), so the window first appears at its fitted size and place.
    if (!fitted_) fitToScreen();
    show();
    raise();
    activateWindow();
}

void HelpWindow::showContext(int context) {
    const HelpTopic* topic = FindHelpTopic(context);
    if (topic == nullptr) {
        showNotice(QString("<p>The help book has no topic number %1.</p>").arg(context));
        return;
    }
    showTopic(*topic);
}

void HelpWindow::showIndex() {
    showContext(kHelpIndexContext);
}

void HelpWindow::showSearch() {
    search_->clear();
    // clear() sends textChanged only if the field held text. This call also covers a field that
    // was already empty, where it drops an old selection from the list.
    fillList(QString());
    present();
    search_->setFocus(Qt::OtherFocusReason);
}

void HelpWindow::showHelpOnHelp() {
    showTopic(HelpOnHelpTopic());
}

void HelpWindow::quit() {
    close();
}

}  // namespace vurd
