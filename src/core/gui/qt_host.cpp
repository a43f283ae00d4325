#include "core/gui/qt_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "core/gui/data_dir.h"
#include "core/gui/desktop_notification.h"
#include "core/gui/sound.h"
#include "core/gui/window_return.h"

extern char** environ;

namespace vurd {

QtHost::QtHost(bool headless) : headless_(headless) {}

namespace {

// A Wayland client is offered the clipboard only while one of its windows has the keyboard; the
// compositor gives it to a window that has just been shown a moment later. Until then (at most a
// few seconds: a compositor without a keyboard never gives it) the events are handled here.
void AwaitWaylandFocus() {
    constexpr int kFocusWaitMs = 3000;
    if (QGuiApplication::platformName() != QLatin1String("wayland") || QGuiApplication::focusWindow()) return;
    bool shown = false;
    for (QWindow* w : QGuiApplication::topLevelWindows()) shown = shown || w->isVisible();
    if (!shown) return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &loop, [&loop](QWindow* w) {
        if (w) loop.quit();
    });
    timer.start(kFocusWaitMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The clipboard's offer comes just before the keyboard: let its event be handled too.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

QtHost::~QtHost() {
    delete help_;
    if (xBeforeToolkit_) xcb_disconnect(xBeforeToolkit_);
    if (startedFifo_ >= 0) ::close(startedFifo_);
    if (startedPidFd_ >= 0) ::close(startedPidFd_);
}

std::string QtHost::env(const std::string& name) const {
    return qEnvironmentVariable(name.c_str()).toStdString();
}

void QtHost::messageBox(const std::string& text, int style, const std::string& title) {
    if (headless_) {
        std::cerr << title << ": " << text << std::endl;
        return;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & 0x70) {
        case kMsgIconCritical:
            icon = QMessageBox::Critical;
            break;
        case kMsgIconQuestion:
            icon = QMessageBox::Question;
            break;
        case kMsgIconExclamation:
            icon = QMessageBox::Warning;
            break;
        case kMsgIconInformation:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    const KeyboardReturn giveBack;
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                    parent_);
    box.exec();
}

bool QtHost::askYesNo(const std::string& text, const std::string& title) {
    return ask(text, title, false);
}

bool QtHost::askNoYes(const std::string& text, const std::string& title) {
    return ask(text, title, true);
}

bool QtHost::ask(const std::string& text, const std::string& title, bool noByDefault) {
    if (headless_) {
        std::cerr << title << ": " << text << " (no display: answered No)" << std::endl;
        return false;
    }
    const KeyboardReturn giveBack;
    return QMessageBox::question(parent_, QString::fromStdString(title), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 noByDefault ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<std::string> QtHost::clipboardText() {
    if (headless_) return lastClipboardText_;
    AwaitWaylandFocus();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtHost::setClipboardText(const std::string& text) {
    lastClipboardText_ = text;
    if (headless_) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

QStringList FileDialogFilters(const std::string& fileName) {
    // Every file first, whatever the name: "*.*" would leave out the names without a dot.
    QStringList filters{QStringLiteral("All files (*)")};
    const QString name = QString::fromStdString(fileName);
    if ((name.contains('*') || name.contains('?')) && name != QLatin1String("*") &&
        name != QLatin1String("*.*"))
        filters << name;
    return filters;
}

std::optional<std::string> QtHost::openFileDialog(const FileDialogRequest& r) {
    if (headless_) return std::nullopt;
    QString startDir = QString::fromStdString(r.initialDir);
    if (startDir.isEmpty()) {
        auto resolved = [](const QString& path) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            return (canonical.isEmpty() ? path : canonical).toStdString();
        };
        startDir = QString::fromStdString(FileDialogStartDir(resolved(QDir::currentPath()),
                                                             resolved(QString::fromStdString(FindDataDir())),
                                                             QDir::homePath().toStdString()));
    }
    const KeyboardReturn giveBack;
    QFileDialog dialog(parent_, QString::fromStdString(r.title), startDir);
    dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode((r.flags & kOfnFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, qEnvironmentVariableIsSet("VURD_QT_FILE_DIALOG"));
    if (r.save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QString name = QString::fromStdString(r.fileName);
    const bool pattern = name.contains('*') || name.contains('?');
    dialog.setNameFilters(FileDialogFilters(r.fileName));
    if (!pattern && !name.isEmpty()) dialog.selectFile(name);
    if (!r.defaultExt.empty()) {
        std::string ext = r.defaultExt[0] == '.' ? r.defaultExt.substr(1) : r.defaultExt;
        dialog.setDefaultSuffix(QString::fromStdString(ext));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString chosen = dialog.selectedFiles().first();
    if ((r.flags & kOfnCreatePrompt) && !QFileInfo::exists(chosen)) {
        auto answer = QMessageBox::question(
            parent_, QString::fromStdString(r.title),
            QStringLiteral("%1\nThis file does not exist.\nCreate the file?").arg(chosen));
        if (answer != QMessageBox::Yes) return std::nullopt;
    }
    return chosen.toStdString();
}

void QtHost::help(int command, int data) {
    if (command == kHelpQuit) {
        if (help_) help_->quit();
        return;
    }
    if (headless_) return;
    if (!help_ && helpFactory_) help_ = helpFactory_();
    if (!help_) return;
    switch (command) {
        case kHelpContext:
            help_->showContext(data);
            break;
        case kHelpHelpOnHelp:
            help_->showHelpOnHelp();
            break;
        case kHelpPartialKey:
            help_->showSearch();
            break;
        default:
            help_->showContext(10);
            break;
    }
}

void QtHost::playSound(const std::string& file) {
    if (!headless_) PlaySoundAsync(file);
}

void QtHost::notify(const std::string& title, const std::string& body) {
    if (!headless_) SendDesktopNotification(title, body);
}

namespace {

// The read end of the job's FIFO, or -1.
int OpenJobFifo(const std::string& path) {
    if (path.empty()) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace {

// The wait for one job: the interpreter's start and end through its FIFO, and the console's end.
class JobWait {
  public:
    JobWait(int fifo, int lateJobGraceMs) : fifo_(fifo), lateJobGraceMs_(lateJobGraceMs) {
        grace_.setSingleShot(true);
        QObject::connect(&grace_, &QTimer::timeout, &loop_, [this] { finish(); });
        if (fifo_ < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(fifo_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &loop_, [this] { readFifo(); });
    }
    ~JobWait() {
        notifier_.reset();
        if (fifo_ >= 0) ::close(fifo_);
    }
    // The console program has ended; failed when it did not end cleanly with status 0.
    void consoleEnded(bool failed) {
        consoleEnded_ = true;
        // What the interpreter wrote before the console ended counts, whichever news came first.
        if (fifo_ >= 0 && !jobEnded_) drainFifo();
        if (fifo_ < 0 || jobEnded_) return finish();
        if (jobStarted_) return;
        // Ended before any job began in it: a failure at once, a clean end a moment's grace (the
        // job may still be starting in a terminal server's window).
        if (failed)
            finish();
        else
            grace_.start(lateJobGraceMs_);
    }
    void failedToStart() { finish(); }
    // The window keeps repainting and taking commands while the process sleeps in the loop.
    JobOutcome wait() {
        if (!done_) loop_.exec();
        JobOutcome out;
        out.started = true;
        out.endedWithoutJob = fifo_ >= 0 && consoleEnded_ && !jobStarted_ && !jobEnded_;
        return out;
    }

  private:
    void finish() {
        done_ = true;
        loop_.quit();
    }
    // The bytes already there; an end of file counts only after the interpreter's first byte (a
    // FIFO that no writer has opened yet reads as ended too).
    void drainFifo() {
        char buffer[64];
        ssize_t n = 0;
        while ((n = ::read(fifo_, buffer, sizeof buffer)) > 0) jobStarted_ = true;
        if (n == 0 && jobStarted_) {
            jobEnded_ = true;
            notifier_->setEnabled(false);
        }
    }
    void readFifo() {
        char buffer[64];
        ssize_t n = 0;
        while ((n = ::read(fifo_, buffer, sizeof buffer)) > 0) jobStarted_ = true;
        if (n < 0 && errno == EINTR) return;
        if (n < 0 && errno == EAGAIN) {
            if (jobStarted_) grace_.stop();
            return;
        }
        // The end of file: the interpreter (the only writer) has gone.
        jobEnded_ = true;
        notifier_->setEnabled(false);
        finish();
    }

    int fifo_;
    int lateJobGraceMs_;
    QEventLoop loop_;
    QTimer grace_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool jobStarted_ = false, jobEnded_ = false, consoleEnded_ = false, done_ = false;
};

}  // namespace

JobOutcome QtHost::runJob(const ConsoleCommand& command) {
    JobOutcome out;
    if (command.argv.empty()) {
        out.error = "no command";
        return out;
    }
    // The console program may outlive the wait (a terminal that keeps its window after the job):
    // it is left running and deleted once it has ended.
    auto* process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    if (command.inlineConsole) {
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        // No window of its own to close: the interpreter asks for no key at the end.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VURD_BATCH_INLINE"), QStringLiteral("1"));
        process->setProcessEnvironment(environment);
    } else {
        process->setStandardInputFile(QProcess::nullDevice());
    }
    std::vector<std::string> argv = command.argv;
    if (!command.inlineConsole) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        FillConsoleFontSize(
            argv, screen ? ConsoleFontPoints(screen->logicalDotsPerInch(), screen->devicePixelRatio())
                         : ConsoleFontPoints(0, 0));
    }
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);

    // Opened before the console starts, so that the interpreter finds somebody reading.
    JobWait wait(OpenJobFifo(command.jobFifo), lateJobGraceMs_);
    QObject during;  // the connections below end with the wait
    QObject::connect(process, &QProcess::finished, &during,
                     [&wait](int exitCode, QProcess::ExitStatus status) {
                         wait.consoleEnded(status != QProcess::NormalExit || exitCode != 0);
                     });
    QObject::connect(process, &QProcess::errorOccurred, &during, [&wait](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) wait.failedToStart();
    });
    process->start(QString::fromStdString(argv[0]), args);
    if (!process->waitForStarted(-1)) {
        out.error = process->errorString().toStdString();
        delete process;
        return out;
    }
    return wait.wait();
}

namespace {

// The RESOURCE_MANAGER property of the screen's root window, read as Qt reads it.
std::string XResources(xcb_connection_t* c, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem <= 0) return {};
    std::string text;
    for (std::uint32_t offset = 0;;) {
        const auto cookie = xcb_get_property(c, 0, it.data->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                                             offset / 4, 8192);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
        bool more = false;
        if (reply && reply->format == 8 && reply->type == XCB_ATOM_STRING) {
            const int length = xcb_get_property_value_length(reply);
            text.append(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(length));
            offset += static_cast<std::uint32_t>(length);
            more = reply->bytes_after != 0;
        }
        std::free(reply);
        if (!more) break;
    }
    return text;
}

int PidFdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The environment for a program started before Qt, as it will be once Qt has started: the
// startup notification's id is Qt's, for its own window.
std::vector<char*> EnvironmentLeftByQt() {
    std::vector<char*> env;
    constexpr std::string_view kStartupId = "DESKTOP_STARTUP_ID=";
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, kStartupId.size()) != kStartupId) env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// Reaps the console once it has ended, and tells *onEnd (while it holds a function) whether it
// failed: it did not exit with status 0.
void WatchConsoleEnd(pid_t pid, int pidFd, std::shared_ptr<std::function<void(bool)>> onEnd) {
    auto* notifier = new QSocketNotifier(pidFd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pid, pidFd, onEnd] {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) return;
            info.si_code = CLD_EXITED;  // reaped elsewhere: ended, nothing known against it
            info.si_status = 0;
        } else if (info.si_pid == 0) {
            return;
        }
        notifier->setEnabled(false);
        ::close(pidFd);
        if (*onEnd) (*onEnd)(!(info.si_code == CLD_EXITED && info.si_status == 0));
        notifier->deleteLater();
    });
}

}  // namespace

std::optional<int> QtHost::consoleFontPointsBeforeToolkit() {
    const EnvLookup env = [this](const std::string& n) { return this->env(n); };
    if (!ConsoleFontPointsOnX(env, std::nullopt)) return std::nullopt;
    int screen = 0;
    if (!xBeforeToolkit_) {
        xcb_connection_t* c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return std::nullopt;
        }
        xBeforeToolkit_ = c;
        xScreenBeforeToolkit_ = screen;
    }
    return ConsoleFontPointsOnX(env, XftDpiResource(XResources(xBeforeToolkit_, xScreenBeforeToolkit_)));
}

bool QtHost::startJob(const ConsoleCommand& command, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (startedPid_ >= 0) return fail("a console is running already");
    if (command.argv.empty() || command.inlineConsole) return fail("no console window");
    const int probe = PidFdOpen(::getpid());
    if (probe < 0) return fail(std::strerror(errno));
    ::close(probe);
    // Opened before the console starts, so that the interpreter finds somebody reading.
    const int fifo = OpenJobFifo(command.jobFifo);
    std::vector<char*> argv;
    for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = EnvironmentLeftByQt();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (fifo >= 0) ::close(fifo);
        return fail(std::strerror(rc));
    }
    startedPid_ = pid;
    startedPidFd_ = PidFdOpen(pid);
    startedFifo_ = fifo;
    return true;
}

JobOutcome QtHost::awaitJob() {
    if (xBeforeToolkit_) xcb_disconnect(std::exchange(xBeforeToolkit_, nullptr));
    JobOutcome out;
    if (startedPid_ < 0) {
        out.error = "no console was started";
        return out;
    }
    const pid_t pid = std::exchange(startedPid_, -1);
    const int pidFd = std::exchange(startedPidFd_, -1);
    JobWait wait(std::exchange(startedFifo_, -1), lateJobGraceMs_);
    auto onEnd =
        std::make_shared<std::function<void(bool)>>([&wait](bool failed) { wait.consoleEnded(failed); });
    if (pidFd >= 0) {
        WatchConsoleEnd(pid, pidFd, onEnd);
    } else {
        // Nothing to watch the console by: its end is awaited here, the interpreter's through its FIFO.
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            wait.consoleEnded(!(WIFEXITED(status) && WEXITSTATUS(status) == 0));
    }
    out = wait.wait();
    *onEnd = nullptr;
    return out;
}

namespace {

// Starts a program in a session of its own with the text on its standard input and returns
// whether it started. With search, the program is looked up in PATH.
bool StartWithInput(const std::vector<std::string>& args, const QByteArray& text, bool search) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The text comes through the pipe; nothing else of ours stays open in the helper: output and
    // errors go to /dev/null (a pipe reader such as `vurd -E | wc -c` sees its end at once), and it
    // runs in "/" so that it keeps no directory busy.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                          : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc == 0) {
        const char* p = text.constData();
        qsizetype left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, static_cast<size_t>(left));
            if (n <= 0) break;
            p += n;
            left -= n;
        }
    }
    ::close(fds[1]);
    return rc == 0;
}

}  // namespace

void QtHost::handOverClipboard(const std::string& selfExecutable) {
    if (headless_) return;
    QClipboard* clip = QGuiApplication::clipboard();
    if (!clip->ownsClipboard()) return;  // another program (or a clipboard manager) holds it
    const QByteArray text = clip->text().toUtf8();
    // On Wayland only a client with a window in use may offer the clipboard: wl-copy serves it
    // from then on (it reads all of its input first, then stays until another owner comes).
    // Without wl-copy the text goes with the program; a helper of ours could not offer it.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        StartWithInput({"wl-copy", "--type", "text/plain;charset=utf-8"}, text, true);
        return;
    }
    StartWithInput({selfExecutable, "--serve-clipboard"}, text, false);
}

int ServeClipboard() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Standard input has done its work: from here on it is /dev/null, like the other two.
    if (int null = ::open("/dev/null", O_RDONLY); null >= 0) {
        ::dup2(null, 0);
        if (null != 0) ::close(null);
    }
    QClipboard* clip = QGuiApplication::clipboard();
    clip->setText(QString::fromStdString(text));
    QObject::connect(clip, &QClipboard::dataChanged, qApp, [clip] {
        if (!clip->ownsClipboard()) QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

}  // namespace vurd
