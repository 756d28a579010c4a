/*
 * Formats a byte count for a person: exact below 1000, otherwise scaled by 1000 with one decimal.
 */
#include "core/records/ByteText.h"

#include <cstdio>

namespace pelloran {

std::string byteText(std::int64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1000 && bytes > -1000) return std::to_string(bytes) + " bytes";
    static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Moving up at 999.95 keeps rounding from printing 1000.0. For example, 999,960 bytes is
    // 999.96 kB and becomes 1.0 MB.
    while ((value >= 999.95 || value <= -999.95) && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace pelloran
