// The help window: a topic browser beside a field that filters the topic list by the words typed.
#pragma once

#include <QWidget>
#include <string>

#include "core/gui/help_viewer.h"
#include "dialogs/help_book.h"

class QLineEdit;
class QListWidget;
class QTextBrowser;

namespace vurd {

class HelpWindow : public QWidget, public HelpViewer {
    Q_OBJECT

  public:
    // helpDir holds the topic pages (the "help" folder of the data directory).
    explicit HelpWindow(const std::string& helpDir);

    // Shows the window at the topic of a help context number (10 contents, 2020 index, or any context
    // number of a menu item or control); a number the book lacks shows a short notice instead.
    void showContext(int context) override;
    void showIndex();
    // Shows the window with the search field focused and empty, listing every topic.
    void showSearch() override;
    void showHelpOnHelp() override;
    // Closes the window (the program ends, or the user is done).
    void quit() override;

  private:
    void showTopic(const HelpTopic& topic);
    void showNotice(const QString& html);
    void fillList(const QString& query);
    void openListItem();
    void present();
    // The room the topic list needs to show every title whole.
    int topicListWidth() const;
    // Sizes the window at its first showing to fit the screen it is on.
    void fitToScreen();

    HelpBook book_;
    QLineEdit* search_ = nullptr;
    QListWidget* topics_ = nullptr;
    QTextBrowser* browser_ = nullptr;
    bool fitted_ = false;
};

}  // namespace vurd
