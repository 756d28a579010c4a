#include <QApplication>

#include "app/ui/DriverApplication.h"
#include "app/ui/WebEngineSetup.h"

int main(int argc, char** argv) {
    pelloran::prepareWebEngine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelloran Driver"));
    pelloran::DriverApplication driver(pelloran::buildConfiguration());
    driver.window().resize(1080, 720);
    driver.window().show();
    return app.exec();
}
