#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/records/DriverError.h"
#include "core/records/Manifest.h"

namespace pelloran {

// The file name of one pairing's manifest: the SHA-256 text of account, ":", folder identity,
// then ".json" (69 characters).
std::string manifestFileName(std::string_view accountId, std::string_view folderIdentity);

// Creates `directory` and its missing parents; what it creates gets permissions 0700. An
// existing directory is left as it is. Throws std::system_error.
void ensureManifestDirectory(const std::filesystem::path& directory);

// The manifest file of one account and folder in a directory of manifests, shared by the
// application and the command-line client. The directory must exist.
class ManifestFile {
public:
    ManifestFile(std::filesystem::path directory, std::string accountId,
                 std::string folderIdentity);

    const std::filesystem::path& path() const { return path_; }

    // The stored manifest, or a fresh one when there is no file (nothing is written then).
    // A symbolic link, anything but a regular file, a file above 1 MiB or one that does not
    // decode fails with DriverError::invalidResponse; a file of another version, account or
    // folder with DriverError::accountChanged; reading with std::system_error. Each
    // DriverError names this file and says why and what to do.
    Manifest load() const;

    // Replaces the file atomically with the manifest: a temporary file created with 0600 in the
    // same directory, written, flushed to disk, renamed over the old file, then the directory
    // flushed, so that a reader only ever sees a complete manifest and a crash leaves the old
    // one. An encoding above 1 MiB fails with DriverError::quota and writes nothing; a failure
    // of the file system with std::system_error, leaving the old file in place.
    void persist(const Manifest& manifest) const;

    // Removes this manifest's temporary files that a killed writer left behind (exactly the
    // names persist() makes, regular files only). Only safe while no writer of this manifest
    // can be running: under the folder's lock (FolderLock), which every writer holds. Throws
    // std::system_error when the directory cannot be read or a file cannot be removed.
    void removeLeftovers() const;

private:
    // ".", the manifest's file name, ".": the temporary files are this, a UUID and ".tmp".
    std::string temporaryPrefix() const;
    DriverError unusable(const std::string& why) const;

    std::filesystem::path directory_;
    std::string accountId_;
    std::string folderIdentity_;
    std::filesystem::path path_;
};

}  // namespace pelloran
