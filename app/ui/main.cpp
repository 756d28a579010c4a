#include <QApplication>
#include <QIcon>

#include <iostream>

#include "app/ui/BuildConfig.h"
#include "app/ui/CommandLine.h"
#include "app/ui/DriverApplication.h"
#include "app/ui/Logging.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/WebEngineSetup.h"
#include "app/ui/WindowGeometry.h"
#include "pelloran/Version.h"

namespace {

// Shows the window in front of the others, also when it was minimised or hidden.
void bringToFront(QWidget& window) {
    window.show();
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
    window.activateWindow();
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = pelloran::answerCommandLine(argc, argv, std::cout)) return *status;
    pelloran::Logging::setUp();
    pelloran::prepareWebEngine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelloran Driver"));
    QApplication::setApplicationVersion(QString::fromUtf8(pelloran::version));
    // Ties the window to the installed desktop entry (its icon and name in docks and task bars).
    QApplication::setDesktopFileName(QStringLiteral("org.pelloran.driver"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pelloran-icon.svg")));

    const QString appId = QString::fromUtf8(pelloran::build::appId);
    pelloran::SingleInstance instance(pelloran::SingleInstance::defaultDirectory(), appId);
    try {
        if (instance.claim() == pelloran::SingleInstance::Claim::notified) {
            std::cout << "Pelloran Driver is already running; its window was brought to the front."
                      << std::endl;
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << "pelloran-driver: " << error.what() << std::endl;
        return 1;
    }

    pelloran::DriverApplication driver(pelloran::buildConfiguration());
    pelloran::MainWindow& window = driver.window();
    auto* geometry = new pelloran::WindowGeometry(window, appId);
    if (!geometry->restore()) window.resize(1080, 720);
    QObject::connect(&instance, &pelloran::SingleInstance::activationRequested, &window,
                     [&window] { bringToFront(window); });
    window.show();
    return app.exec();
}
