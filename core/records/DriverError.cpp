/*
 * Builds the user-facing message of a DriverError and its detail line, and names each kind for
 * streaming. Paths are escaped so that bytes which are not UTF-8, and characters that hide or
 * break text, show as visible escapes. The constructor picks the message from the kind and keeps
 * an HTTP status only for requestFailed. detail() joins the escaped path and the cause.
 */
#include "core/records/DriverError.h"

#include <cstdint>
#include <cstdio>
#include <ostream>

namespace pelloran {

namespace {

// The text depends only on the kind, except for requestFailed. That message carries the status and
// has its own wording for 429.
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
    // Reached only for a value outside the listed kinds, such as one cast from an integer.
    return "The service response could not be verified.";
}

}  // namespace

DriverError::DriverError(Kind kind, std::int64_t status)
    : kind_(kind),
      status_(kind == Kind::requestFailed ? status : 0),
      message_(messageFor(kind, status_)) {}

// With only a path the detail is the escaped path, with both it is "path: cause", and with neither
// it is the empty cause.
std::string DriverError::detail() const {
    if (path_.empty()) return cause_;
    if (cause_.empty()) return printablePath(path_);
    return printablePath(path_) + ": " + cause_;
}

namespace {

// The length of the UTF-8 sequence starting at `i` and its scalar, or 0 when the bytes there
// are not a well-formed sequence.
std::size_t decodeScalar(std::string_view text, std::size_t i, char32_t& scalar) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, so no byte past the end is
    // read.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, which is below the two-byte minimum 0x80, so it returns 0.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
    return length;
}

// Control characters (C0, DEL, C1), zero-width and direction marks, line and paragraph separators,
// embedding, override and isolate controls, and the byte order mark. Printed raw, these could
// hide, break or reorder a path.
bool hidesOrBreaks(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string printablePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    char escape[16];
    for (std::size_t i = 0; i < path.size();) {
        char32_t scalar = 0;
        const std::size_t length = decodeScalar(path, i, scalar);
        // A malformed byte is escaped on its own and decoding resumes at the next byte, so a bad
        // lead byte never swallows valid text after it. For example, FF 41 gives "\xFF" then "A".
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(path[i]));
            out += escape;
            ++i;
        } else if (hidesOrBreaks(scalar)) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(scalar));
            out += escape;
            i += length;
        } else {
            out.append(path.substr(i, length));
            i += length;
        }
    }
    return out;
}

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

// Streams only the kind, plus the status for requestFailed, e.g. requestFailed(429). The path and
// cause are left out.
std::ostream& operator<<(std::ostream& out, const DriverError& error) {
    out << kindName(error.kind());
    if (error.kind() == DriverError::Kind::requestFailed) out << '(' << error.status() << ')';
    return out;
}

}  // namespace pelloran
