/*
 * Answers the application's own options by writing their text to `out` and returning exit status
 * 0, or returns nothing so that start-up goes on. Arguments are scanned in order and the first
 * recognised one decides.
 */
#include "app/ui/CommandLine.h"

#include <string_view>

#include "pelloran/Version.h"

namespace pelloran {

namespace {

constexpr const char* help =
    "Usage: pelloran-driver [--help] [--version]\n"
    "\n"
    "Pelloran Driver keeps one local folder and your private Pelloran cloud area in step.\n"
    "Sign in on the service's page in the window, pair a folder, review each sync and confirm\n"
    "it with \"Sync now\". Nothing is ever deleted or overwritten, on either side.\n"
    "\n"
    "Options:\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are accepted too. A second start brings the\n"
    "running window to the front.\n"
    "\n"
    "Environment:\n"
    "  PELLORAN_DEBUG=1   log the application's debug messages and the web engine's and Qt's\n"
    "                     own messages (off by default)\n";

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv, std::ostream& out) {
    // Starts at 1 to skip the program name. With both options given, whichever comes first is
    // answered, so "--version --help" prints only the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            out << help;
            return 0;
        }
        if (argument == "--version") {
            out << "pelloran-driver " << version << '\n';
            return 0;
        }
    }
    // Unknown arguments, Qt's own options among them, are passed over rather than rejected.
    return std::nullopt;
}

}  // namespace pelloran
