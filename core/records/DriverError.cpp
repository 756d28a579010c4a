#include "core/records/DriverError.h"

#include <ostream>

namespace pelloran {

namespace {

std::string messageFor(DriverError::Kind kind, std::int64_t status) {
    using K = DriverError::Kind;
    switch (kind) {
        case K::requestFailed:
            if (status == 429)
                return "Request limit reached. Wait at least one minute, then retry the existing "
                       "pending upload or review again.";
            return "Pelloran returned HTTP " + std::to_string(status) + ". Nothing was deleted.";
        case K::unsafePath:
            return "An unsafe path or symbolic link was blocked.";
        case K::quota:
            return "Sync is limited to 200 files, 8 MiB per file and 64 MiB total.";
        case K::accountChanged:
            return "The account or folder changed. Review sync again.";
        case K::changedFile:
            return "A file changed after review. Review sync again.";
        case K::destinationExists:
            return "A destination already exists. Your existing file was preserved.";
        case K::digestMismatch:
            return "Downloaded content did not match its verified size and SHA-256.";
        case K::uncertainUpload:
            return "An upload is unconfirmed. Retry reconciliation before starting another sync.";
        case K::invalidResponse:
            return "The service response could not be verified.";
        case K::signInRequired:
            return "Connect your verified Pelloran account again.";
    }
    return "The service response could not be verified.";
}

}  // namespace

DriverError::DriverError(Kind kind, std::int64_t status)
    : kind_(kind),
      status_(kind == Kind::requestFailed ? status : 0),
      message_(messageFor(kind, status_)) {}

const char* kindName(DriverError::Kind kind) {
    using K = DriverError::Kind;
    switch (kind) {
        case K::requestFailed:
            return "requestFailed";
        case K::unsafePath:
            return "unsafePath";
        case K::quota:
            return "quota";
        case K::accountChanged:
            return "accountChanged";
        case K::changedFile:
            return "changedFile";
        case K::destinationExists:
            return "destinationExists";
        case K::digestMismatch:
            return "digestMismatch";
        case K::uncertainUpload:
            return "uncertainUpload";
        case K::invalidResponse:
            return "invalidResponse";
        case K::signInRequired:
            return "signInRequired";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const DriverError& error) {
    out << kindName(error.kind());
    if (error.kind() == DriverError::Kind::requestFailed) out << '(' << error.status() << ')';
    return out;
}

}  // namespace pelloran
