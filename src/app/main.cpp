// vurd: a window, menus and two key lists in front of a PGP 2.x style command-line engine.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/environment.h"
#include "core/gui/data_dir.h"
#include "core/gui/platform_plugin.h"
#include "core/gui/qt_host.h"
#include "dialogs/gui/help_window.h"
#include "operations/app_context.h"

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

// A helper program: beside this program in the build tree, or in libexec/vurd when installed.
std::string FindHelperProgram(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + "/" + name, dir + "/../libexec/vurd/" + name}) {
        QFileInfo fi(candidate);
        if (fi.isExecutable() && fi.isFile()) return fi.canonicalFilePath().toStdString();
    }
    return {};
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
    NoSessionBusAutolaunch noAutolaunch;
    QApplication app(argc, argv);
    noAutolaunch.settle();
    QApplication::setApplicationName("vurd");
    // The desktop entry's name: the Wayland app id, which desktops match to the entry and its icon.
    QGuiApplication::setDesktopFileName(VURD_DESKTOP_ID);
    QApplication::setQuitOnLastWindowClosed(false);

    vurd::QtHost host(headless);
    vurd::AppContext ctx(host);
    ctx.interpreterPath = FindHelperProgram("vurd-batch");
    if (ctx.interpreterPath.empty())
        ctx.interpreterPath = QCoreApplication::applicationDirPath().toStdString() + "/vurd-batch";
    ctx.pgpProgramPath = FindHelperProgram("pgp");
    const std::string dataDir = vurd::FindDataDir();
    vurd::MainWindow window(ctx, dataDir, vurd::MainWindow::Build::kDuringStartupJob);
    host.setDialogParent(&window);
    host.setHelpFactory([dataDir] { return new vurd::HelpWindow(dataDir + "/help"); });
    int status = window.start(args);
    if (status < 0) status = QApplication::exec();
    host.handOverClipboard(QCoreApplication::applicationFilePath().toStdString());
    return status;
}
