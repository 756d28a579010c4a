#include <QApplication>

#include "app/ui/MainWindow.h"
#include "app/ui/WebEngineSetup.h"

int main(int argc, char** argv) {
    pelloran::prepareWebEngine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelloran Driver"));
    pelloran::MainWindow window;
    window.resize(1080, 720);
    window.show();
    return app.exec();
}
