#include "core/folder/CreateOnlyRename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/folder/FileFaults.h"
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

// The failure of a create-only move of the new file into place, saying what took the name.
DriverError taken(int dir, const std::string& to, int error) {
    if (error != EEXIST)
        return DriverError::destinationExists().because("moving the new file into place failed: " +
                                                        systemText(error));
    struct stat status {};
    if (::fstatat(dir, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return DriverError::destinationExists().because("the name is already taken");
    return DriverError::destinationExists().because(entryKind(status.st_mode) +
                                                    " already exists there");
}

}  // namespace

void createOnlyRename(int dir, const std::string& from, const std::string& to) {
    if (renameNoReplace(dir, from.c_str(), to.c_str()) == 0) return;
    // EINVAL: this file system does not offer the flag; ENOSYS: a kernel without renameat2.
    // Neither says anything about the destination, so the link fallback decides.
    if (errno == EINVAL || errno == ENOSYS) return createByLink(dir, from, to);
    throw taken(dir, to, errno);
}

void createByLink(int dir, const std::string& from, const std::string& to) {
    // linkat never follows or replaces `to`: an existing name of any kind gives EEXIST.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) throw taken(dir, to, errno);
    // Until the old name is gone the new file has two links, which the scan would refuse.
    if (::unlinkat(dir, from.c_str(), 0) != 0)
        throw DriverError::changedFile().because("removing the temporary name failed: " +
                                                 systemText(errno));
}

}  // namespace pelloran::folder
