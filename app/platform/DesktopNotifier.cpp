#include "app/platform/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <QtDebug>

namespace pelloran {

namespace {

// How long an answer is awaited (in the background) before the notification is logged as not
// shown; a notification service answers at once.
constexpr int answerWaitMs = 10000;

void logNotShown(const QString& summary, const QString& reason) {
    qWarning().noquote()
        << QStringLiteral("Notification \"%1\" not shown: %2").arg(summary, reason);
}

}  // namespace

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
    const QString summary = QString::fromStdString(title);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logNotShown(summary, QStringLiteral("no D-Bus session bus: ") + bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default); the types make the signature "susssasa{sv}i" the service requires.
    call << QString::fromStdString(applicationName_) << 0u << QStringLiteral("folder-sync")
         << summary << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
    // The answer (the notification's id) is not needed; only a failure is, for the log.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerWaitMs),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [summary](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) logNotShown(summary, finished->error().message());
                         finished->deleteLater();
                     });
}

}  // namespace pelloran
