// The main window "Vurd": the two key lists, the status panel and the menus. It shows the
// application context and forwards every command to the operations; after each command it
// redraws from the context.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/settings.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;

namespace vurd {

class AboutBoxes;
class ArmorLinesDialog;
class KeyGenDialog;
class KeyListModel;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(AppContext& ctx, std::string dataDir);
    ~MainWindow() override;

    // The load sequence. Returns the exit status when the program should end at once (a
    // command-line start, or a start that cannot go on), or -1 to run normally.
    int start(const std::vector<std::string>& args);

    QAction* action(const std::string& name) const;
    QMenu* keysMenu() const { return keysMenu_; }
    QComboBox* combo() const { return combo_; }
    QListView* list() const { return list_; }
    QLabel* statusPanel() const { return status_; }

    // The window's outer place and size in twips, as stored under WinPos.
    WindowRect windowPosTwips() const;
    void restoreWindowPos(const WindowRect& r);

    void UpdateStatusLine();
    // Redraws marks, enabled states and, after a key refresh, both lists from the context.
    void syncFromContext();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void buildMenus();
    void buildControls();
    void placeControls();
    void onAction(const std::string& name);
    void onOptionClicked(Opt o);
    void readListsFromViews();
    void runCommand(const std::function<void()>& command);
    void showHelpContext(int context);
    KeyGenDialog& keygenDialog();
    ArmorLinesDialog& armorDialog();
    AboutBoxes& aboutBoxes();

    AppContext& ctx_;
    std::string dataDir_;
    std::map<std::string, QAction*> actions_;
    QMenu* keysMenu_ = nullptr;
    QComboBox* combo_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* status_ = nullptr;
    KeyListModel* comboModel_ = nullptr;
    KeyListModel* listModel_ = nullptr;
    int shownGeneration_ = -1;
    bool closing_ = false;
    std::unique_ptr<KeyGenDialog> keygen_;
    std::unique_ptr<ArmorLinesDialog> armor_;
    std::unique_ptr<AboutBoxes> about_;
};

}  // namespace vurd
