#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/LocalFile.h"

namespace pelloran {

// The only way the system touches the paired folder. Holds an open directory descriptor of the
// folder for its whole life and reaches every entry relative to it, one component at a time,
// never following a symbolic link and never leaving the folder. Every other descriptor an
// operation opens is closed before it returns, on success and on failure. Shared by reference
// (std::shared_ptr); not copyable.
class SafeFolder {
public:
    // Opens the folder without following a final symbolic link. Throws DriverError::unsafePath
    // when it is missing, not a directory, a link, or cannot be examined.
    explicit SafeFolder(std::filesystem::path url);
    ~SafeFolder();
    SafeFolder(const SafeFolder&) = delete;
    SafeFolder& operator=(const SafeFolder&) = delete;

    const std::filesystem::path& url() const { return url_; }
    // Device and inode of the folder in decimal, joined by ":"; fixed at construction.
    const std::string& identity() const { return identity_; }

    // Every visible regular file, sorted by path (NFC scalar order), with its SHA-256 and size.
    // Skips hidden entries, symbolic links and special files. Throws unsafePath, changedFile or
    // quota (and nothing else); never returns a partial list.
    std::vector<LocalFile> scan() const;

    // The whole content of one regular file, proven unchanged while it was read and, when
    // `expected` is given, equal to that digest. Throws unsafePath, changedFile or quota.
    std::string read(std::string_view path, const std::optional<std::string>& expected) const;

    // Creates one new file with `content`, after checking its size and digest, through a hidden
    // temporary file and a rename that never replaces an existing entry. Missing intermediate
    // directories are created (0700). Throws digestMismatch, unsafePath, changedFile or
    // destinationExists; never changes or removes an existing entry.
    void writeNew(std::string_view content, std::string_view path, std::string_view expected,
                  std::int64_t bytes) const;

private:
    // The directory that should hold `path` (a descriptor the caller must close) and the last
    // component in NFC. With `creates`, missing intermediate directories are made.
    std::pair<int, std::string> parent(std::string_view path, bool creates) const;

    std::filesystem::path url_;
    int root_;
    std::string identity_;
};

}  // namespace pelloran
