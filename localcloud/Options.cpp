#include "localcloud/Options.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "pelloran/Version.h"

namespace pelloran::localcloud {

namespace {

std::int64_t parseInteger(const std::string& text, const std::string& option, std::int64_t min,
                          std::int64_t max) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value < min || value > max)
        throw std::invalid_argument(option + " expects a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max) + ", not \"" + text + "\"");
    return value;
}

std::int64_t parseSecondsAsMs(const std::string& text, const std::string& option) {
    std::size_t used = 0;
    double seconds = -1;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || !(seconds >= 0) || seconds > 1e7)
        throw std::invalid_argument(option + " expects a number of seconds, not \"" + text + "\"");
    return static_cast<std::int64_t>(seconds * 1000.0);
}

UserSpec parseUser(const std::string& text) {
    // email:password[:unverified]; the password may not contain ":" (kept simple on purpose).
    UserSpec user;
    auto first = text.find(':');
    if (first == std::string::npos || first == 0)
        throw std::invalid_argument("--user expects email:password[:unverified]");
    user.email = text.substr(0, first);
    auto rest = text.substr(first + 1);
    auto second = rest.find(':');
    if (second != std::string::npos) {
        if (rest.substr(second + 1) != "unverified")
            throw std::invalid_argument("--user expects email:password[:unverified]");
        user.verified = false;
        rest = rest.substr(0, second);
    }
    if (rest.empty()) throw std::invalid_argument("--user needs a password");
    user.password = rest;
    return user;
}

}  // namespace

std::filesystem::path defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "pelloran-localcloud";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/pelloran-localcloud";
}

std::string usageText() {
    return R"(Usage: pelloran-localcloud [options]

A local HTTPS implementation of the Pelloran cloud service, for development, demos and tests.

  --listen HOST:PORT     address to serve HTTPS on (default 127.0.0.1:8443; port 0 picks one)
  --data DIR             data directory (default $XDG_DATA_HOME/pelloran-localcloud or
                         ~/.local/share/pelloran-localcloud); the CA certificate is DIR/ca.pem
  --user EMAIL:PASSWORD[:unverified]
                         an account (repeatable); the demo account is always added unless
                         --no-demo-user is given
  --no-demo-user         do not create the demo account
  --control-port PORT    serve the control interface on 127.0.0.1:PORT (plain HTTP; 0 picks one)
  --pending SECONDS      new uploads stay "pending" this long (default 0: active at once)
  --delete-after SECONDS removed files stay "deleting" this long (default 10)
  --page-size N          files per listing page, 1 to 50 (default 50)
  --rate-limit N         at most N API requests per client and minute, then 429 (default: off)
  --origin URL           the service origin that requests must name (default https://pelloran.localhost)
  --help                 this text
  --version              the version

On start it prints "listening https://HOST:PORT" and, with a control port,
"control http://127.0.0.1:PORT", one line each, on standard output.
)";
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    options.dataDir = defaultDataDir();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText();
            return std::nullopt;
        } else if (arg == "--version") {
            std::cout << "pelloran-localcloud " << pelloran::version << std::endl;
            return std::nullopt;
        } else if (arg == "--listen") {
            auto text = value();
            auto colon = text.rfind(':');
            if (colon == std::string::npos || colon == 0)
                throw std::invalid_argument("--listen expects HOST:PORT");
            options.host = text.substr(0, colon);
            options.port =
                static_cast<int>(parseInteger(text.substr(colon + 1), "--listen", 0, 65535));
        } else if (arg == "--data") {
            options.dataDir = value();
        } else if (arg == "--user") {
            options.users.push_back(parseUser(value()));
        } else if (arg == "--no-demo-user") {
            options.demoUser = false;
        } else if (arg == "--control-port") {
            options.controlPort = static_cast<int>(parseInteger(value(), arg, 0, 65535));
        } else if (arg == "--pending") {
            options.pendingMs = parseSecondsAsMs(value(), arg);
        } else if (arg == "--delete-after") {
            options.deleteAfterMs = parseSecondsAsMs(value(), arg);
        } else if (arg == "--page-size") {
            options.pageSize = static_cast<int>(parseInteger(value(), arg, 1, 50));
        } else if (arg == "--rate-limit") {
            options.rateLimit = static_cast<int>(parseInteger(value(), arg, 0, 1'000'000));
        } else if (arg == "--origin") {
            options.origin = value();
            if (options.origin.rfind("https://", 0) != 0 || options.origin.back() == '/')
                throw std::invalid_argument("--origin expects https://HOST without a trailing /");
        } else {
            throw std::invalid_argument("unknown argument \"" + arg + "\" (see --help)");
        }
    }
    if (options.demoUser)
        options.users.insert(options.users.begin(), {demoEmail, demoPassword, true});
    return options;
}

}  // namespace pelloran::localcloud
