#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/ui/MainWindow.h"
#include "app/ui/WebEngineSetup.h"

namespace {

// The real window, with the real web engine, under the test's display (Xvfb in CI).
TEST(MainWindow, ShowsTitledWindowWithPersistentWebView) {
    pelloran::MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pelloran Driver"));
    EXPECT_GE(window.minimumWidth(), 940);
    EXPECT_GE(window.minimumHeight(), 640);
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("sidebar")), nullptr);

    auto* view = window.findChild<QWebEngineView*>(QStringLiteral("webView"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    QWebEngineProfile* profile = view->page()->profile();
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_EQ(profile->storageName(), QStringLiteral("pelloran"));
    EXPECT_TRUE(view->url().toString().endsWith(QStringLiteral("/sign-in")));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    pelloran::prepareWebEngine(argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
