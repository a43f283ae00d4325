#include "core/gui/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "core/environment.h"

namespace vurd {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 2000;  // a service that hangs does not hold the window for longer

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Whether the service reads markup in a notification's body (its "body-markup" capability).
bool ReadsBodyMarkup(QDBusConnection& bus) {
    // Kept for the life of the process once the service has answered; a failed call leaves it
    // unset, so the next notification asks again.
    static std::optional<bool> known;
    if (!known) {
        const QDBusReply<QStringList> caps =
            bus.call(Call(QStringLiteral("GetCapabilities")), QDBus::Block, kCallTimeoutMs);
        if (!caps.isValid()) return true;  // not known this time: escaping is the safe side
        known = caps.value().contains(QStringLiteral("body-markup"));
    }
    return *known;
}

}  // namespace

bool SendDesktopNotification(const std::string& title, const std::string& body) {
    const bool noBus = SessionBusMissing(
        [](const std::string& name) { return qEnvironmentVariable(name.c_str()).toStdString(); });
    if (noBus) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QString text = QString::fromStdString(body);
    if (ReadsBodyMarkup(bus)) text = text.toHtmlEscaped();
    QDBusMessage notify = Call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(VURD_DESKTOP_ID));
    notify << QStringLiteral("Vurd") << uint(0) << QStringLiteral(VURD_DESKTOP_ID)
           << QString::fromStdString(title) << text << QStringList() << hints << -1;
    const QDBusReply<uint> id = bus.call(notify, QDBus::Block, kCallTimeoutMs);
    return id.isValid();
}

}  // namespace vurd
