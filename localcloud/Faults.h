#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelloran::localcloud {

// One way for the service to misbehave, for tests of the client's failure paths.
enum class FaultAction {
    status,       // answer `status` without doing anything
    delay,        // wait `delayMs`, then serve normally
    closeBefore,  // close the connection before doing anything
    closeAfter,   // do the work, then close the connection without answering
    truncate,     // do the work, answer only the first `bytes` body bytes (a consistent,
                  // shorter response: the length header matches what is sent)
    corrupt,      // do the work, answer with one body byte changed
    longLength,   // do the work, declare `bytes` more in Content-Length than is sent, close
    chunked,      // do the work, answer without Content-Length (chunked), `bytes` spaces added
    redirect,     // answer `status` (default 302) with Location on another host
    pending,      // uploads: the new file stays "pending" until its state is changed
};

// A rule: the first rule whose method and path match a request fires, up to `times` times
// (negative: until cleared). The path is a glob over the request path without its query,
// where "*" matches any run of characters ("/api/files/*/download").
struct FaultRule {
    int id = 0;
    std::string method = "*";
    std::string path;
    FaultAction action = FaultAction::status;
    int status = 500;
    std::int64_t delayMs = 0;
    std::int64_t bytes = -1;  // truncate: bytes kept (default half); longLength: extra (default
                              // 16); chunked: spaces appended to the body (default none)
    std::string location = "https://elsewhere.localhost";  // redirect: scheme and host
    int times = 1;
    int fired = 0;
};

// Parses a rule from the control interface's JSON; throws std::invalid_argument.
FaultRule faultRuleFromJson(const nlohmann::json& json);
nlohmann::json toJson(const FaultRule& rule);

class Faults {
public:
    int add(FaultRule rule);
    void clear();
    // The rule that fires for this request, counted as fired; nothing when none matches.
    std::optional<FaultRule> take(const std::string& method, const std::string& path);
    std::vector<FaultRule> rules();

private:
    std::mutex mutex_;
    std::vector<FaultRule> rules_;
    int nextId_ = 1;
};

}  // namespace pelloran::localcloud
