#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

namespace pelloran {

// The core's one error type. Every failure the system detects itself is thrown as a
// DriverError; what() is the fixed message the user sees. Errors of platform facilities
// (transport, JSON decoding, the file system) are not wrapped in it.
class DriverError : public std::exception {
public:
    enum class Kind {
        requestFailed,
        unsafePath,
        quota,
        accountChanged,
        changedFile,
        destinationExists,
        digestMismatch,
        uncertainUpload,
        invalidResponse,
        signInRequired,
    };

    explicit DriverError(Kind kind, std::int64_t status = 0);

    static DriverError requestFailed(std::int64_t status) {
        return DriverError(Kind::requestFailed, status);
    }
    static DriverError unsafePath() { return DriverError(Kind::unsafePath); }
    static DriverError quota() { return DriverError(Kind::quota); }
    static DriverError accountChanged() { return DriverError(Kind::accountChanged); }
    static DriverError changedFile() { return DriverError(Kind::changedFile); }
    static DriverError destinationExists() { return DriverError(Kind::destinationExists); }
    static DriverError digestMismatch() { return DriverError(Kind::digestMismatch); }
    static DriverError uncertainUpload() { return DriverError(Kind::uncertainUpload); }
    static DriverError invalidResponse() { return DriverError(Kind::invalidResponse); }
    static DriverError signInRequired() { return DriverError(Kind::signInRequired); }

    Kind kind() const { return kind_; }
    // The HTTP status of requestFailed; 0 for every other case.
    std::int64_t status() const { return status_; }

    // The user message; never empty.
    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // Same case and, for requestFailed, the same status.
    bool operator==(const DriverError& other) const {
        return kind_ == other.kind_ && status_ == other.status_;
    }

private:
    Kind kind_;
    std::int64_t status_;
    std::string message_;
};

// The case's name ("unsafePath", ...), for test output and diagnostics.
const char* kindName(DriverError::Kind kind);

// "unsafePath", or "requestFailed(503)": for test output and diagnostics.
std::ostream& operator<<(std::ostream& out, const DriverError& error);

}  // namespace pelloran
