#pragma once

#include <string>
#include <string_view>

namespace pelloran {

// A new random UUID in its 36-character text form.
std::string randomUuidLower();
std::string randomUuidUpper();

// True for 36 characters in five groups of 8, 4, 4, 4 and 12 hexadecimal digits separated
// by "-", in either letter case.
bool isUuidText(std::string_view text);

}  // namespace pelloran
