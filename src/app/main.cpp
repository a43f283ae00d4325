// vurd: a window, menus and two key lists in front of a PGP 2.x style command-line engine.
#include <sys/stat.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/environment.h"
#include "core/gui/data_dir.h"
#include "core/gui/platform_plugin.h"
#include "core/gui/qt_host.h"
#include "dialogs/gui/help_window.h"
#include "operations/app_context.h"
#include "operations/startup.h"

namespace {

const char* kUsage =
    "Usage: vurd [FILE | -E | -D | -A | E FILE | D FILE | A FILE]\n"
    "       vurd -h | --help | --version\n"
    "\n"
    "Without arguments Vurd opens its window. With an argument it performs one operation and ends:\n"
    "  FILE       decrypt FILE when it holds ASCII armor, otherwise encrypt it to the drop recipients\n"
    "  -E, -D, -A encrypt, decrypt or auto-detect the clipboard text; the result replaces the clipboard\n"
    "  E FILE     encrypt FILE to the drop recipients (also D FILE to decrypt, A FILE to auto-detect;\n"
    "             the letter may carry a leading \"-\")\n"
    "\n"
    "-h and --help print this text, --version the version.\n"
    "\n"
    "Environment: PGPPATH (the PGP directory, default ~/.pgp), GNUPGHOME (the GnuPG home, default the\n"
    "PGP directory), TEMP/TMP/TMPDIR (job files), VURD_TERMINAL (the console command, or \"inline\"),\n"
    "XDG_CONFIG_HOME (the base of vurd/vurd.ini, default ~/.config), DISPLAY/WAYLAND_DISPLAY (without\n"
    "either, no window). More in vurd(1).\n";

// The directory of this program's executable, as the kernel names it (links resolved).
std::string ProgramDir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string file(path, static_cast<std::size_t>(n));
    const std::size_t slash = file.rfind('/');
    return slash == 0 ? "/" : file.substr(0, slash);
}

// A helper program: beside this program in the build tree, or in libexec/vurd when installed.
std::string FindHelperProgram(const std::string& dir, const std::string& name) {
    for (const std::string& candidate : {dir + "/" + name, dir + "/../libexec/vurd/" + name}) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(candidate.c_str(), X_OK) != 0)
            continue;
        if (char* real = ::realpath(candidate.c_str(), nullptr)) {
            std::string found(real);
            std::free(real);
            return found;
        }
    }
    return {};
}

// Where the sound file is looked for: where the user started the program, then among the data
// (share/vurd beside the program's directory, when it holds the help).
std::vector<std::string> SoundFileDirs(const std::string& programDir) {
    std::vector<std::string> dirs;
    if (char* cwd = ::getcwd(nullptr, 0)) {
        dirs.emplace_back(cwd);
        std::free(cwd);
    }
    const std::size_t slash = programDir.rfind('/');
    const std::string data =
        (slash == std::string::npos || slash == 0 ? "" : programDir.substr(0, slash)) + "/share/vurd";
    struct stat st {};
    if (::stat((data + "/help").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(data);
    return dirs;
}

// Without a session bus, D-Bus would start one of its own ("dbus-launch --autolaunch") the first
// time Qt asks for it: the accessibility bridge and the platform theme's check for a global menu
// bar do. An address where no bus can be (D-Bus takes an empty one for none given) lets that first
// attempt fail at once; the bridge is made while it holds (D-Bus and Qt keep the failed
// connection), and the jobs' programs get the environment as it was. With a bus (or AT_SPI_BUS_ADDRESS for
// the bridge) nothing is changed.
class NoSessionBusAutolaunch {
  public:
    NoSessionBusAutolaunch()
        : active_(vurd::SessionBusMissing(
              [](const std::string& n) { return qEnvironmentVariable(n.c_str()).toStdString(); })) {
        if (!active_) return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    }
    // Once the application object exists.
    void settle() {
        if (!active_) return;
        QAccessible::isActive();
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

  private:
    bool active_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--serve-clipboard") {
        QGuiApplication app(argc, argv);
        return vurd::ServeClipboard();
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::puts("vurd " VURD_VERSION);
        return 0;
    }
    const bool headless = std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
                          qEnvironmentVariable("QT_QPA_PLATFORM").isEmpty();
    if (headless) {
        if (args.empty()) {
            std::fputs(
                "vurd: no display. Start it on a desktop, or give a file to work on (see vurd --help).\n",
                stderr);
            return 2;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The stand-in platform's own notices mean nothing in a terminal.
        if (qEnvironmentVariableIsEmpty("VURD_DEBUG"))
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }
    // A Wayland session without an X server: Qt's Wayland platform, not a failed X connection.
    if (!headless && std::getenv("DISPLAY") == nullptr && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "wayland");
    // Qt aborts when the plugin of the platform it is told to use is missing: say what to install.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(':', 0, 0);
    if (platform == QLatin1String("wayland") &&
        !vurd::PlatformPluginIn(vurd::PlatformPluginDirs(), "wayland")) {
        std::fputs(vurd::MissingWaylandPluginText(std::getenv("DISPLAY") != nullptr).c_str(), stderr);
        return 1;
    }
    // The application object is made after the start-up job has begun, and ends after the desktop host.
    std::optional<QApplication> app;
    vurd::QtHost host(headless);
    vurd::AppContext ctx(host);
    const std::string programDir = ProgramDir();
    ctx.interpreterPath = FindHelperProgram(programDir, "vurd-batch");
    if (ctx.interpreterPath.empty()) ctx.interpreterPath = programDir + "/vurd-batch";
    ctx.pgpProgramPath = FindHelperProgram(programDir, "pgp");
    // The start-up job's console comes up while Qt starts, when nothing before it has a message.
    if (!headless) vurd::BeginStartupEarly(ctx, SoundFileDirs(programDir));

    NoSessionBusAutolaunch noAutolaunch;
    app.emplace(argc, argv);
    noAutolaunch.settle();
    QApplication::setApplicationName("vurd");
    // The desktop entry's name: the Wayland app id, which desktops match to the entry and its icon.
    QGuiApplication::setDesktopFileName(VURD_DESKTOP_ID);
    QApplication::setQuitOnLastWindowClosed(false);

    const std::string dataDir = vurd::FindDataDir();
    vurd::MainWindow window(ctx, dataDir, vurd::MainWindow::Build::kDuringStartupJob);
    host.setDialogParent(&window);
    host.setHelpFactory([dataDir] { return new vurd::HelpWindow(dataDir + "/help"); });
    int status = window.start(args);
    if (status < 0) status = QApplication::exec();
    host.handOverClipboard(QCoreApplication::applicationFilePath().toStdString());
    return status;
}
