#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelloran::testing {

// The real pelloran-localcloud binary, started for a test on free ports in a temporary data
// directory, with its control interface on. The constructor returns once both ports listen
// (or throws std::runtime_error with the server's log); the destructor stops the server
// (SIGTERM, then SIGKILL after 10 s) and removes the temporary directory.
//
// Clients connect to 127.0.0.1:httpsPort() while naming the host "pelloran.localhost" (for
// libcurl: CURLOPT_CONNECT_TO "pelloran.localhost:443:127.0.0.1:PORT"), trust caFile(), and
// send the origin "https://pelloran.localhost".
//
// The demo account (demoEmail / demoPassword) exists unless "--no-demo-user" is passed.
class LocalCloudProcess {
public:
    static constexpr const char* host = "pelloran.localhost";
    static constexpr const char* origin = "https://pelloran.localhost";
    static constexpr const char* demoEmail = "demo@pelloran.localhost";
    static constexpr const char* demoPassword = "pelloran-demo";

    // `extraArgs` are added to the command line (for example {"--pending", "1"}).
    explicit LocalCloudProcess(std::vector<std::string> extraArgs = {});
    ~LocalCloudProcess();
    LocalCloudProcess(const LocalCloudProcess&) = delete;
    LocalCloudProcess& operator=(const LocalCloudProcess&) = delete;

    // Stops the server and starts it again over the same data directory (new ports).
    void restart();
    // Stops the server; start() brings it back.
    void stop();
    // Kills the server with SIGKILL (no chance to finish anything); start() brings it back.
    void crash();
    void start();

    int httpsPort() const { return httpsPort_; }
    int controlPort() const { return controlPort_; }
    std::filesystem::path dataDir() const { return root_ / "data"; }
    std::filesystem::path caFile() const { return dataDir() / "ca.pem"; }
    // The server's standard error so far (one line per request).
    std::string log() const;

    // One request to the control interface; throws std::runtime_error unless it answers 2xx.
    // See localcloud/README.md for the routes and bodies.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) const;

    struct Session {
        std::string name;     // the cookie's name
        std::string value;    // the cookie's value
        std::string account;  // the account identifier /api/account reports
        std::string cookieHeader() const { return name + "=" + value; }
    };
    // A signed-in session for an existing user, without the sign-in form.
    Session createSession(const std::string& email = demoEmail) const;
    // Adds a fault rule ({"method", "path", "action", ...}); returns its id.
    int addFault(const nlohmann::json& rule) const;
    void clearFaults() const;
    // Places a file straight into a user's area: {"path", "content" or "contentBase64", and
    // optionally "id", "sha256", "bytes", "state"}; returns the record (with "content", the
    // digest of the stored bytes).
    nlohmann::json seedFile(nlohmann::json spec, const std::string& email = demoEmail) const;
    void setState(const std::string& id, const std::string& state) const;
    // All files of a user, with their states, in creation order.
    nlohmann::json files(const std::string& email = demoEmail) const;
    // Creates or updates an account; returns its identifier.
    std::string addUser(const std::string& email, const std::string& password,
                        bool verified = true) const;

private:
    std::vector<std::string> extraArgs_;
    std::filesystem::path root_;
    pid_t pid_ = -1;
    int httpsPort_ = 0;
    int controlPort_ = 0;
};

}  // namespace pelloran::testing
