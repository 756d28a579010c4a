#pragma once

#include <sys/stat.h>

#include <string>

namespace pelloran::folder {

// The plain words the folder layer puts in a failure's detail, in one place.

// The system's own text for an errno value ("No space left on device").
std::string systemText(int error);

// What kind of entry `mode` is: "a regular file", "a folder", "a FIFO", "a socket", "a device",
// "a symbolic link".
std::string entryKind(mode_t mode);

// Why a file with this status is never read: "a FIFO, not a regular file", "hard-linked
// (2 links)", "larger than 8 MiB (9.0 MB)"; empty when it may be read. The checks of the
// verified read, in its order.
std::string refusal(const struct stat& status);

// The same reason shared by many files, as the rest of "N files ...": "are over 8 MiB",
// "are hard-linked", "are not regular files"; empty when `status` is not refused.
std::string refusalGroup(const struct stat& status);

}  // namespace pelloran::folder
