// The main window "Vurd": the two key lists, the status panel and the menus. It shows the
// application context and forwards every command to the operations; after each command it
// redraws from the context. Every menu item is one row of commandRows().
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "operations/app_context.h"
#include "operations/startup.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QHBoxLayout;
class QPushButton;
class QShortcut;
class QToolButton;

namespace vurd {

class AboutBoxes;
class ArmorLinesDialog;
class KeyGenDialog;
class KeyListModel;
class MainWindow;
class ResultPanel;

enum class MenuKind { kSubmenu, kCommand, kOption, kSeparator };

// One menu item: its name, caption with access key, shortcut, help context number, place in the
// tree, what it does and when it is enabled. An option item's name is the option's name; its
// click runs the option's rule and its mark and enabled state are the option's.
struct CommandRow {
    std::string name;
    std::string caption;
    std::string shortcut;  // e.g. "Ctrl+E"
    int helpContext = 0;   // 0: none
    int depth = 0;         // 0: a menu of the bar (or the pop-up Keys menu); 1, 2, 3: nested
    MenuKind kind = MenuKind::kCommand;
    bool inMenuBar = true;                         // the Keys menu is only a pop-up
    void (*handler)(MainWindow&) = nullptr;        // a command's action
    bool (*enabled)(const AppContext&) = nullptr;  // a command's enabling rule; none: always enabled
};

// What is wrong with a table of rows: a name given twice, an option row that names no option, a
// command row without an action, an option without a row, a row nested deeper than its menu.
// Empty for a sound table.
std::vector<std::string> CommandRowProblems(const std::vector<CommandRow>& rows);

class MainWindow : public QMainWindow, private StartupView {
    Q_OBJECT
  public:
    // When the window's controls and menus are made: at once, or while the start-up job's console
    // runs (start() begins that job first; until then the window is an empty, hidden frame).
    enum class Build { kNow, kDuringStartupJob };
    MainWindow(AppContext& ctx, std::string dataDir, Build build = Build::kNow);
    ~MainWindow() override;

    // The complete menu tree in menu order, one row per item.
    static const std::vector<CommandRow>& commandRows();

    // Runs the start-up sequence. Returns the exit status when the program should end at once (a
    // command-line start, or a start that cannot go on), or -1 to run normally.
    int start(const std::vector<std::string>& args);

    QAction* action(const std::string& name) const;
    QMenu* keysMenu() const { return keysMenu_; }
    QComboBox* combo() const { return combo_; }
    QListView* list() const { return list_; }
    QLabel* statusPanel() const { return status_; }
    // The result of the last job started from the window: shown until the next job or until
    // dismissed (its close button or Esc). It takes the lower part of the list's room, as much as its
    // text needs but never so much that fewer than three rows of the list stay; beyond that it scrolls.
    ResultPanel* resultPanel() const { return resultPanel_; }
    QPushButton* resultLookUp() const { return resultLookUp_; }
    QPushButton* resultDetails() const { return resultDetails_; }
    void dismissResult();

    // The window's outer place and size in twips, as stored under WinPos.
    WindowRect windowPosTwips() const;
    void restoreWindowPos(const WindowRect& r);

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
    // StartupView
    void placeWindow(const std::optional<WindowRect>& stored) override;
    void redraw() override;
    void showWindow() override;

    void buildWindow();
    void buildMenus();
    void buildControls();
    void buildResultPanel(QWidget* central);
    void placeControls();
    void onOptionClicked(Opt o);
    void readListsFromViews();
    // Reads the lists and applies the enabling rule of the key commands.
    void applyEnablingRule();
    void popUpKeysMenuAtCurrentEntry();
    void runCommand(const std::function<void()>& command);
    void runJob(void (*operation)(AppContext&));
    void lookUpKey();  // Look Up...: asks what to look up, then runs the job
    void buildLookUpOffer();
    int resultPanelHeight(const QRect& room) const;
    void offerLookUp();
    void buildDetailsOffer();
    void offerDetails();
    void showJobResult();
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
    ResultPanel* resultPanel_ = nullptr;
    QShortcut* resultEsc_ = nullptr;        // Esc dismisses the result; on only while it is shown
    QPushButton* resultLookUp_ = nullptr;   // "Look Up 0x...": the key of a signer not in the ring
    QPushButton* resultDetails_ = nullptr;  // "Key Details ...": a signer's key nobody trusted certified
    KeyListModel* comboModel_ = nullptr;
    KeyListModel* listModel_ = nullptr;
    int shownGeneration_ = -1;
    bool built_ = false;
    std::optional<std::optional<WindowRect>> pendingPlace_;  // placeWindow() before the window was built
    bool closing_ = false;
    std::unique_ptr<KeyGenDialog> keygen_;
    std::unique_ptr<ArmorLinesDialog> armor_;
    std::unique_ptr<AboutBoxes> about_;
};

}  // namespace vurd
