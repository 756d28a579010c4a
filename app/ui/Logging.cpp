#include "app/ui/Logging.h"

#include <QByteArray>

namespace pelloran {

Q_LOGGING_CATEGORY(browserLog, "pelloran.browser", QtWarningMsg)

bool Logging::verbose() {
    return qgetenv("PELLORAN_DEBUG") == "1";
}

void Logging::setUp() {
    if (verbose())
        QLoggingCategory::setFilterRules(QStringLiteral("pelloran.*=true\njs=true"));
    else
        // "default" holds what the web engine says of itself through Qt ("Sandboxing disabled by
        // user."); the application's own messages all have categories of their own.
        QLoggingCategory::setFilterRules(
            QStringLiteral("qt.*=false\njs=false\ndefault.debug=false\ndefault.info=false"));
}

// Chromium logs to standard error by itself, outside Qt's categories; only its fatal messages
// stay on by default.
std::vector<std::string> Logging::webEngineSwitches() {
    if (verbose()) return {"--enable-logging=stderr", "--log-level=0"};
    return {"--log-level=3"};
}

}  // namespace pelloran
