#include "dialogs/gui/help_window.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "core/gui/window_return.h"

namespace vurd {

namespace {
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

HelpWindow::HelpWindow(const std::string& helpDir) : QWidget(nullptr), book_(helpDir) {
    setObjectName("helpWindow");
    setWindowTitle("Vurd Help");
    ReturnKeyboardOnHide(this);
    resize(760, 520);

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
    browser_->setOpenLinks(true);
    topics_->setAccessibleName("Topics");
    browser_->setAccessibleName("Help text");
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
    body->addLayout(side, 1);
    body->addWidget(browser_, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(body, 1);

    connect(contents, &QPushButton::clicked, this, [this] { showContext(kHelpContentsContext); });
    connect(index, &QPushButton::clicked, this, &HelpWindow::showIndex);
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    back->setEnabled(false);
    connect(search_, &QLineEdit::textChanged, this, &HelpWindow::fillList);
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        if (topics_->currentRow() < 0 && topics_->count() > 0) topics_->setCurrentRow(0);
        openListItem();
    });
    connect(topics_, &QListWidget::itemActivated, this, &HelpWindow::openListItem);
    connect(topics_, &QListWidget::itemClicked, this, &HelpWindow::openListItem);
    fillList(QString());
}

void HelpWindow::fillList(const QString& query) {
    topics_->clear();
    for (const HelpTopic* topic : book_.search(query.toStdString())) {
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
    if (!QFileInfo::exists(path)) {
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

void HelpWindow::present() {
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
