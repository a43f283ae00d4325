/*
 * Answers from the file system and environment alone, so it works before any application object
 * exists. The folder list feeds the plugin check, which looks for file names and does not load the
 * libraries. The message text is a separate step that checks nothing itself and relies on its
 * caller for whether an X server is there.
 */
#include "core/gui/platform_plugin.h"

#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <system_error>

namespace vurd {

std::vector<std::string> PlatformPluginDirs() {
    std::vector<std::string> dirs;
    const QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    // Taken as one folder, neither split at colons nor given "/platforms".
    if (!direct.isEmpty()) dirs.push_back(direct.toStdString());
    // "/a::/b" gives "/a/platforms" and "/b/platforms"; an empty part, if kept, would add
    // "/platforms" at the root.
    for (const QString& dir : qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts))
        dirs.push_back((dir + "/platforms").toStdString());
    dirs.push_back((QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms").toStdString());
    return dirs;
}

bool PlatformPluginIn(const std::vector<std::string>& dirs, const std::string& platform) {
    // Either Wayland file is enough; "xcb" gives the single name libqxcb.so.
    const std::vector<std::string> files =
        platform == "wayland" ? std::vector<std::string>{"libqwayland-generic.so", "libqwayland-egl.so"}
                              : std::vector<std::string>{"libq" + platform + ".so"};
    for (const std::string& dir : dirs) {
        for (const std::string& file : files) {
            // With an error code, a folder that is missing or unreadable counts as not holding the
            // plugin instead of throwing.
            std::error_code error;
            if (std::filesystem::is_regular_file(std::filesystem::path(dir) / file, error)) return true;
        }
    }
    return false;
}

std::string MissingWaylandPluginText(bool withDisplay) {
    const std::string install = "    sudo apt install qt6-wayland\n";
    if (withDisplay)
        return "vurd: QT_QPA_PLATFORM asks for Wayland, but Qt's Wayland platform plugin is not installed.\n"
               "Install it with\n" +
               install + "or unset QT_QPA_PLATFORM to use the X server (DISPLAY).\n";
    return "vurd: this is a Wayland session without an X server (DISPLAY is not set), and Qt's Wayland\n"
           "platform plugin is not installed. Install it with\n" +
           install +
           "(and a Wayland terminal for the jobs, e.g. foot), or start Vurd where an X server runs.\n";
}

}  // namespace vurd
