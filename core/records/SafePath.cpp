/*
 * Applies the path rules: checks UTF-8 validity, converts to NFC, then tests total length, depth,
 * every scalar and every component of the normalised text, and returns it. Each refusal throws
 * unsafePath carrying the original path and a cause naming the broken rule. The helpers split the
 * work: isForbiddenScalar decides, scalarFault words the cause for a scalar already found
 * forbidden, and componentFault both decides and words the cause for one name.
 */
#include "core/records/SafePath.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "core/records/DriverError.h"
#include "core/records/Unicode.h"

namespace pelloran {

namespace {

// All three limits count UTF-8 bytes or components of the NFC form, not of the input.
constexpr std::size_t maxPathBytes = 512;
constexpr std::size_t maxComponentBytes = 128;
constexpr std::size_t maxComponents = 16;

// C0 controls, DEL with the C1 controls, the embedding and override controls U+202A to U+202E, the
// isolates U+2066 to U+2069, backslash and colon.
bool isForbiddenScalar(UChar32 c) {
    return (c >= 0x00 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == '\\' || c == ':';
}

// General category Z (space, line and paragraph separators) plus the newline characters.
bool isWhiteSpace(UChar32 c) {
    // These newline characters are in category Cc, not Z, so they are listed by hand.
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Only called on a non-empty component, which componentFault ensures first.
UChar32 firstScalar(std::string_view s) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

UChar32 lastScalar(std::string_view s) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c;
    // U8_PREV steps back from the end over the whole last sequence, so a multi-byte final
    // character is read as one scalar.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    return c;
}

// Why `component` is refused, or an empty text when it is acceptable.
std::string componentFault(std::string_view component) {
    // Splitting on '/' yields an empty name for "/a", "a/" and "a//b".
    if (component.empty()) return "empty name (a '/' at the start or end, or two in a row)";
    if (component == "." || component == "..") return "'.' and '..' are not names";
    // Placed after the "." and ".." test so those get their own cause.
    if (component.front() == '.') return "hidden name (starts with '.')";
    // Counted in bytes: 43 three-byte characters make 129 bytes and are refused.
    if (component.size() > maxComponentBytes)
        return "name longer than 128 bytes (" + std::to_string(component.size()) + ")";
    if (isWhiteSpace(firstScalar(component)) || isWhiteSpace(lastScalar(component)))
        return "name begins or ends with white space";
    return {};
}

std::string scalarName(UChar32 c) {
    char text[16];
    // %04X pads to at least four upper-case hex digits: 0x7F gives "U+007F".
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// Why a scalar of the path is refused, or an empty text.
std::string scalarFault(UChar32 c) {
    if (c == '\\') return "name contains '\\'";
    if (c == ':') return "name contains ':'";
    // Only the two direction-control ranges reach here, because scalarFault is called only for
    // forbidden scalars and every other forbidden one lies below U+00A0.
    if (c >= 0x202A)
        return "name contains an invisible text-direction control (" + scalarName(c) + ")";
    if (isForbiddenScalar(c)) return "name contains a control character (" + scalarName(c) + ")";
    return {};
}

[[noreturn]] void refuse(std::string_view path, std::string cause) {
    throw DriverError::unsafePath().at(std::string(path)).because(std::move(cause));
}

}  // namespace

std::string safePath(std::string_view path) {
    // Invalid UTF-8 cannot name the same thing twice: refuse it rather than let the
    // replacement character stand in for bytes that are not there.
    if (!isValidUtf8(path)) refuse(path, "name is not valid UTF-8");
    // The rules judge the NFC form, while each error reports the path as the caller gave it.
    std::string normalised = nfc(path);
    if (normalised.empty()) refuse(path, "empty path");
    if (normalised.size() > maxPathBytes)
        refuse(path, "path longer than 512 bytes (" + std::to_string(normalised.size()) + ")");

    // Components are slashes plus one: "a/b/c" gives 3, so 16 slashes give 17 and are refused.
    std::size_t components = 1;
    for (char c : normalised)
        if (c == '/') ++components;
    if (components > maxComponents)
        refuse(path, "more than 16 levels of folders (" + std::to_string(components) + ")");

    const auto* bytes = reinterpret_cast<const uint8_t*>(normalised.data());
    const auto length = static_cast<int32_t>(normalised.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) refuse(path, "name is not valid UTF-8");
        if (isForbiddenScalar(c)) refuse(path, scalarFault(c));
    }

    // Each pass takes the text up to the next slash; the last component has no slash after it and
    // ends the loop once checked, and a trailing slash leaves an empty last component that is
    // refused.
    std::string_view rest(normalised);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (std::string fault = componentFault(component); !fault.empty())
            refuse(path, std::move(fault));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // The NFC text, not the input, is the form callers must use afterwards.
    return normalised;
}

}  // namespace pelloran
