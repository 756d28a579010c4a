#include "app/ui/WebEngineSetup.h"

#include <unistd.h>

#include <QByteArray>
#include <QUrl>
#include <string>

#include "app/ui/BuildConfig.h"

namespace pelloran {

void prepareWebEngine(int&, char**&) {
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Keep the embedded browser off every network but the service's.
    flags += " --disable-background-networking --disable-component-update --no-first-run";
    const std::string connectTo = build::connectTo;
    if (!connectTo.empty()) {
        const QUrl origin(QString::fromUtf8(build::serviceOrigin));
        flags += " --host-resolver-rules=\"MAP " + origin.host().toUtf8() + " " +
                 QByteArray::fromStdString(connectTo.substr(0, connectTo.rfind(':'))) + "\"";
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

}  // namespace pelloran
