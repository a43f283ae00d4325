// Desktop notifications through the freedesktop notification service on the D-Bus session bus
// (org.freedesktop.Notifications), with Qt's own D-Bus module.
#pragma once

#include <string>

namespace vurd {

// Sends one notification (a new one each time: every job has its own result). Nothing happens
// when this user has no session bus (none is ever started for it: no autolaunch) or no service
// answers. The texts are plain: where the service reads markup, they are escaped for it.
// Returns whether the service took the notification.
bool SendDesktopNotification(const std::string& title, const std::string& body);

}  // namespace vurd
