// The status icon on a desktop that has a status-icon host: a private D-Bus session bus with a
// fake StatusNotifierWatcher on it (what the desktop's panel registers), the real window over a
// model with fakes and the real local cloud. Its own program, because Qt looks for the host once
// per process and the other window tests run without one.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>

#include <string>

#include "app/ui/MainWindow.h"
#include "app/ui/TrayIcon.h"
#include "tests/app/AppModelFakes.h"
#include "tests/app/CloudTestSupport.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

const auto* const privateBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// The desktop panel's side of status icons: items register with it.
struct FakeStatusNotifierWatcher : FakeBusService {
    FakeStatusNotifierWatcher()
        : FakeBusService(QStringLiteral("org.kde.StatusNotifierWatcher"),
                         QStringLiteral("/StatusNotifierWatcher"),
                         QStringLiteral("org.kde.StatusNotifierWatcher"),
                         {{QStringLiteral("RegisterStatusNotifierItem"), {}},
                          {QStringLiteral("RegisterStatusNotifierHost"), {}}},
                         {{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                          {QStringLiteral("ProtocolVersion"), 0}}) {}
};

TEST(StatusIconTest, WithAHostTheIconShowsAndClosingTheWindowKeepsTheApplicationRunning) {
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    const std::string email = "status-icon@pelloran.localhost";
    sharedCloud().addUser(email, "status-icon-password");
    const LocalCloudProcess::Session session = sharedCloud().createSession(email);
    TempFolder support{"status-icon-support"};
    TempFolder folder{"status-icon-folder"};
    ModelHarness h{cloudConfig(), support.path()};
    MainWindow window{*h};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    TrayIcon tray(*h, window);

    h.web->setCookies({sessionCookie(session)});
    click(window, "useSignedInAccountButton");
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    ASSERT_TRUE(h->connected()) << message(*h);
    h.chooser->answer = folder.path();
    click(window, "chooseFolderButton");
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    EXPECT_FALSE(tray.shown()) << "no icon while nothing runs automatically";
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    click(window, "automaticReviewToggle");
    ASSERT_TRUE(h->automaticReview());
    EXPECT_TRUE(tray.shown());
    // The icon reached the panel: it registered with the watcher.
    ASSERT_TRUE(waitUntil([&] { return !watcher.calls().empty(); }));
    EXPECT_EQ(watcher.calls()[0].member().toStdString(), "RegisterStatusNotifierItem");

    // Closing the window hides it; the application no longer ends with its last window.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    // Automation off: the icon goes, the window comes back, and closing it ends the application.
    click(window, "automaticReviewToggle");
    ASSERT_FALSE(h->automaticReview());
    EXPECT_FALSE(tray.shown());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

}  // namespace
}  // namespace pelloran::testing
