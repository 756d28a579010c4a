#pragma once

#include <QString>

#include <cstdint>

namespace pelloran {

// A byte count in decimal file-size units ("999 bytes", "1 byte", "1.2 kB", "8.4 MB"), as the
// window, the activity log and the command-line client show sizes.
QString formatByteCount(std::int64_t bytes);

}  // namespace pelloran
