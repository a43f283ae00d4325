#include "core/gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>

#include "core/first_start.h"
#include "core/menu_tree.h"
#include "core/startup.h"
#include "dialogs/gui/about_boxes.h"
#include "dialogs/gui/armor_lines_dialog.h"
#include "dialogs/gui/twips.h"
#include "keys/gui/key_details_dialog.h"
#include "keys/gui/key_list_models.h"
#include "keys/gui/keygen_dialog.h"
#include "keys/key_commands.h"
#include "keys/keygen.h"
#include "operations/command_line.h"
#include "operations/source.h"
#include "runner/batch_file.h"
#include "runner/job.h"

namespace vurd {
namespace {

// Outer size of the window minus its client area, in twips (frame, title bar and menu bar),
// so that positions given for the outer window map onto the central widget.
constexpr int kFrameWidthTwips = 125;
constexpr int kFrameHeightTwips = 690;
constexpr int kMinWidthTwips = 7875;
constexpr int kMinHeightTwips = 4455;
constexpr const char* kHelpContextProperty = "helpContext";

}  // namespace

MainWindow::MainWindow(AppContext& ctx, std::string dataDir) : ctx_(ctx), dataDir_(std::move(dataDir)) {
    setObjectName("VRDmain");
    setWindowTitle("Vurd");
    setProperty(kHelpContextProperty, 10);
    setWindowIcon(QIcon(QString::fromStdString(dataDir_ + "/vurd32.png")));
    setAcceptDrops(true);
    buildControls();
    buildMenus();
    // Designed client area: 7695 by 4125 twips at 1755, 2190.
    resize(TwipsToPixelsX(7695), TwipsToPixelsY(4125) + menuBar()->sizeHint().height());
    move(TwipsToPixelsX(1755), TwipsToPixelsY(2190));
    centralWidget()->setMinimumSize(TwipsToPixelsX(kMinWidthTwips - kFrameWidthTwips),
                                    TwipsToPixelsY(kMinHeightTwips - kFrameHeightTwips));
}

// The dialogs are made when they are first wanted and then kept for the run.
KeyGenDialog& MainWindow::keygenDialog() {
    if (!keygen_)
        keygen_ = std::make_unique<KeyGenDialog>(
            this,
            [this](const std::string& len, const std::string& exp) {
                runCommand([this, len, exp] { KeyGenerate(ctx_, len, exp); });
            },
            [this](int c) { showHelpContext(c); });
    return *keygen_;
}

ArmorLinesDialog& MainWindow::armorDialog() {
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
            std::string wav = QDir::current().filePath(kSoundFileName).toStdString();
            if (!QFileInfo::exists(QString::fromStdString(wav))) wav = dataDir_ + "/" + kSoundFileName;
            ctx_.host.playSound(wav);
        });
    return *about_;
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    label2_ = new QLabel("Encryptor / Signer / User", central);
    label2_->setObjectName("Label2");
    combo_ = new QComboBox(central);
    combo_->setObjectName("Combo1");
    combo_->setProperty(kHelpContextProperty, 10);
    comboModel_ = new KeyListModel(&ctx_.lists.comboEntries, this);
    combo_->setModel(comboModel_);
    label1_ = new QLabel("Intended recipient(s)", central);
    label1_->setObjectName("Label1");
    list_ = new QListView(central);
    list_->setObjectName("List1");
    list_->setProperty(kHelpContextProperty, 300);
    listModel_ = new KeyListModel(&ctx_.lists.listEntries, this);
    list_->setModel(listModel_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformItemSizes(true);
    list_->viewport()->installEventFilter(this);
    status_ = new QLabel(central);
    status_->setObjectName("status");
    status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_->setLineWidth(2);
    status_->setIndent(4);
    QFont f = status_->font();
    f.setPointSizeF(8.25);
    status_->setFont(f);

    label2_->setGeometry(TwipsRect(120, 120, 2295, 255));
    combo_->setGeometry(TwipsRect(240, 360, 7215, 300));
    label1_->setGeometry(TwipsRect(120, 720, 1935, 255));
    list_->setGeometry(TwipsRect(240, 960, 7215, 2565));
    status_->setGeometry(TwipsRect(0, 3600, 7695, 495));
    // Tab order: List1, Combo1; List1 holds the focus when the window is first shown.
    setTabOrder(list_, combo_);
    list_->setFocus();

    connect(combo_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        ctx_.lists.comboCurrent = index;
        StoreUserChoice(ctx_);
    });
}

void MainWindow::buildMenus() {
    const auto& tree = MainMenuTree();
    std::vector<QMenu*> stack;  // the menu open at each depth
    auto* helpBar = new QMenuBar(menuBar());
    for (const MenuItem& item : tree) {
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
            menu->installEventFilter(this);
            actions_[item.name] = menu->menuAction();
            stack.assign(1, menu);
            continue;
        }
        stack.resize(static_cast<std::size_t>(item.depth));
        QMenu* parent = stack.back();
        if (item.kind == MenuKind::Separator) {
            QAction* sep = parent->addSeparator();
            sep->setObjectName(QString::fromStdString(item.name));
            actions_[item.name] = sep;
            continue;
        }
        if (item.kind == MenuKind::Submenu) {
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
        if (item.kind == MenuKind::Option) a->setCheckable(true);
        actions_[item.name] = a;
        const std::string name = item.name;
        connect(a, &QAction::triggered, this, [this, name] { onAction(name); });
    }
    // The Keys menu is not in the bar; its shortcuts still act on the window.
    for (QAction* a : keysMenu_->actions()) addAction(a);
    syncFromContext();
}

QAction* MainWindow::action(const std::string& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void MainWindow::UpdateStatusLine() {
    status_->setText(QString::fromStdString(StatusLine(ctx_.options, ctx_.ArmorLinesValue)));
}

void MainWindow::syncFromContext() {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        Opt o = static_cast<Opt>(i);
        for (const auto& [name, a] : actions_) {
            auto opt = OptionOfItem(name);
            if (opt && *opt == o) {
                a->setChecked(ctx_.options.marked(o));
                a->setEnabled(ctx_.options.enabled(o));
            }
        }
    }
    const KeyCommandStates& k = ctx_.keyCommands;
    const std::pair<const char*, bool> states[] = {
        {"key_sig", k.key_sig},   {"key_remsig", k.key_remsig}, {"key_chk", k.key_chk},
        {"key_view", k.key_view}, {"key_ext", k.key_ext},       {"key_edu", k.key_edu},
        {"key_edt", k.key_edt},   {"key_rem", k.key_rem},       {"key_rev", k.key_rev},
    };
    for (const auto& [name, on] : states)
        if (QAction* a = action(name)) a->setEnabled(on);
    if (shownGeneration_ != ctx_.keysGeneration) {
        shownGeneration_ = ctx_.keysGeneration;
        comboModel_->reset();
        listModel_->reset();
        combo_->setCurrentIndex(ctx_.lists.comboCurrent);
        ctx_.lists.listCurrent = -1;
    }
}

void MainWindow::readListsFromViews() {
    ReadListSelection(*list_->selectionModel(), ctx_.lists);
    ctx_.lists.comboCurrent = combo_->currentIndex();
}

void MainWindow::runCommand(const std::function<void()>& command) {
    readListsFromViews();
    command();
    syncFromContext();
}

void MainWindow::onOptionClicked(Opt o) {
    ctx_.options.click(o);
    syncFromContext();
    UpdateStatusLine();
}

void MainWindow::showHelpContext(int context) {
    ctx_.host.help(kHelpContext, context);
}

void MainWindow::onAction(const std::string& name) {
    if (auto o = OptionOfItem(name)) return onOptionClicked(*o);
    static const std::map<std::string, void (*)(AppContext&)> jobs = {
        {"file_encrypt", FileEncrypt}, {"file_decrypt", FileDecrypt},
        {"file_auto", FileAutosense},  {"file_pub", FilePublicRing},
        {"file_sec", FileSecretRing},  {"key_add", KeyAddNew},
        {"key_sig", KeySign},          {"key_remsig", KeyRemoveSignature},
        {"key_chk", KeyCheckAll},      {"key_ext", KeyExtract},
        {"key_edu", KeyEditUserId},    {"key_edt", KeyEditTrust},
        {"key_rem", KeyRemove},        {"key_rev", KeyRevoke},
    };
    if (auto it = jobs.find(name); it != jobs.end()) {
        auto fn = it->second;
        return runCommand([this, fn] { fn(ctx_); });
    }
    if (name == "file_exit") {
        close();
    } else if (name == "key_gen") {
        keygenDialog().open();
    } else if (name == "key_view") {
        readListsFromViews();
        ShowKeyDetails(this, ctx_.keys, ctx_.lists.selkeyid);
    } else if (name == "opt_e_reci") {
        readListsFromViews();
        std::string err;
        if (!ctx_.settings.write("DefaultTo", DropRecipients(ctx_.keys, ctx_.lists), &err))
            ctx_.message(err, kMsgIconExclamation, "Error");
    } else if (name == "opt_e_line") {
        armorDialog().showDialog();
        UpdateStatusLine();
    } else if (name == "opt_save") {
        std::string err;
        if (!SaveOptions(ctx_.settings, ctx_.options, windowPosTwips(), &err))
            ctx_.message(err, kMsgIconExclamation, "Error");
    } else if (name == "help_contents") {
        ctx_.host.help(kHelpContext, 10);
    } else if (name == "help_index") {
        ctx_.host.help(kHelpContext, 2020);
    } else if (name == "help_search") {
        ctx_.host.help(kHelpPartialKey, 0);
    } else if (name == "helponhelp") {
        ctx_.host.help(kHelpHelpOnHelp, 0);
    } else if (name == "help_about") {
        aboutBoxes().show();
    }
}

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
    resize(TwipsToPixelsX(std::max(r.width, kMinWidthTwips) - kFrameWidthTwips),
           TwipsToPixelsY(std::max(r.height, kMinHeightTwips) - kFrameHeightTwips) + menu);
}

void MainWindow::placeControls() {
    const QWidget* c = centralWidget();
    const int width = PixelsToTwipsX(c->width()) + kFrameWidthTwips;
    const int height = PixelsToTwipsY(c->height()) + kFrameHeightTwips;
    const int w = width - 585, h = height - 2310;
    combo_->setGeometry(TwipsRect(240, 360, w, 300));
    list_->setGeometry(TwipsRect(240, 960, w, h));
    status_->setGeometry(TwipsRect(0, height - 1215, width - 125, 495));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!isMinimized()) placeControls();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Let the view finish its own handling of the click first, then read the selection.
        QMetaObject::invokeMethod(
            this,
            [this, right = (me->button() == Qt::RightButton), pos = me->globalPosition().toPoint()] {
                readListsFromViews();
                ApplyEnablingRule(ctx_.keys, ctx_.lists, ctx_.keyCommands);
                syncFromContext();
                if (right) keysMenu_->popup(pos);
            },
            Qt::QueuedConnection);
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            QAction* a = menu->activeAction();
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
    if (ctx_.jobRunning) {
        ctx_.message("A job is still running. Finish it in its console window first.", kMsgIconInformation,
                     "Vurd");
        event->ignore();
        return;
    }
    if (closing_) return event->accept();
    closing_ = true;
    readListsFromViews();
    CloseDown(ctx_);
    ctx_.host.help(kHelpQuit, 0);
    event->accept();
    QApplication::exit(0);
}

int MainWindow::start(const std::vector<std::string>& args) {
    StartupResult r = Startup(ctx_, QDir::currentPath().toStdString());
    if (!r.ok) return 1;
    if (!ctx_.pgpProgramPath.empty()) OfferPgpDirectory(ctx_, ctx_.pgpProgramPath);
    if (r.windowPos) restoreWindowPos(*r.windowPos);
    placeControls();
    UpdateStatusLine();
    syncFromContext();

    if (WriteBatchFile(ctx_, {"echo Initializing key information..."})) RunBatch(ctx_, true);
    if (ctx_.keys.seckeys.empty() || ctx_.keys.pubkeys.empty())
        DisableForEmptyRings(ctx_.keys, ctx_.keyCommands);
    syncFromContext();

    if (!args.empty()) {
        show();
        return HandleCommandLine(ctx_, args);
    }
    if (listModel_->rowCount() > 0) {
        list_->selectionModel()->setCurrentIndex(listModel_->index(0), QItemSelectionModel::NoUpdate);
        ctx_.lists.listCurrent = 0;
    }
    show();
    return -1;
}

}  // namespace vurd
