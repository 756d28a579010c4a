#pragma once

#include <string>
#include <string_view>

namespace pelloran::folder {

// A directory entry's name as text: its bytes decoded as UTF-8, each maximal invalid
// subsequence replaced by U+FFFD. Valid names come back unchanged.
std::string decodeEntryName(std::string_view bytes);

}  // namespace pelloran::folder
