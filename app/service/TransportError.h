#pragma once

#include <stdexcept>
#include <string>

namespace pelloran {

// A failure of the transport itself (name resolution, connection, TLS, timeout, a dropped
// connection), as libcurl reports it. what() is libcurl's own description, which is what the
// user sees; code() is libcurl's CURLcode for callers and tests that need to tell cases apart.
class TransportError : public std::runtime_error {
public:
    TransportError(int code, const std::string& description)
        : std::runtime_error(description), code_(code) {}

    int code() const { return code_; }

private:
    int code_;
};

}  // namespace pelloran
