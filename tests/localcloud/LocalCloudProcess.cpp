#include "tests/localcloud/LocalCloudProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#ifndef PELLORAN_LOCALCLOUD_BINARY
#error "PELLORAN_LOCALCLOUD_BINARY must name the pelloran-localcloud executable"
#endif

namespace pelloran::testing {

namespace {

int portAfterColon(const std::string& line) {
    return std::stoi(line.substr(line.rfind(':') + 1));
}

}  // namespace

LocalCloudProcess::LocalCloudProcess(std::vector<std::string> extraArgs)
    : extraArgs_(std::move(extraArgs)) {
    auto base = std::filesystem::temp_directory_path() / "pelloran-localcloud-test-XXXXXX";
    std::string pattern = base.string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    root_ = pattern;
    // A connection that a fault rule closes must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    start();
}

LocalCloudProcess::~LocalCloudProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void LocalCloudProcess::start() {
    if (pid_ > 0) return;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto logPath = (root_ / "localcloud.log").string();
    std::vector<std::string> args = {
        PELLORAN_LOCALCLOUD_BINARY, "--data", dataDir().string(), "--listen", "127.0.0.1:0",
        "--control-port",           "0"};
    args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) dup2(log, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    // Read the two announcement lines, with a deadline so a broken server fails the test.
    std::string buffer;
    httpsPort_ = controlPort_ = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (httpsPort_ == 0 || controlPort_ == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        auto n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            auto line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.rfind("listening https://", 0) == 0) httpsPort_ = portAfterColon(line);
            if (line.rfind("control http://", 0) == 0) controlPort_ = portAfterColon(line);
        }
    }
    // The server writes nothing more to standard output; closing our end is safe.
    close(out[0]);
    if (httpsPort_ == 0 || controlPort_ == 0) {
        stop();
        throw std::runtime_error("pelloran-localcloud did not start:\n" + log());
    }
}

void LocalCloudProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

void LocalCloudProcess::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void LocalCloudProcess::restart() {
    stop();
    start();
}

std::string LocalCloudProcess::log() const {
    std::ifstream in(root_ / "localcloud.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

nlohmann::json LocalCloudProcess::control(const std::string& method, const std::string& path,
                                          const nlohmann::json& body) const {
    httplib::Client client("127.0.0.1", controlPort_);
    client.set_read_timeout(30, 0);
    auto text = body.is_null() ? std::string() : body.dump();
    httplib::Result result = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, text, "application/json");
    if (!result)
        throw std::runtime_error("control " + path + ": " + httplib::to_string(result.error()));
    if (result->status < 200 || result->status > 299)
        throw std::runtime_error("control " + path + ": " + std::to_string(result->status) + " " +
                                 result->body);
    return nlohmann::json::parse(result->body);
}

LocalCloudProcess::Session LocalCloudProcess::createSession(const std::string& email) const {
    auto answer = control("POST", "/control/sessions", {{"email", email}});
    return Session{answer.at("name"), answer.at("value"), answer.at("account")};
}

int LocalCloudProcess::addFault(const nlohmann::json& rule) const {
    return control("POST", "/control/faults", rule).at("id").get<int>();
}

void LocalCloudProcess::clearFaults() const {
    control("DELETE", "/control/faults");
}

nlohmann::json LocalCloudProcess::seedFile(nlohmann::json spec, const std::string& email) const {
    spec["email"] = email;
    return control("POST", "/control/files", spec).at("file");
}

void LocalCloudProcess::setState(const std::string& id, const std::string& state) const {
    control("POST", "/control/files/" + id + "/state", {{"state", state}});
}

nlohmann::json LocalCloudProcess::files(const std::string& email) const {
    return control("GET", "/control/files?email=" + httplib::detail::encode_query_param(email))
        .at("files");
}

std::string LocalCloudProcess::addUser(const std::string& email, const std::string& password,
                                       bool verified) const {
    return control("POST", "/control/users",
                   {{"email", email}, {"password", password}, {"verified", verified}})
        .at("id");
}

}  // namespace pelloran::testing
