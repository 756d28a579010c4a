#include "core/folder/Listing.h"

#include <fcntl.h>

#include <cerrno>

#include "core/records/DriverError.h"

namespace pelloran::folder {

namespace {

DIR* openStream(int directory) {
    Descriptor own(::openat(directory, ".", O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!own) throw DriverError::unsafePath();
    DIR* dir = ::fdopendir(own.get());
    if (dir == nullptr) throw DriverError::unsafePath();
    own.release();
    return dir;
}

}  // namespace

Listing::Listing(int directory) : stream_(openStream(directory)) {}

const char* Listing::next() {
    errno = 0;
    const dirent* entry = ::readdir(stream_.get());
    if (entry != nullptr) return entry->d_name;
    if (errno != 0) throw DriverError::unsafePath();
    return nullptr;
}

}  // namespace pelloran::folder
