#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace pelloran {

// The core's one error type. Every failure the system detects itself is thrown as a
// DriverError; what() is the fixed message the user sees. Errors of platform facilities
// (transport, JSON decoding, the file system) are not wrapped in it.
//
// Beside its case, an error carries an optional detail for the user: the path it concerns, as
// the user knows it (relative to the folder or the cloud area), and the cause in plain words
// ("larger than 8 MiB (9.0 MB)", "No space left on device"). Whoever raises an error fills in
// what it knows with at() and because(); the detail never changes the text or the equality.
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

    // The path the failure concerns (raw, as the system uses it), or empty.
    const std::string& path() const { return path_; }
    // Why, in plain words, or empty.
    const std::string& cause() const { return cause_; }
    // "path: cause", or whichever of the two is known, or empty. Characters that cannot be
    // shown on one line (controls, bidirectional overrides, bytes that are not UTF-8) appear in
    // the path as \x.. or \u{....} escapes.
    std::string detail() const;

    // Fill in the detail, for chaining at the raise site:
    //   throw DriverError::unsafePath().at(path).because("name contains ':'");
    DriverError at(std::string path) && {
        path_ = std::move(path);
        return std::move(*this);
    }
    DriverError because(std::string cause) && {
        cause_ = std::move(cause);
        return std::move(*this);
    }
    // For an error on its way up: a caller that knows the path adds it when the raiser could not.
    void addPathIfMissing(const std::string& path) {
        if (path_.empty()) path_ = path;
    }

    // Same case and, for requestFailed, the same status; the detail is not compared.
    bool operator==(const DriverError& other) const {
        return kind_ == other.kind_ && status_ == other.status_;
    }

private:
    Kind kind_;
    std::int64_t status_;
    std::string message_;
    std::string path_;
    std::string cause_;
};

// `path` as one line of display text: characters that would hide, reorder or break the line
// (controls, bidirectional overrides and isolates, bytes that are not UTF-8) become escapes.
std::string printablePath(std::string_view path);

// The case's name ("unsafePath", ...), for test output and diagnostics.
const char* kindName(DriverError::Kind kind);

// "unsafePath", or "requestFailed(503)": for test output and diagnostics.
std::ostream& operator<<(std::ostream& out, const DriverError& error);

}  // namespace pelloran
