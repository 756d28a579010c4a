#include "app/model/FolderGrant.h"

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>

namespace pelloran {

namespace {
constexpr std::string_view header = "pelloran-folder-grant-1\n";
}

std::string encodeFolderGrant(const FolderGrant& grant) {
    std::string bytes(header);
    bytes += grant.identity;
    bytes += '\n';
    bytes += grant.path.native();
    return bytes;
}

FolderGrant decodeFolderGrant(std::string_view bytes) {
    if (!bytes.starts_with(header)) throw std::invalid_argument("not a folder grant");
    bytes.remove_prefix(header.size());
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos || end == 0)
        throw std::invalid_argument("not a folder grant");
    FolderGrant grant{std::filesystem::path(std::string(bytes.substr(end + 1))),
                      std::string(bytes.substr(0, end))};
    if (!grant.path.is_absolute()) throw std::invalid_argument("not a folder grant");
    return grant;
}

bool isStale(const FolderGrant& grant) {
    struct stat status {};
    if (::lstat(grant.path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return true;
    const std::string identity = std::to_string(static_cast<std::uint64_t>(status.st_dev)) + ":" +
                                 std::to_string(static_cast<std::uint64_t>(status.st_ino));
    return identity != grant.identity;
}

}  // namespace pelloran
