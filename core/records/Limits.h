#pragma once

#include <cstdint>

namespace pelloran::Limits {

// The most files one run may deal with, on either side.
inline constexpr std::int64_t files = 200;
// The largest file that is transferred or accepted from the service (8 MiB).
inline constexpr std::int64_t fileBytes = 8'388'608;
// The largest sum of file sizes on either side (64 MiB).
inline constexpr std::int64_t totalBytes = 67'108'864;

}  // namespace pelloran::Limits
