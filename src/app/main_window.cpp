/*
 * Builds the main window from a table of menu rows and shows the state held in AppContext. Before
 * a command runs, the selection is read from the views into ctx_.lists; afterwards syncFromContext
 * copies check marks, enabled states and key lists back to the widgets. Jobs pass through
 * runCommand, which also replaces the result panel below the list. Construction can be put off:
 * placeWindow then keeps its rectangle until buildWindow has run. Sizes are stored in twips for
 * the outer window and converted to the central widget by fixed frame allowances.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <set>

#include "core/gui/result_panel.h"
#include "core/gui/twips.h"
#include "dialogs/gui/about_boxes.h"
#include "dialogs/gui/armor_lines_dialog.h"
#include "keys/gui/key_details_dialog.h"
#include "keys/gui/key_list_models.h"
#include "keys/gui/keygen_dialog.h"
#include "keys/keygen.h"
#include "operations/command_line.h"
#include "operations/job_steps.h"
#include "operations/key_commands.h"
#include "operations/key_lookup.h"
#include "operations/move_to_new_key.h"
#include "operations/source.h"

namespace vurd {
namespace {

// Outer size of the window minus its client area, in twips (frame, title bar and menu bar),
// so that positions given for the outer window map onto the central widget.
constexpr int kFrameWidthTwips = 125;
constexpr int kFrameHeightTwips = 690;
// The minimum applies to the outer window. Less the frame allowances it gives a central widget of
// at least 7875 - 125 = 7750 by 4455 - 690 = 3765 twips.
constexpr int kMinWidthTwips = 7875;
constexpr int kMinHeightTwips = 4455;
// A dynamic property on widgets and menu actions holds the help number that F1 opens. An unset
// property reads as 0, which both F1 handlers take as "none here" and look further out.
constexpr const char* kHelpContextProperty = "helpContext";

constexpr int kResultGap = 4;  // pixels between the list and the result below it

constexpr double kStatusFontPoints = 8.25;
// From 8.25 down to 5.0 in steps of 0.25 there are 14 sizes to try. Quarters are exact in binary,
// so the loop does reach 5.0.
constexpr double kStatusSmallestPoints = 5.0;

// The status line keeps all of its text in the panel: it wraps between words, and when two lines
// are still not enough, its font gets smaller step by step.
void FitStatusLine(QLabel& status) {
    // Each call starts again at the largest size, so the text grows back when the window gets
    // wider. When no size fits, the font stays at the smallest one tried.
    QFont f = status.font();
    for (double points = kStatusFontPoints; points >= kStatusSmallestPoints; points -= 0.25) {
        f.setPointSizeF(points);
        const QRect room = status.contentsRect().adjusted(status.indent(), 0, -status.indent(), 0);
        // With word wrap the needed rectangle grows downwards, and it gets wider than the room
        // when a single word is too long. That is why both width and height are compared.
        const QRect need =
            QFontMetrics(f).boundingRect(room, Qt::TextWordWrap | Qt::AlignVCenter, status.text());
        if (need.width() <= room.width() && need.height() <= room.height()) break;
    }
    status.setFont(f);
}

// syncFromContext does not touch the status line, so whatever changes an option or the armor line
// count has to call this as well.
void UpdateStatusLine(QLabel& status, const AppContext& ctx) {
    const QString text = QString::fromStdString(StatusLine(ctx.options, ctx.ArmorLinesValue));
    status.setText(text);
    status.setAccessibleName(text);  // a screen reader reads the options in effect as the name
    FitStatusLine(status);
}

// A top-level menu with inMenuBar false becomes a free pop-up menu, which buildMenus keeps in
// keysMenu_. The table has one such row, "mnukeys"; a second would take its place there.
CommandRow Menu(const char* name, const char* caption, int help, int depth, bool inMenuBar = true) {
    return CommandRow{name, caption, "", help, depth, MenuKind::kSubmenu, inMenuBar};
}
CommandRow Separator(const char* name, int depth) {
    return CommandRow{name, "-", "", 0, depth, MenuKind::kSeparator};
}
CommandRow Option(const char* name, const char* caption, int help, int depth) {
    return CommandRow{name, caption, "", help, depth, MenuKind::kOption};
}
CommandRow Command(const char* name, const char* caption, const char* shortcut, int help, int depth,
                   void (*handler)(MainWindow&), bool (*enabled)(const AppContext&) = nullptr) {
    return CommandRow{name, caption, shortcut, help, depth, MenuKind::kCommand, true, handler, enabled};
}

}  // namespace

// Checks what buildMenus relies on: unique names, because they are the keys of actions_, nesting
// without gaps, an option behind each option row and an action behind each command. It also
// reports options that no row shows.
std::vector<std::string> CommandRowProblems(const std::vector<CommandRow>& rows) {
    std::vector<std::string> problems;
    std::set<std::string> names;
    std::set<Opt> options;
    // Holds the depth of the innermost open menu; a row may lie at most one below it. It starts at
    // -1, so the first row must have depth 0. After the submenu "opt_s" at depth 1 a row may have
    // depth 2, and an option at depth 2 sets the value back to 1, so depth 3 would need another
    // submenu first.
    int depth = -1;
    for (const CommandRow& row : rows) {
        if (!names.insert(row.name).second) problems.push_back(row.name + ": named twice");
        if (row.depth > depth + 1) problems.push_back(row.name + ": nested deeper than its menu");
        depth = row.kind == MenuKind::kSubmenu ? row.depth : row.depth - 1;
        if (row.kind == MenuKind::kOption) {
            if (auto o = OptionOfItem(row.name))
                options.insert(*o);
            else
                problems.push_back(row.name + ": names no option");
        }
        if (row.kind == MenuKind::kCommand && row.handler == nullptr)
            problems.push_back(row.name + ": a command without an action");
    }
    // The cast relies on the Opt values running from 0 to kOptionCount - 1 without gaps.
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        const Opt o = static_cast<Opt>(i);
        if (options.count(o) == 0) problems.push_back(OptionName(o) + ": no row");
    }
    return problems;
}

// Row order is menu order, and depth says which open menu a row belongs to. Handlers and enabling
// tests are plain function pointers, so their lambdas cannot capture anything and get the window
// or the context as an argument. A command without a test is left enabled by syncFromContext.
const std::vector<CommandRow>& MainWindow::commandRows() {
    using W = MainWindow;
    using C = const AppContext&;
    static const std::vector<CommandRow> rows = {
        Menu("file", "&File", 100, 0),
        Command("file_encrypt", "&Encrypt...", "Ctrl+E", 110, 1, [](W& w) { w.runJob(FileEncrypt); }),
        Command("file_decrypt", "&Decrypt...", "Ctrl+D", 120, 1, [](W& w) { w.runJob(FileDecrypt); }),
        Command("file_auto", "&Autosense", "Ctrl+A", 130, 1, [](W& w) { w.runJob(FileAutosense); }),
        Separator("file_sep_3", 1),
        Command("file_pub", "&Public Key File...", "", 140, 1, [](W& w) { w.runJob(FilePublicRing); }),
        Command("file_sec", "&Secret Key File...", "", 140, 1, [](W& w) { w.runJob(FileSecretRing); }),
        Separator("file_sep_2", 1),
        Command("file_exit", "E&xit", "", 160, 1, [](W& w) { w.close(); }),
        Menu("mnukeys", "&Keys", 300, 0, false),
        Command("key_gen", "Generate &New", "Ctrl+G", 310, 1, [](W& w) { w.keygenDialog().open(); }),
        Command("key_add", "&Add New", "Ctrl+N", 320, 1, [](W& w) { w.runJob(KeyAddNew); }),
        Command("key_look", "&Look Up...", "Ctrl+L", 322, 1, [](W& w) { w.lookUpKey(); }),
        Command(
            "key_refresh", "Re&fresh", "Ctrl+R", 324, 1, [](W& w) { w.runJob(KeyRefresh); },
            [](C c) { return !c.keys.pubkeys.empty(); }),
        Separator("key_sep1", 1),
        Command(
            "key_sig", "&Sign", "Ctrl+S", 330, 1, [](W& w) { w.runJob(KeySign); },
            [](C c) { return c.keyCommands.key_sig; }),
        Command(
            "key_remsig", "Remove Si&gnature", "Ctrl+Z", 340, 1, [](W& w) { w.runJob(KeyRemoveSignature); },
            [](C c) { return c.keyCommands.key_remsig; }),
        Command(
            "key_chk", "&Check all keys", "Ctrl+C", 350, 1, [](W& w) { w.runJob(KeyCheckAll); },
            [](C c) { return c.keyCommands.key_chk; }),
        Command(
            "key_view", "&View Details", "Ctrl+V", 360, 1,
            [](W& w) {
                // This command does not go through runCommand, so it reads the selection itself,
                // and a job result on show stays in place.
                w.readListsFromViews();
                ShowKeyDetails(&w, w.ctx_.keys, w.ctx_.lists.selkeyid, &w.ctx_.lists);
            },
            [](C c) { return c.keyCommands.key_view; }),
        Separator("ksep1", 1),
        Command(
            "key_ext", "E&xtract", "Ctrl+X", 370, 1, [](W& w) { w.runJob(KeyExtract); },
            [](C c) { return c.keyCommands.key_ext; }),
        Command(
            "key_edu", "Edit &UserID / Password", "Ctrl+U", 380, 1, [](W& w) { w.runJob(KeyEditUserId); },
            [](C c) { return c.keyCommands.key_edu; }),
        Command(
            "key_edt", "Edit &Trust Parameters", "Ctrl+T", 380, 1, [](W& w) { w.runJob(KeyEditTrust); },
            [](C c) { return c.keyCommands.key_edt; }),
        Separator("KEY_SEP_2", 1),
        Command(
            "key_rem", "Re&move", "Ctrl+M", 390, 1, [](W& w) { w.runJob(KeyRemove); },
            [](C c) { return c.keyCommands.key_rem; }),
        Command(
            "key_rev", "Revo&ke / Disable", "Ctrl+K", 395, 1, [](W& w) { w.runJob(KeyRevoke); },
            [](C c) { return c.keyCommands.key_rev; }),
        Command(
            "key_move", "M&ove to a New Key...", "", 396, 1, [](W& w) { w.runJob(KeyMoveToNewKey); },
            [](C c) { return CurrentUserKeyIsWeak(c.lists); }),
        Menu("option", "&Options", 200, 0),
        Menu("opt_s", "Sou&rce", 210, 1),
        Option("opt_s_file", "&Files", 210, 2),
        Option("opt_s_clip", "&Clipboard", 216, 2),
        Separator("opt_sep_1", 1),
        Menu("opt_d", "&Decryption", 220, 1),
        Option("opt_d_current", "&Current filename", 220, 2),
        Option("opt_d_orig", "&Original filename", 220, 2),
        Option("opt_d_more", "\"&more\"", 220, 2),
        Separator("opdsps", 2),
        Option("opt_d_pause", "&Pause at end", 220, 2),
        Menu("opt_e", "&Encryption", 230, 1),
        Option("opt_e_encr", "&Encrypt", 230, 2),
        Menu("opt_e_s", "Si&gnature", 232, 2),
        Option("opt_e_s_none", "&None", 232, 3),
        Option("opt_e_s_embed", "&Embedded", 232, 3),
        Option("opt_e_s_clear", "&Clear", 232, 3),
        Option("opt_e_s_detac", "&Detached", 232, 3),
        Separator("opt_sep_2", 2),
        Option("opt_e_armr", "&Armor (64-radix)", 237, 2),
        Option("opt_e_text", "&Text Only", 238, 2),
        Option("opt_e_wipe", "&Security Wipe", 239, 2),
        Option("opt_e_scrn", "&For Screen Only", 230, 2),
        Separator("opt_e_vurd_break", 2),
        Command("opt_e_reci", "Set &Drop Recipients", "", 0, 2,
                [](W& w) {
                    // The recipients are taken from ctx_.lists, which may lag behind the views;
                    // without this read an earlier selection could be stored.
                    w.readListsFromViews();
                    std::string err;
                    if (!w.ctx_.settings.write("DefaultTo", DropRecipients(w.ctx_.keys, w.ctx_.lists), &err))
                        w.ctx_.message(err, kMsgIconExclamation, "Error");
                }),
        Command("opt_e_line", "Armor &Lines...", "", 0, 2,
                [](W& w) {
                    // The dialog works on ctx_.ArmorLinesValue, which is part of the status text,
                    // so the line is rebuilt afterwards.
                    w.armorDialog().showDialog();
                    UpdateStatusLine(*w.status_, w.ctx_);
                }),
        Separator("opt_sep_3", 1),
        Command("opt_save", "&Save Options", "", 200, 1,
                [](W& w) {
                    // The window's place is saved together with the options, in the outer-window
                    // twips that restoreWindowPos takes back.
                    std::string err;
                    if (!SaveOptions(w.ctx_.settings, w.ctx_.options, w.windowPosTwips(), &err))
                        w.ctx_.message(err, kMsgIconExclamation, "Error");
                }),
        Menu("help", "&Help", 0, 0),
        Command("help_contents", "&Contents", "", 0, 1, [](W& w) { w.ctx_.host.help(kHelpContext, 10); }),
        Command("help_index", "&Index", "", 0, 1, [](W& w) { w.ctx_.host.help(kHelpContext, 2020); }),
        Command("help_search", "&Search", "", 0, 1, [](W& w) { w.ctx_.host.help(kHelpPartialKey, 0); }),
        Separator("helpsep2", 1),
        Command("helponhelp", "&How to use Help", "", 0, 1,
                [](W& w) { w.ctx_.host.help(kHelpHelpOnHelp, 0); }),
        Separator("help_sep", 1),
        Command("help_about", "&About...", "", 0, 1, [](W& w) { w.aboutBoxes().show(); }),
    };
    return rows;
}

// With a build other than kNow there are no controls or menus yet after construction. Until
// buildWindow has run, code must not use the widget pointers; syncFromContext and placeWindow test
// built_ for this reason.
MainWindow::MainWindow(AppContext& ctx, std::string dataDir, Build build)
    : ctx_(ctx), dataDir_(std::move(dataDir)) {
    setObjectName("VRDmain");
    setWindowTitle("Vurd");
    setProperty(kHelpContextProperty, 10);
    setWindowIcon(QIcon(QString::fromStdString(dataDir_ + "/vurd32.png")));
    setAcceptDrops(true);
    // Designed client area: 7695 by 4125 twips at 1755, 2190.
    move(TwipsToPixelsX(1755), TwipsToPixelsY(2190));
    if (build == Build::kNow) buildWindow();
}

// May be called from several places; the first call does the work. built_ is set before the
// building starts because buildMenus ends with syncFromContext, which returns at once while built_
// is false. The controls come before the menus since that same call uses the combo box and the
// list models.
void MainWindow::buildWindow() {
    if (built_) return;
    built_ = true;
    buildControls();
    buildMenus();
    // The size of a QMainWindow includes its menu bar, so the bar's height is added to the
    // designed client height of 4125 twips.
    resize(TwipsToPixelsX(7695), TwipsToPixelsY(4125) + menuBar()->sizeHint().height());
    centralWidget()->setMinimumSize(TwipsToPixelsX(kMinWidthTwips - kFrameWidthTwips),
                                    TwipsToPixelsY(kMinHeightTwips - kFrameHeightTwips));
#ifndef NDEBUG
    // A row that names no option or has no action, or a row that made no action, is a mistake
    // in the table: stop at once rather than show a menu item that does nothing.
    std::vector<std::string> problems = CommandRowProblems(commandRows());
    for (const CommandRow& row : commandRows())
        if (!action(row.name)) problems.push_back(row.name + ": no action");
    for (const std::string& p : problems) qCritical("Menu row %s", p.c_str());
    if (!problems.empty()) std::abort();
#endif
    // Two levels of optional are kept apart here: the outer one says that placeWindow was called
    // early, the inner one whether it was given a stored rectangle. The value is copied before the
    // reset, and the repeated call goes through because built_ is now true.
    if (pendingPlace_) {
        const std::optional<WindowRect> stored = *pendingPlace_;
        pendingPlace_.reset();
        placeWindow(stored);
    }
}

// The dialogs are made when they are first wanted and then kept for the run.
KeyGenDialog& MainWindow::keygenDialog() {
    // Generating a key runs through runCommand like the menu jobs, so the lists are refreshed and
    // the result shown afterwards. The inner lambda takes its own copy of the length.
    if (!keygen_)
        keygen_ = std::make_unique<KeyGenDialog>(
            this, [this](const std::string& len) { runCommand([this, len] { KeyGenerate(ctx_, len); }); },
            [this](int c) { showHelpContext(c); });
    return *keygen_;
}

ArmorLinesDialog& MainWindow::armorDialog() {
    // The dialog reads and writes the setting through callbacks and holds the address of
    // ctx_.ArmorLinesValue, so the context has to outlive this window. A failed write is told to
    // the user.
    if (!armor_)
        armor_ = std::make_unique<ArmorLinesDialog>(
            this, [this] { return ctx_.settings.read("ArmorLines"); },
            [this](const std::string& v) {
                std::string err;
                if (!ctx_.settings.write("ArmorLines", v, &err))
                    ctx_.message(err, kMsgIconExclamation, "Error");
            },
            &ctx_.ArmorLinesValue, [this](int c) { showHelpContext(c); });
    return *armor_;
}

AboutBoxes& MainWindow::aboutBoxes() {
    if (!about_)
        about_ = std::make_unique<AboutBoxes>(this, [this] {
            // The path is worked out each time the sound is wanted: the current directory comes
            // first, then the data directory. The second path is passed on without a test for its
            // existence.
            std::string wav = QDir::current().filePath(kSoundFileName).toStdString();
            if (!QFileInfo::exists(QString::fromStdString(wav))) wav = dataDir_ + "/" + kSoundFileName;
            ctx_.host.playSound(wav);
        });
    return *about_;
}

// Defaulted here, where the dialog classes are complete types, as a unique_ptr needs in order to
// delete them.
MainWindow::~MainWindow() = default;

// The geometry set here is the designed one. placeControls later replaces it for the combo box,
// the list and the status line, while the two labels keep theirs.
void MainWindow::buildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    label2_ = new QLabel("Encryptor / Signer / User", central);
    label2_->setObjectName("Label2");
    combo_ = new QComboBox(central);
    combo_->setObjectName("Combo1");
    combo_->setProperty(kHelpContextProperty, 10);
    combo_->setAccessibleName("Encryptor / Signer / User");
    combo_->setAccessibleDescription("Your own keys: the one that signs, decrypts and is stored as the user");
    label2_->setBuddy(combo_);
    // The models are given pointers to the entry vectors inside ctx_.lists. When those vectors are
    // refilled the model has to be reset, which syncFromContext does as soon as keysGeneration
    // differs.
    comboModel_ = new KeyListModel(&ctx_.lists.comboEntries, this, &ctx_.lists);
    combo_->setModel(comboModel_);
    FollowCurrentEntryLook(*combo_);  // one's own revoked key struck out also when chosen
    label1_ = new QLabel("Intended recipient(s)", central);
    label1_->setObjectName("Label1");
    list_ = new QListView(central);
    list_->setObjectName("List1");
    list_->setProperty(kHelpContextProperty, 300);
    list_->setAccessibleName("Intended recipient(s)");
    list_->setAccessibleDescription(
        "The public keys; the marked ones receive an encrypted message. "
        "The Keys menu opens with the right mouse button or the menu key.");
    label1_->setBuddy(list_);
    listModel_ = new KeyListModel(&ctx_.lists.listEntries, this, &ctx_.lists);
    list_->setModel(listModel_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformItemSizes(true);
    // The enabling rule runs on release, when the list has already taken over the new selection,
    // and before the pop-up opens, so the menu shows the commands that fit the entry just clicked.
    new MouseReleaseWatcher(list_, [this](Qt::MouseButton button, QPoint pos) {
        applyEnablingRule();
        if (button == Qt::RightButton) keysMenu_->popup(pos);
    });
    list_->installEventFilter(this);
    status_ = new QLabel(central);
    status_->setObjectName("status");
    status_->setAccessibleDescription("Status line: the options in effect");
    status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_->setLineWidth(2);
    status_->setIndent(4);
    status_->setWordWrap(true);
    QFont f = status_->font();
    f.setPointSizeF(kStatusFontPoints);
    status_->setFont(f);

    buildResultPanel(central);

    label2_->setGeometry(TwipsRect(120, 120, 2295, 255));
    combo_->setGeometry(TwipsRect(240, 360, 7215, 300));
    label1_->setGeometry(TwipsRect(120, 720, 1935, 255));
    list_->setGeometry(TwipsRect(240, 960, 7215, 2565));
    status_->setGeometry(TwipsRect(0, 3600, 7695, 495));
    // Tab order: List1, Combo1; List1 holds the focus when the window is first shown.
    setTabOrder(list_, combo_);
    list_->setFocus();

    // The activated signal comes from a choice by the user, not from setCurrentIndex, so the index
    // set in syncFromContext does not lead back here and store the choice again.
    connect(combo_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        ctx_.lists.comboCurrent = index;
        StoreUserChoice(ctx_);
        syncFromContext();  // the commands for the user's own key follow the choice
    });
}

void MainWindow::buildMenus() {
    // The last element is the menu that receives the next row. A row of depth n keeps the first n
    // menus and drops the deeper ones.
    std::vector<QMenu*> stack;  // the menu open at each depth
    auto* helpBar = new QMenuBar(menuBar());
    for (const CommandRow& item : commandRows()) {
        const QString caption = QString::fromStdString(item.caption);
        if (item.depth == 0) {
            QMenu* menu = nullptr;
            if (item.name == "help") {
                // The Help menu stands at the right-hand end of the menu bar.
                menu = helpBar->addMenu(caption);
                menuBar()->setCornerWidget(helpBar, Qt::TopRightCorner);
            } else if (!item.inMenuBar) {
                menu = new QMenu(caption, this);
                keysMenu_ = menu;
            } else {
                menu = menuBar()->addMenu(caption);
            }
            menu->setObjectName(QString::fromStdString(item.name));
            menu->menuAction()->setObjectName(QString::fromStdString(item.name));
            menu->menuAction()->setProperty(kHelpContextProperty, item.helpContext);
            // An open menu gets the key presses itself, so F1 is caught by the filter on the menu
            // and not by the window's keyPressEvent.
            menu->installEventFilter(this);
            actions_[item.name] = menu->menuAction();
            stack.assign(1, menu);
            continue;
        }
        // Example: after "opt_e_s_detac" at depth 3 the stack holds "option", "opt_e" and
        // "opt_e_s". "opt_sep_2" has depth 2, which cuts it to two, so the separator lands in
        // "opt_e". A depth beyond the stack's size would add null pointers, hence the rule on
        // nesting in CommandRowProblems.
        stack.resize(static_cast<std::size_t>(item.depth));
        QMenu* parent = stack.back();
        if (item.kind == MenuKind::kSeparator) {
            QAction* sep = parent->addSeparator();
            sep->setObjectName(QString::fromStdString(item.name));
            actions_[item.name] = sep;
            continue;
        }
        if (item.kind == MenuKind::kSubmenu) {
            QMenu* sub = parent->addMenu(caption);
            sub->setObjectName(QString::fromStdString(item.name));
            sub->menuAction()->setObjectName(QString::fromStdString(item.name));
            sub->menuAction()->setProperty(kHelpContextProperty, item.helpContext);
            sub->installEventFilter(this);
            actions_[item.name] = sub->menuAction();
            stack.push_back(sub);
            continue;
        }
        QAction* a = parent->addAction(caption);
        a->setObjectName(QString::fromStdString(item.name));
        a->setProperty(kHelpContextProperty, item.helpContext);
        if (!item.shortcut.empty()) a->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
        if (item.kind == MenuKind::kOption) a->setCheckable(true);
        actions_[item.name] = a;
        // Options use triggered, which setChecked does not emit. The check marks set by
        // syncFromContext therefore do not count as clicks.
        if (item.kind == MenuKind::kOption) {
            if (auto o = OptionOfItem(item.name))
                connect(a, &QAction::triggered, this, [this, o = *o] { onOptionClicked(o); });
        } else if (item.handler) {
            connect(a, &QAction::triggered, this, [this, handler = item.handler] { handler(*this); });
        }
    }
    // The Keys menu is not in the bar; its shortcuts still act on the window.
    for (QAction* a : keysMenu_->actions()) addAction(a);
    syncFromContext();
}

QAction* MainWindow::action(const std::string& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

// Copies state one way, from the context to the widgets. Call readListsFromViews first if the
// current choice in the views matters, because a new key generation resets both models and with
// them the selection.
void MainWindow::syncFromContext() {
    if (!built_) return;
    for (const CommandRow& row : commandRows()) {
        QAction* a = action(row.name);
        if (!a) continue;
        if (row.kind == MenuKind::kOption) {
            if (auto o = OptionOfItem(row.name)) {
                a->setChecked(ctx_.options.marked(*o));
                a->setEnabled(ctx_.options.enabled(*o));
            }
        } else if (row.enabled) {
            a->setEnabled(row.enabled(ctx_));
        }
    }
    // The lists are reset just when the keys have changed, since a reset clears the marked
    // recipients. The combo box gets its index again from the context, and listCurrent becomes -1
    // because no row is current after a reset.
    if (shownGeneration_ != ctx_.keysGeneration) {
        shownGeneration_ = ctx_.keysGeneration;
        comboModel_->reset();
        listModel_->reset();
        combo_->setCurrentIndex(ctx_.lists.comboCurrent);
        ctx_.lists.listCurrent = -1;
    }
    // The chosen own key's weakness, also while the list is closed.
    combo_->setToolTip(
        comboModel_->data(comboModel_->index(combo_->currentIndex()), Qt::ToolTipRole).toString());
}

// The order matters: the rule works on ctx_.lists, so the views are read first, and it fills the
// keyCommands flags that the enabling tests in commandRows read, so the actions are updated last.
void MainWindow::applyEnablingRule() {
    readListsFromViews();
    ApplyEnablingRule(ctx_.keys, ctx_.lists, ctx_.keyCommands);
    syncFromContext();
}

void MainWindow::popUpKeysMenuAtCurrentEntry() {
    applyEnablingRule();
    const QModelIndex current = list_->currentIndex();
    // The menu opens just inside the entry at its lower edge: an entry with left 0, top 32 and
    // height 16 gives the point (16, 47). Without a current entry, or with an empty rectangle, it
    // opens at the top left corner of the list.
    const QRect entry = current.isValid() ? list_->visualRect(current) : QRect();
    const QPoint at = entry.isValid() ? QPoint(entry.left() + entry.height(), entry.bottom()) : QPoint(0, 0);
    keysMenu_->popup(list_->viewport()->mapToGlobal(at));
}

// The counterpart of syncFromContext: it takes the selection and the chosen own key from the
// views. Code that acts on ctx_.lists after the user may have changed a choice needs this first.
void MainWindow::readListsFromViews() {
    ReadListSelection(*list_->selectionModel(), ctx_.lists);
    ctx_.lists.comboCurrent = combo_->currentIndex();
}

// The common path for jobs. The selection must be read before the command, which works from the
// context, and the widgets are brought up to date before the new result is shown. The command is
// called directly, so a lambda may refer to the caller's local variables.
void MainWindow::runCommand(const std::function<void()>& command) {
    readListsFromViews();
    dismissResult();  // the result of the job before stays until the next one
    command();
    syncFromContext();
    showJobResult();
}

void MainWindow::buildResultPanel(QWidget* central) {
    resultPanel_ = new ResultPanel(central);
    buildLookUpOffer();
    buildDetailsOffer();
    connect(resultPanel_, &ResultPanel::dismissRequested, this, [this] { dismissResult(); });
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    // The Escape shortcut is enabled just while a result is on show; otherwise it would take the
    // key from the widget that has the focus.
    esc->setEnabled(false);
    connect(esc, &QShortcut::activated, this, [this] { dismissResult(); });
    resultEsc_ = esc;
    resultPanel_->hide();
}

// Nothing is shown when TellJobResult says no, when there is no result, or when the panel has not
// been built. The two offer methods below use ctx_.jobResult without a test of their own and
// depend on this check.
void MainWindow::showJobResult() {
    if (!TellJobResult(ctx_) || !ctx_.jobResult || !resultPanel_) return;
    const QString text = QString::fromStdString(ctx_.jobResult->text());
    resultPanel_->setText(text);
    const JobResult::State state = ctx_.jobResult->state;
    resultPanel_->setProperty("state", state == JobResult::State::kDone       ? "done"
                                       : state == JobResult::State::kDeclined ? "declined"
                                                                              : "failed");
    offerLookUp();
    offerDetails();
    // The offers are set before the layout because the buttons shown count towards the panel's
    // height. The panel must be shown before placeControls, which gives no room to a hidden one.
    resultPanel_->show();
    resultEsc_->setEnabled(true);
    placeControls();
}

// A signature whose signer's key is not in the ring: the result offers to look that key up.
void MainWindow::buildLookUpOffer() {
    resultLookUp_ = new QPushButton(resultPanel_);
    resultLookUp_->setObjectName("resultLookUp");
    resultLookUp_->hide();
    resultPanel_->addOffer(resultLookUp_);
    connect(resultLookUp_, &QPushButton::clicked, this, [this] {
        // The key ID travels as a property of the button, set anew by offerLookUp for each result
        // that has an unknown signer. One connection made at build time thus serves all later
        // results.
        const std::string keyId = resultLookUp_->property("keyId").toString().toStdString();
        runCommand([this, keyId] { LookUpSigner(ctx_, keyId); });
    });
}

// A good signature by a key that nobody the user trusts has certified: the result offers the key's
// details (its fingerprint to compare, its signatures), when the key lists hold it.
void MainWindow::buildDetailsOffer() {
    resultDetails_ = new QPushButton(resultPanel_);
    resultDetails_->setObjectName("resultDetails");
    resultDetails_->hide();
    resultPanel_->addOffer(resultDetails_);
    // Looking at the details is not a job: it bypasses runCommand, and the result stays visible
    // beside the details.
    connect(resultDetails_, &QPushButton::clicked, this, [this] {
        ShowKeyDetails(this, ctx_.keys, resultDetails_->property("keyId").toString().toStdString());
    });
}

void MainWindow::offerDetails() {
    std::string listed;
    // Takes the first uncertified signer that the public key list holds. With signers A and B of
    // which just B is listed, the button shows B; with neither listed it stays hidden.
    for (const std::string& id : ctx_.jobResult->uncertifiedSigners)
        if (listed.empty() && !LookupKeyId(ctx_.keys.pubkeys, id).empty()) listed = id;
    resultDetails_->setVisible(!listed.empty());
    if (listed.empty()) return;
    const QString id = QString::fromStdString(listed);
    resultDetails_->setProperty("keyId", id);
    resultDetails_->setText("Key &Details " + id);
    resultDetails_->setToolTip("Show the fingerprint and signatures of the signer's key " + id);
    resultDetails_->setAccessibleName("Show the details of the signer's key " + id);
}

void MainWindow::offerLookUp() {
    // When several signers are unknown, the button offers the first one.
    const std::vector<std::string>& unknown = ctx_.jobResult->unknownSigners;
    resultLookUp_->setVisible(!unknown.empty());
    if (unknown.empty()) return;
    const QString id = QString::fromStdString(unknown.front());
    resultLookUp_->setProperty("keyId", id);
    resultLookUp_->setText("&Look Up " + id);
    resultLookUp_->setToolTip("Look up the signer's key " + id + " on the key server");
    resultLookUp_->setAccessibleName("Look up the signer's key " + id);
}

void MainWindow::dismissResult() {
    if (!resultPanel_ || resultPanel_->isHidden()) return;
    // Whether the focus is inside the panel must be asked before hiding, since hiding a widget
    // moves the focus away. The list then gets it, so the keyboard stays usable.
    const bool hadFocus = resultPanel_->isAncestorOf(focusWidget());
    resultPanel_->hide();
    resultEsc_->setEnabled(false);
    placeControls();
    if (hadFocus) list_->setFocus();
}

void MainWindow::runJob(void (*operation)(AppContext&)) {
    runCommand([this, operation] { operation(ctx_); });
}

void MainWindow::lookUpKey() {
    QInputDialog ask(this);
    ask.setObjectName("key_look_dialog");
    ask.setWindowTitle("Look Up Key");
    ask.setLabelText("Mail address, key ID (0x + 8 or 16 hex digits) or fingerprint:");
    ask.setInputMode(QInputDialog::TextInput);
    ask.setProperty(kHelpContextProperty, 322);
    // Cancelling returns before runCommand, so the result of the last job stays on show. Accepted
    // text is passed to KeyLookUp as typed, even when empty.
    if (ask.exec() != QDialog::Accepted) return;
    const std::string typed = ask.textValue().toStdString();
    runCommand([this, &typed] { KeyLookUp(ctx_, typed); });
}

// Qt has already flipped the check mark of the clicked item. The sync sets all marks again from
// the options, so the menu shows what click() decided and not what Qt toggled.
void MainWindow::onOptionClicked(Opt o) {
    ctx_.options.click(o);
    syncFromContext();
    UpdateStatusLine(*status_, ctx_);
}

void MainWindow::showHelpContext(int context) {
    ctx_.host.help(kHelpContext, context);
}

// The position comes from the real frame, but the size is the central widget plus the fixed
// allowances, so that restoreWindowPos can take off the same amounts. A central widget of 7750 by
// 3765 twips is stored as 7875 by 4455, whatever frame the desktop draws.
WindowRect MainWindow::windowPosTwips() const {
    const QRect outer = frameGeometry();
    const QWidget* c = centralWidget();
    return WindowRect{PixelsToTwipsY(outer.top()), PixelsToTwipsX(outer.left()),
                      PixelsToTwipsY(c->height()) + kFrameHeightTwips,
                      PixelsToTwipsX(c->width()) + kFrameWidthTwips};
}

void MainWindow::restoreWindowPos(const WindowRect& r) {
    move(TwipsToPixelsX(r.left), TwipsToPixelsY(r.top));
    const int menu = menuBar()->sizeHint().height();
    // A stored size below the minimum is raised first: a width of 5000 becomes 7875 and gives 7750
    // twips of client width. The menu bar is added in pixels, as resize() counts it.
    resize(TwipsToPixelsX(std::max(r.width, kMinWidthTwips) - kFrameWidthTwips),
           TwipsToPixelsY(std::max(r.height, kMinHeightTwips) - kFrameHeightTwips) + menu);
}

void MainWindow::placeControls() {
    const QWidget* c = centralWidget();
    const int width = PixelsToTwipsX(c->width()) + kFrameWidthTwips;
    const int height = PixelsToTwipsY(c->height()) + kFrameHeightTwips;
    // Example at the minimum size, apart from pixel rounding: width 7875 and height 4455 give w =
    // 7290 and h = 2145. The list then ends at 960 + 2145 = 3105, and the status line runs from
    // 4455 - 1215 = 3240 to 3735, inside the client height of 3765.
    const int w = width - 585, h = height - 2310;
    combo_->setGeometry(TwipsRect(240, 360, w, 300));
    QRect listRect = TwipsRect(240, 960, w, h);
    // isHidden tells whether the panel itself was hidden, so this also works before the window is
    // shown, when isVisible would still be false.
    if (resultPanel_ && !resultPanel_->isHidden()) {
        const int panelHeight = resultPanelHeight(listRect);
        // The panel takes its room from the lower end of the list; QRect::bottom() is the last row
        // inside, hence the + 1. With a list from 64 to 206 and a panel of 40 pixels, the panel
        // covers 167 to 206 and the list ends at 162, which leaves the gap of 4.
        resultPanel_->setGeometry(listRect.left(), listRect.bottom() + 1 - panelHeight, listRect.width(),
                                  panelHeight);
        listRect.setBottom(listRect.bottom() - panelHeight - kResultGap);
    }
    list_->setGeometry(listRect);
    status_->setGeometry(TwipsRect(0, height - 1215, width - 125, 495));
    FitStatusLine(*status_);
}

// The result's height in the list's room: its whole text, but at most what leaves three rows of the
// list in view (and at least one line of text beside its offers).
int MainWindow::resultPanelHeight(const QRect& room) const {
    constexpr int kRowsKept = 3;
    // An empty list has no row to measure and returns -1, so a row height is estimated from the
    // font.
    int row = list_->sizeHintForRow(0);
    if (row <= 0) row = list_->fontMetrics().height() + 2;
    const int listKept = kRowsKept * row + 2 * list_->frameWidth() + kResultGap;
    // Example: 143 pixels of room, rows of 16 and a frame of 1 keep 48 + 2 + 4 = 54 for the list,
    // so the bound is 89. A text needing 40 gets 40, one needing 120 gets 89. In a very low window
    // leastHeight wins, at the cost of the list's rows.
    const int bound = std::max(room.height() - listKept, resultPanel_->leastHeight());
    return std::min(resultPanel_->heightForWidth(room.width()), bound);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!isMinimized()) placeControls();
}

// Serves the list and all menus made by buildMenus. Returning true ends the delivery of the event;
// what is not handled here goes to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        // The Menu key and Shift+F10 open the Keys pop-up menu at the current entry.
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is dropped so that it does not spoil the exact comparison of modifiers.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
            (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            popUpKeysMenuAtCurrentEntry();
            return true;
        }
        // An entry chosen with the keyboard is as chosen as a clicked one: once the list has
        // moved, the key commands follow it, so View Details and Sign act on the highlighted key.
        // A key the list leaves unaccepted (F1, say) still goes on to the window.
        static_cast<QObject*>(list_)->event(event);
        applyEnablingRule();
        // The list has already had this key through the direct call to event(), which does not
        // pass the filters again. Returning false would deliver the key to it a second time.
        return true;
    }
    // Some platforms report the menu key as a context menu event instead. Those caused by the
    // mouse are left alone, because the release watcher opens the menu for them.
    if (watched == list_ && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        popUpKeysMenuAtCurrentEntry();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            QAction* a = menu->activeAction();
            // An item without a number of its own falls back to its menu: "opt_e_line" has 0 and
            // so opens 230 of the Encryption menu. In the Help menu both are 0; F1 is then used up
            // and the menu stays open.
            int context = a ? a->property(kHelpContextProperty).toInt() : 0;
            if (context == 0) context = menu->menuAction()->property(kHelpContextProperty).toInt();
            if (context != 0) {
                menu->close();
                showHelpContext(context);
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        QWidget* w = focusWidget();
        int context = 10;
        // Searches from the focused widget outwards: the list gives 300, the combo box 10. A
        // widget without a number passes the question to its parent, up to the window itself,
        // which has 10.
        while (w) {
            if (int c = w->property(kHelpContextProperty).toInt()) {
                context = c;
                break;
            }
            w = w->parentWidget();
        }
        showHelpContext(context);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // The first URL decides, here as in dropEvent: a drag whose first item is not a local file is
    // not accepted, and of several files the first one is worked on.
    if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const std::string file = urls.first().toLocalFile().toStdString();
    runCommand([this, file] { DropFile(ctx_, file); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing is refused while a job runs, before any state is changed, so the user can simply try
    // again later.
    if (ctx_.jobRunning) {
        ctx_.message("A job is still running. Finish it in its console window first.", kMsgIconInformation,
                     "Vurd");
        event->ignore();
        return;
    }
    // A second close event after the first accepted one must not run CloseDown again, so it is
    // accepted at once.
    if (closing_) return event->accept();
    closing_ = true;
    // CloseDown works from the context, so the last choices in the views are read before it.
    readListsFromViews();
    CloseDown(ctx_);
    ctx_.host.help(kHelpQuit, 0);
    event->accept();
    // main() switches off quitting with the last window, so the event loop has to be ended here.
    QApplication::exit(0);
}

// A negative return value tells main() to enter the event loop; any other value is the program's
// exit status. The timer does no harm when the window gets built earlier, as buildWindow then
// returns at once.
int MainWindow::start(const std::vector<std::string>& args) {
    // A window still to be built is built as soon as events are handled: while the start-up job's
    // console runs, or earlier when a message comes first; at the latest before it is drawn.
    if (!built_) QTimer::singleShot(0, this, [this] { buildWindow(); });
    // The sound file is looked for where the user started the program, then among the data.
    return StartProgram(ctx_, {QDir::currentPath().toStdString(), dataDir_}, args, *this);
}

void MainWindow::placeWindow(const std::optional<WindowRect>& stored) {
    // Placing needs the controls. Until they exist the request is kept, even one without a
    // rectangle, and buildWindow repeats it.
    if (!built_) {
        pendingPlace_ = stored;
        return;
    }
    // Without a stored rectangle the designed place and size stay. The controls are laid out
    // before the status text is set, because its font is fitted to the width of the panel.
    if (stored) restoreWindowPos(*stored);
    placeControls();
    UpdateStatusLine(*status_, ctx_);
    syncFromContext();
}

void MainWindow::redraw() {
    buildWindow();
    syncFromContext();
}

// The latest point at which the window is built. NoUpdate makes the first row current for the
// keyboard without marking it, since a marked row would be a recipient.
void MainWindow::showWindow() {
    buildWindow();
    if (ctx_.lists.listCurrent == 0 && listModel_->rowCount() > 0)
        list_->selectionModel()->setCurrentIndex(listModel_->index(0), QItemSelectionModel::NoUpdate);
    show();
}

}  // namespace vurd
