#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include <memory>
#include <string>

#include "app/ui/WebEngineSetup.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

// The main() of the GUI tests: fresh per-user directories, the local cloud, then the web engine
// mapped to it and the application object. Runs under the test's display (Xvfb in CI).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display and no cloud.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    pelloran::testing::TempFolder home("gui-test-home");
    pelloran::testing::useFreshUserDirectories(home.path());
    auto cloud = std::make_unique<pelloran::testing::LocalCloudProcess>();
    pelloran::testing::setSharedCloud(cloud.get());

    pelloran::prepareWebEngine(argc, argv, "127.0.0.1:" + std::to_string(cloud->httpsPort()));
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Pelloran Driver Tests"));
        // Sizes and numbers as the tests spell them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        result = RUN_ALL_TESTS();
    }
    pelloran::testing::setSharedCloud(nullptr);
    return result;
}
