#include "core/folder/CreateOnlyRename.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/records/DriverError.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace pelloran::folder {

namespace {

// Called through syscall() so that the build does not depend on the C library's wrapper.
int renameNoReplace(int dir, const char* from, const char* to) {
    return static_cast<int>(::syscall(SYS_renameat2, dir, from, dir, to, RENAME_NOREPLACE));
}

}  // namespace

void createOnlyRename(int dir, const std::string& from, const std::string& to) {
    if (renameNoReplace(dir, from.c_str(), to.c_str()) == 0) return;
    // EINVAL: this file system does not offer the flag; ENOSYS: a kernel without renameat2.
    // Neither says anything about the destination, so the link fallback decides.
    if (errno == EINVAL || errno == ENOSYS) return createByLink(dir, from, to);
    throw DriverError::destinationExists();
}

void createByLink(int dir, const std::string& from, const std::string& to) {
    // linkat never follows or replaces `to`: an existing name of any kind gives EEXIST.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0)
        throw DriverError::destinationExists();
    // Until the old name is gone the new file has two links, which the scan would refuse.
    if (::unlinkat(dir, from.c_str(), 0) != 0) throw DriverError::changedFile();
}

}  // namespace pelloran::folder
