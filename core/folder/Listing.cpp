#include "core/folder/Listing.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/folder/FileFaults.h"
#include "core/records/DriverError.h"

namespace pelloran::folder {

namespace {

DriverError unlistable(const std::string& shownAs, const char* what) {
    return DriverError::unsafePath().at(shownAs).because(what + systemText(errno));
}

DIR* openStream(int directory, const std::string& shownAs) {
    Descriptor own(::openat(directory, ".", O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!own) throw unlistable(shownAs, "cannot be listed: ");
    DIR* dir = ::fdopendir(own.get());
    if (dir == nullptr) throw unlistable(shownAs, "cannot be listed: ");
    own.release();
    return dir;
}

}  // namespace

Listing::Listing(int directory, std::string shownAs)
    : shownAs_(std::move(shownAs)), stream_(openStream(directory, shownAs_)) {}

const char* Listing::next() {
    errno = 0;
    const dirent* entry = ::readdir(stream_.get());
    if (entry != nullptr) return entry->d_name;
    if (errno != 0) throw unlistable(shownAs_, "the listing broke off: ");
    return nullptr;
}

}  // namespace pelloran::folder
