#pragma once

#include <dirent.h>

#include <string>

#include "core/folder/Descriptor.h"

namespace pelloran::folder {

// The entries of one directory, read once from start to end. The listing runs on a descriptor
// of its own, so its position is not shared with the directory descriptor it was made from,
// which stays the caller's. A listing that breaks off throws DriverError::unsafePath: it would
// silently drop entries from whatever is built from it.
class Listing {
public:
    // Throws DriverError::unsafePath when the directory cannot be listed. `shownAs`: the
    // directory's path as the user knows it, named in the failure's detail.
    explicit Listing(int directory, std::string shownAs = ".");

    // The next entry's name ("." and ".." included), or nullptr after the last.
    const char* next();

private:
    std::string shownAs_;
    DirectoryStream stream_;
};

}  // namespace pelloran::folder
