#pragma once

#include <string>
#include <string_view>

namespace pelloran {

// The path rules. Returns the NFC form of an acceptable folder-relative path ("/" as the only
// separator) and throws DriverError::unsafePath for anything else: empty texts, more than 512
// UTF-8 bytes, more than 16 components, control and bidirectional-control characters,
// "\" and ":", and components that are empty, "." or "..", hidden, longer than 128 bytes, or
// that begin or end with white space. The caller cannot tell which rule was broken.
std::string safePath(std::string_view path);

}  // namespace pelloran
