#pragma once

#include <string>

namespace pelloran {

// Prepares the process for Qt WebEngine before the QApplication exists: the engine's sandbox
// refuses to start as root, so it is switched off there, and, for the local cloud, the service
// host is mapped to its loopback address. Must be called first thing in main().
void prepareWebEngine(int& argc, char**& argv);

// The same, mapping the service host's port 443 to `connectTo` ("address:port", empty: no
// mapping) instead of the build's address (tests run their own local cloud).
void prepareWebEngine(int& argc, char**& argv, const std::string& connectTo);

}  // namespace pelloran
