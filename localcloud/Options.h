#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelloran::localcloud {

// One account given on the command line.
struct UserSpec {
    std::string email;
    std::string password;
    bool verified = true;
};

// Everything the command line decides. Defaults give a server that a newcomer can run as is.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8443;                 // 0: any free port, announced on stdout
    std::optional<int> controlPort;  // absent: no control interface
    std::filesystem::path dataDir;
    std::string origin = "https://pelloran.localhost";
    std::vector<UserSpec> users;
    bool demoUser = true;
    std::int64_t pendingMs = 0;           // how long a new upload stays "pending"
    std::int64_t deleteAfterMs = 10'000;  // how long a removed file stays "deleting"
    int pageSize = 50;
    int rateLimit = 0;  // API requests per client and minute; 0: unlimited
};

inline constexpr const char* demoEmail = "demo@pelloran.localhost";
inline constexpr const char* demoPassword = "pelloran-demo";

// The data directory when --data is not given: $XDG_DATA_HOME/pelloran-localcloud, else
// $HOME/.local/share/pelloran-localcloud.
std::filesystem::path defaultDataDir();

// Parses argv. Throws std::invalid_argument with a message for the user on a bad argument.
// Returns nothing when --help or --version was asked for (the text is then printed).
std::optional<Options> parseOptions(int argc, char** argv);

std::string usageText();

}  // namespace pelloran::localcloud
