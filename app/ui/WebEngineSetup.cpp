#include "app/ui/WebEngineSetup.h"

#include <unistd.h>

#include <QByteArray>
#include <QUrl>
#include <string>
#include <vector>

#include "app/ui/BuildConfig.h"
#include "app/ui/Logging.h"

namespace pelloran {

void prepareWebEngine(int& argc, char**& argv) {
    prepareWebEngine(argc, argv, build::connectTo);
}

void prepareWebEngine(int& argc, char**& argv, const std::string& connectTo) {
    // The engine's sandbox cannot start as root; everywhere else it stays on.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // Chromium switches reach the engine only after --webEngineArgs on the command line (the
    // environment variable splits on spaces, and a host rule contains one).
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    args.assign(argv, argv + argc);
    args.emplace_back("--webEngineArgs");
    // Keep the embedded browser off every network but the service's.
    args.emplace_back("--disable-background-networking");
    args.emplace_back("--disable-component-update");
    args.emplace_back("--no-first-run");
    for (std::string& logSwitch : Logging::webEngineSwitches())
        args.push_back(std::move(logSwitch));
    if (!connectTo.empty()) {
        const QUrl origin(QString::fromUtf8(build::serviceOrigin));
        args.push_back("--host-rules=MAP " + origin.host().toStdString() + ":443 " + connectTo);
    }
    pointers.clear();
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(args.size());
    argv = pointers.data();
}

}  // namespace pelloran
