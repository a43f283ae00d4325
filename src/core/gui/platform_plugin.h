// Whether Qt's platform plugin for a platform is installed, asked before the application object is
// made: Qt itself ends the program with an abort when the plugin it is told to use is missing.
#pragma once

#include <string>
#include <vector>

namespace vurd {

// The folders that Qt looks for platform plugins in: QT_QPA_PLATFORM_PLUGIN_PATH, each folder of
// QT_PLUGIN_PATH with "/platforms", and the plugin folder of the Qt libraries.
std::vector<std::string> PlatformPluginDirs();

// True when one of the folders holds the plugin of the platform ("wayland": libqwayland-generic.so
// or libqwayland-egl.so; any other name: libq<name>.so).
bool PlatformPluginIn(const std::vector<std::string>& dirs, const std::string& platform);

// What to tell the user when the Wayland plugin is missing; withDisplay: an X server is there too.
std::string MissingWaylandPluginText(bool withDisplay);

}  // namespace vurd
