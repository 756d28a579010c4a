// The real desktop notifier over a real D-Bus session bus: a private dbus-daemon started for this
// program (never the machine's own bus), with a fake notification service on it that records
// each Notify call as the desktop's service would receive it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/model/RunSummary.h"
#include "app/platform/DesktopNotifier.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

// A session bus of this program's own. No service directory is configured, so calling a name
// nobody owns never starts a notification daemon installed on the machine.
class PrivateSessionBus : public ::testing::Environment {
public:
    static inline QString address;

    void SetUp() override {
        const QString config = QString::fromStdString((folder_.path() / "bus.conf").string());
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << config.toStdString();
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(QString::fromStdString(folder_.path().string()))
                       .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                       QStringLiteral("--nofork")});
        ASSERT_TRUE(daemon_.waitForStarted())
            << "dbus-daemon could not be started (scripts/bootstrap installs it): "
            << daemon_.errorString().toStdString();
        while (!daemon_.canReadLine())
            ASSERT_TRUE(daemon_.waitForReadyRead(10000))
                << "dbus-daemon printed no address: "
                << daemon_.readAllStandardError().toStdString();
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Read by QDBusConnection::sessionBus() when first used, which no test did yet.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }

    void TearDown() override {
        daemon_.terminate();
        daemon_.waitForFinished();
    }

private:
    TempFolder folder_{"private-bus"};
    QProcess daemon_;
};

const auto* const privateBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// A notification service as the desktop offers it, on a connection of its own: records every
// Notify call with its signature and answers it with a new id.
class FakeNotificationService : public QDBusVirtualObject {
public:
    std::vector<QDBusMessage> calls;

    FakeNotificationService()
        : bus_(QDBusConnection::connectToBus(PrivateSessionBus::address,
                                             QStringLiteral("notification-service"))) {}
    ~FakeNotificationService() override {
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
    }

    // Claims the service's name on the bus (false when that failed).
    bool start() {
        return bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
               bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.Notifications")) return false;
        if (message.member() == QStringLiteral("Notify")) {
            calls.push_back(message);
            connection.send(message.createReply(QVariant::fromValue(++lastId_)));
            return true;
        }
        if (message.member() == QStringLiteral("GetCapabilities")) {
            connection.send(message.createReply(QStringList{QStringLiteral("body")}));
            return true;
        }
        return false;
    }

private:
    QDBusConnection bus_;
    uint lastId_ = 0;
};

// Collects the warnings the code under test logs while it lives.
class Warnings {
public:
    Warnings() {
        logged_.clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtWarningMsg) logged_.push_back(text.toStdString());
            });
    }
    ~Warnings() { qInstallMessageHandler(previous_); }
    const std::vector<std::string>& logged() const { return logged_; }

private:
    static inline std::vector<std::string> logged_;
    QtMessageHandler previous_ = nullptr;
};

// Runs the event loop until `done` holds; false when `limitMs` passed first (the watchdog).
bool waitUntil(const std::function<bool()>& done, qint64 limitMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The texts the model gives an automatic run that transferred something and a failure that
// switched automatic sync off, non-ASCII characters included.
std::string transferredSummary() {
    RunSummary summary;
    summary.uploads = 2;
    summary.downloads = 1;
    summary.conflictCopies = 1;
    summary.bytes = 3'100'000;
    summary.elapsed = std::chrono::seconds(4);
    return "Photos: " + summary.text().toStdString();
}

TEST(DesktopNotifierTest, TheServiceReceivesTheModelsTitleAndBody) {
    FakeNotificationService service;
    ASSERT_TRUE(service.start());
    Warnings warnings;
    DesktopNotifier notifier("Pelloran Driver");
    struct Case {
        std::string title;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"Automatic sync completed", transferredSummary()},
        {"Automatic sync is off",
         "Pelloran returned HTTP 500. Nothing was deleted. (a.txt: the service answered HTTP 500 "
         "to the upload) Automatic sync was switched off for “Photos” because of this failure; "
         "review sync to go on."},
    };
    for (const Case& c : cases) {
        service.calls.clear();
        notifier.notify(c.title, c.body);
        EXPECT_TRUE(service.calls.empty()) << "notify() waited for the service: " << c.title;
        ASSERT_TRUE(waitUntil([&] { return !service.calls.empty(); })) << c.title;
        ASSERT_EQ(service.calls.size(), 1u);
        const QDBusMessage& call = service.calls[0];
        EXPECT_EQ(call.path().toStdString(), "/org/freedesktop/Notifications");
        EXPECT_EQ(call.signature().toStdString(), "susssasa{sv}i");
        const QList<QVariant> args = call.arguments();
        ASSERT_EQ(args.size(), 8);
        EXPECT_EQ(args[0].toString().toStdString(), "Pelloran Driver");  // app_name
        EXPECT_EQ(args[1].toUInt(), 0u) << "a new notification, replacing none";
        EXPECT_EQ(args[2].toString().toStdString(), "folder-sync");  // app_icon
        EXPECT_EQ(args[3].toString().toStdString(), c.title);        // summary
        EXPECT_EQ(args[4].toString().toStdString(), c.body);         // body
        EXPECT_EQ(args[7].toInt(), -1) << "the service's own display time";
    }
    EXPECT_EQ(transferredSummary(),
              "Photos: 2 uploads, 1 download (1 conflict copy) · 3.1 MB in 4.0 s");
    // The answers (the notifications' ids) arrive; none of them is a failure worth a warning.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(warnings.logged(), std::vector<std::string>{});
}

// A desktop whose bus has no notification service: notify() returns at once, the application
// goes on, and the log says which notification was not shown and why.
TEST(DesktopNotifierTest, WithoutAServiceOnTheBusTheNotificationIsLoggedAsNotShown) {
    Warnings warnings;
    DesktopNotifier notifier("Pelloran Driver");
    notifier.notify("Automatic sync completed", transferredSummary());
    ASSERT_TRUE(waitUntil([&] { return !warnings.logged().empty(); }))
        << "the missing service went unnoticed";
    ASSERT_EQ(warnings.logged().size(), 1u);
    const std::string& warning = warnings.logged()[0];
    EXPECT_EQ(warning.find("Notification \"Automatic sync completed\" not shown: "), 0u) << warning;
    EXPECT_NE(warning.find("org.freedesktop.Notifications"), std::string::npos) << warning;

    // And a service that comes later is reached by the same notifier.
    FakeNotificationService service;
    ASSERT_TRUE(service.start());
    notifier.notify("Automatic sync completed", transferredSummary());
    ASSERT_TRUE(waitUntil([&] { return !service.calls.empty(); }));
}

}  // namespace
}  // namespace pelloran::testing
