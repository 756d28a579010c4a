#pragma once

#include <QLoggingCategory>

#include <string>
#include <vector>

namespace pelloran {

// The sign-in browser's decisions (certificate trust for the service).
Q_DECLARE_LOGGING_CATEGORY(browserLog)

// The one logging set-up of the application, made first thing in main(). By default the log
// holds the application's own warnings only: its debug messages, Qt's internal categories
// ("qt.*"), the pages' console ("js") and the web engine's own (Chromium's) log are off. With
// the environment variable PELLORAN_DEBUG set to 1 all of them are on. QT_LOGGING_RULES still
// overrides single categories either way.
class Logging {
public:
    // True when PELLORAN_DEBUG is "1".
    static bool verbose();

    // Installs the category rules.
    static void setUp();

    // The web engine's switches for its own log (after --webEngineArgs).
    static std::vector<std::string> webEngineSwitches();
};

}  // namespace pelloran
