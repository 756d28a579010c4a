// The real desktop notifier over a real D-Bus session bus: a private dbus-daemon started for this
// program (never the machine's own bus), with a fake notification service on it that records
// each Notify call as the desktop's service would receive it.

#include <gtest/gtest.h>

#include <QMutex>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

#include "app/model/RunSummary.h"
#include "app/platform/DesktopNotifier.h"
#include "tests/app/AppModelFakes.h"
#include "tests/support/PrivateSessionBus.h"

namespace pelloran::testing {
namespace {

const auto* const privateBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// A notification service as the desktop offers it: answers each Notify call with an id.
struct FakeNotificationService : FakeBusService {
    FakeNotificationService()
        : FakeBusService(QStringLiteral("org.freedesktop.Notifications"),
                         QStringLiteral("/org/freedesktop/Notifications"),
                         QStringLiteral("org.freedesktop.Notifications"),
                         {{QStringLiteral("Notify"), {QVariant::fromValue(7u)}}}) {}
};

// Collects the warnings the code under test logs while it lives.
class Warnings {
public:
    Warnings() {
        QMutexLocker lock(&mutex_);
        logged_.clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                QMutexLocker lock(&mutex_);
                if (type == QtWarningMsg) logged_.push_back(text.toStdString());
            });
    }
    ~Warnings() { qInstallMessageHandler(previous_); }
    std::vector<std::string> logged() const {
        QMutexLocker lock(&mutex_);
        return logged_;
    }

private:
    // Warnings may come from any thread (the fake service has one of its own).
    static inline QMutex mutex_;
    static inline std::vector<std::string> logged_;
    QtMessageHandler previous_ = nullptr;
};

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
        const std::size_t before = service.calls().size();
        // The service answers only after notify() returned: a notifier that waited for the
        // answer would have given up on it by then and logged the notification as not shown.
        service.holdAnswers();
        notifier.notify(c.title, c.body);
        service.releaseAnswers();
        ASSERT_TRUE(waitUntil([&] { return service.calls().size() > before; })) << c.title;
        ASSERT_EQ(service.calls().size(), before + 1);
        const QDBusMessage call = service.calls().back();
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
    spin(std::chrono::milliseconds(300));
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
    const std::string warning = warnings.logged()[0];
    EXPECT_EQ(warning.find("Notification \"Automatic sync completed\" not shown: "), 0u) << warning;
    EXPECT_NE(warning.find("org.freedesktop.Notifications"), std::string::npos) << warning;

    // And a service that comes later is reached by the same notifier.
    FakeNotificationService service;
    ASSERT_TRUE(service.start());
    notifier.notify("Automatic sync completed", transferredSummary());
    ASSERT_TRUE(waitUntil([&] { return !service.calls().empty(); }));
}

}  // namespace
}  // namespace pelloran::testing
