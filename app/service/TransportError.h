#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace pelloran {

// A failure of the transport itself (name resolution, connection, TLS, timeout, a dropped
// connection), as libcurl reports it. what() is the user's description of it; detail() is
// libcurl's own text (kept for whoever needs to know more); path() the file whose transfer
// failed, when the request carried one. code() is libcurl's CURLcode for callers and tests that
// need to tell cases apart.
class TransportError : public std::runtime_error {
public:
    TransportError(int code, const std::string& description, std::string detail = {},
                   std::string path = {})
        : std::runtime_error(description),
          code_(code),
          detail_(std::move(detail)),
          path_(std::move(path)) {}

    int code() const { return code_; }
    const std::string& detail() const { return detail_; }
    const std::string& path() const { return path_; }

private:
    int code_;
    std::string detail_;
    std::string path_;
};

}  // namespace pelloran
