#pragma once

namespace pelloran {

// Prepares the process for Qt WebEngine before the QApplication exists: the engine's sandbox
// refuses to start as root, so it is switched off there, and, for the local cloud, the service
// host is mapped to its loopback address. Must be called first thing in main().
void prepareWebEngine(int& argc, char**& argv);

}  // namespace pelloran
