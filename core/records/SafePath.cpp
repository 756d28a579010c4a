#include "core/records/SafePath.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/records/DriverError.h"
#include "core/records/Unicode.h"

namespace pelloran {

namespace {

constexpr std::size_t maxPathBytes = 512;
constexpr std::size_t maxComponentBytes = 128;
constexpr std::size_t maxComponents = 16;

bool isForbiddenScalar(UChar32 c) {
    return (c >= 0x00 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == '\\' || c == ':';
}

// General category Z (space, line and paragraph separators) plus the newline characters.
bool isWhiteSpace(UChar32 c) {
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

UChar32 firstScalar(std::string_view s) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

UChar32 lastScalar(std::string_view s) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    return c;
}

bool componentAcceptable(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    if (component.front() == '.') return false;
    if (component.size() > maxComponentBytes) return false;
    return !isWhiteSpace(firstScalar(component)) && !isWhiteSpace(lastScalar(component));
}

}  // namespace

std::string safePath(std::string_view path) {
    // Invalid UTF-8 cannot name the same thing twice: refuse it rather than let the
    // replacement character stand in for bytes that are not there.
    if (!isValidUtf8(path)) throw DriverError::unsafePath();
    std::string normalised = nfc(path);
    if (normalised.empty() || normalised.size() > maxPathBytes) throw DriverError::unsafePath();

    std::size_t components = 1;
    for (char c : normalised)
        if (c == '/') ++components;
    if (components > maxComponents) throw DriverError::unsafePath();

    const auto* bytes = reinterpret_cast<const uint8_t*>(normalised.data());
    const auto length = static_cast<int32_t>(normalised.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || isForbiddenScalar(c)) throw DriverError::unsafePath();
    }

    std::string_view rest(normalised);
    while (true) {
        const std::size_t slash = rest.find('/');
        if (!componentAcceptable(rest.substr(0, slash))) throw DriverError::unsafePath();
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return normalised;
}

}  // namespace pelloran
