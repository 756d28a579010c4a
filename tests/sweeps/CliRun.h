#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pelloran::sweeps {

// How one run of the command-line client is made: where it talks to, and what the preloaded
// call shim (CallShim.c) is asked to do in it. An empty `shim` map runs the client plainly.
struct CliSetup {
    std::filesystem::path cli;  // pelloran-driver-cli
    std::filesystem::path shimLibrary;
    int httpsPort = 0;
    std::filesystem::path caFile;
    bool valgrind = false;  // run the client under valgrind (errors make it fail)
};

struct CliResult {
    int status = -1;      // exit status; -1 when it did not exit
    bool killed = false;  // ended by SIGKILL (the shim's kill)
    bool timedOut = false;
    std::string out;  // standard output
    std::string err;  // standard error
    // The last line of standard error: the error's user text on a failure.
    std::string lastErrorLine() const;
};

// Runs `pelloran-driver-cli --connect-to ... --ca-file ... --cookies COOKIES --state-dir STATE
// COMMAND FOLDER` and waits for it (at most 300 s, then kills it). `shimEnv` holds the
// PELLORAN_SHIM_* variables; when it is not empty the shim is preloaded.
CliResult runCli(const CliSetup& setup, const std::filesystem::path& cookies,
                 const std::filesystem::path& stateDir, const std::string& command,
                 const std::filesystem::path& folder,
                 const std::map<std::string, std::string>& shimEnv = {});

}  // namespace pelloran::sweeps
