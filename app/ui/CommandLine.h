#pragma once

#include <optional>
#include <ostream>

namespace pelloran {

// The application's own command-line arguments, answered first thing in main(), before the web
// engine or a display is needed: "--help" (or "-h") and "--version" print their text to `out`
// and return the exit status 0. Anything else returns nothing and is left to Qt (its -platform,
// -style and similar options); the application itself has no run-time configuration.
std::optional<int> answerCommandLine(int argc, char** argv, std::ostream& out);

}  // namespace pelloran
