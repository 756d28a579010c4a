#pragma once

#include <cstdint>
#include <string>

namespace pelloran {

// A byte count for a person, in decimal units with one decimal: "1 byte", "999 bytes",
// "9.0 MB", "67.1 MB". Used in failure details ("larger than 8 MiB (9.0 MB)").
std::string byteText(std::int64_t bytes);

}  // namespace pelloran
