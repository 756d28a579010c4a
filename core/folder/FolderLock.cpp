#include "core/folder/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/folder/Descriptor.h"
#include "core/folder/FileFaults.h"
#include "core/folder/Listing.h"
#include "core/records/DriverError.h"
#include "core/records/Uuid.h"

namespace pelloran {

using folder::Descriptor;

namespace {

constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// The locks this process holds, by folder identity.
std::map<std::string, std::weak_ptr<FolderLock>>& heldLocks() {
    static std::map<std::string, std::weak_ptr<FolderLock>> locks;
    return locks;
}

[[noreturn]] void failRemoving(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(),
                            "Could not remove the leftover temporary file " + path.string());
}

// Removes download leftovers in the directory `d` (at `path`) and in every visible directory
// below it. Hidden directories are not entered: a download never writes into one.
void removeDownloadLeftovers(int d, const std::filesystem::path& path) {
    folder::Listing listing(d, path.string());
    while (const char* entryName = listing.next()) {
        const std::string name(entryName);
        if (name == "." || name == "..") continue;
        const bool candidate = isDownloadTemporaryName(name);
        if (name.starts_with('.') && !candidate) continue;

        struct stat status {};
        if (::fstatat(d, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile: a user's own change
            throw DriverError::changedFile()
                .at((path / name).string())
                .because("cannot be examined: " + folder::systemText(errno));
        }
        if (candidate) {
            // Only a regular file of exactly our name is ours; anything else is left alone.
            if (S_ISREG(status.st_mode) && ::unlinkat(d, name.c_str(), 0) != 0 && errno != ENOENT)
                failRemoving(path / name);
        } else if (S_ISDIR(status.st_mode)) {
            Descriptor sub(::openat(d, name.c_str(), directoryFlags));
            if (!sub)
                throw DriverError::unsafePath()
                    .at((path / name).string())
                    .because("cannot be opened: " + folder::systemText(errno));
            removeDownloadLeftovers(sub.get(), path / name);
        }
    }
}

}  // namespace

FolderInUse::FolderInUse()
    : std::runtime_error(
          "Another Pelloran Driver process is using this folder. Try again when it has "
          "finished.") {}

bool isDownloadTemporaryName(const std::string& name) {
    constexpr std::string_view prefix = ".pelloran-";
    constexpr std::string_view suffix = ".tmp";
    if (name.size() != prefix.size() + 36 + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const std::string_view uuid = std::string_view(name).substr(prefix.size(), 36);
    return isUuidText(uuid) &&
           std::none_of(uuid.begin(), uuid.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

FolderLock::FolderLock(int descriptor, std::string identity)
    : descriptor_(descriptor), identity_(std::move(identity)) {}

FolderLock::~FolderLock() {
    // Closing the last descriptor of the open file releases the lock.
    ::close(descriptor_);
    auto& locks = heldLocks();
    if (const auto it = locks.find(identity_); it != locks.end() && it->second.expired())
        locks.erase(it);
}

std::shared_ptr<FolderLock> FolderLock::take(const SafeFolder& folder,
                                             const std::function<void()>& whenTaken) {
    auto& locks = heldLocks();
    if (const auto it = locks.find(folder.identity()); it != locks.end())
        if (auto held = it->second.lock()) return held;

    // A descriptor of its own: the lock belongs to this open file, so no other holder of a
    // descriptor of the folder can release it by accident.
    Descriptor root(::open(folder.url().c_str(), directoryFlags));
    const auto unlockable = [&](const std::string& cause) {
        return DriverError::unsafePath().at(folder.url().string()).because(cause);
    };
    if (!root) throw unlockable("cannot be opened to lock it: " + folder::systemText(errno));
    struct stat status {};
    if (::fstat(root.get(), &status) != 0)
        throw unlockable("cannot be examined: " + folder::systemText(errno));
    const std::string identity = std::to_string(static_cast<std::uint64_t>(status.st_dev)) + ":" +
                                 std::to_string(static_cast<std::uint64_t>(status.st_ino));
    if (identity != folder.identity()) throw unlockable("another folder stands at this path now");

    if (::flock(root.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw FolderInUse();
        throw std::system_error(errno, std::generic_category(),
                                "Could not lock the folder " + folder.url().string());
    }
    std::shared_ptr<FolderLock> lock(new FolderLock(root.release(), identity));
    removeDownloadLeftovers(lock->descriptor_, folder.url());
    if (whenTaken) whenTaken();
    locks[identity] = lock;
    return lock;
}

}  // namespace pelloran
