#include "core/folder/FileFaults.h"

#include <system_error>

#include "core/records/ByteText.h"
#include "core/records/Limits.h"

namespace pelloran::folder {

std::string systemText(int error) {
    return std::system_category().message(error);
}

std::string entryKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "an unknown kind of entry";
}

std::string refusal(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return entryKind(status.st_mode) + ", not a regular file";
    if (status.st_nlink != 1)
        return "hard-linked (" + std::to_string(static_cast<unsigned long long>(status.st_nlink)) +
               " links)";
    if (status.st_size > Limits::fileBytes)
        return "larger than 8 MiB (" + byteText(status.st_size) + ")";
    return {};
}

std::string refusalGroup(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return "are not regular files";
    if (status.st_nlink != 1) return "are hard-linked";
    if (status.st_size > Limits::fileBytes) return "are over 8 MiB";
    return {};
}

}  // namespace pelloran::folder
