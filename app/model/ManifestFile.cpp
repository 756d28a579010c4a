#include "app/model/ManifestFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/model/FileDescriptor.h"
#include "core/records/DriverError.h"
#include "core/records/Sha256.h"
#include "core/records/Unicode.h"
#include "core/records/Uuid.h"

namespace pelloran {

std::string manifestFileName(std::string_view accountId, std::string_view folderIdentity) {
    std::string scope(accountId);
    scope += ':';
    scope += folderIdentity;
    return sha256(scope) + ".json";
}

void ensureManifestDirectory(const std::filesystem::path& directory) {
    std::filesystem::path built;
    for (const auto& part : directory) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            failWithErrno("Could not create the directory", built);
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0)
        failWithErrno("Could not open the directory", directory);
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        failWithErrno("Could not open the directory", directory);
    }
}

ManifestFile::ManifestFile(std::filesystem::path directory, std::string accountId,
                           std::string folderIdentity)
    : directory_(std::move(directory)),
      accountId_(std::move(accountId)),
      folderIdentity_(std::move(folderIdentity)),
      path_(directory_ / manifestFileName(accountId_, folderIdentity_)) {}

std::string ManifestFile::temporaryPrefix() const {
    return "." + path_.filename().string() + ".";
}

DriverError ManifestFile::unusable(const std::string& why) const {
    return DriverError::invalidResponse()
        .at(path_.native())
        .because(
            "this sync record cannot be used: " + why +
            ". Move it away to start the pairing afresh (files already in step may then arrive as "
            "conflict copies)");
}

Manifest ManifestFile::load() const {
    // O_NOFOLLOW refuses a link in the same step that opens the file; O_NONBLOCK keeps a FIFO
    // planted under the name from blocking the open.
    Descriptor file(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) return Manifest(accountId_, folderIdentity_);
        if (errno == ELOOP) throw unusable("it is a symbolic link");
        failWithErrno("Could not read the manifest file", path_);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) failWithErrno("Could not read the manifest file", path_);
    if (!S_ISREG(info.st_mode)) throw unusable("it is not a regular file");
    if (info.st_size > static_cast<off_t>(Manifest::maxEncodedBytes))
        throw unusable("it is larger than 1 MiB (" + std::to_string(info.st_size) + " bytes)");

    // Read at most one byte past the limit: a file that grew since fstat is still refused.
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            failWithErrno("Could not read the manifest file", path_);
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > Manifest::maxEncodedBytes) throw unusable("it grew past 1 MiB");
    }

    Manifest manifest = [&] {
        try {
            return decodeManifest(text);
        } catch (const nlohmann::json::parse_error& error) {
            // The decoder's message names its own internals; the user needs where and what.
            throw unusable(
                error.byte >= text.size()
                    ? "it ends early, after " + std::to_string(text.size()) + " bytes (cut short)"
                    : "it is not valid JSON (at byte " + std::to_string(error.byte) + ")");
        } catch (const nlohmann::json::exception&) {
            throw unusable("a field is missing or has the wrong type");
        }
    }();
    const auto another = [&](const std::string& what) {
        return DriverError::accountChanged()
            .at(path_.native())
            .because("this sync record belongs to " + what +
                     ". Choose the folder again to pair it afresh, or move this file away");
    };
    if (manifest.version != 1)
        throw another("another version of the application (version " +
                      std::to_string(manifest.version) + ")");
    if (!canonicallyEqual(manifest.accountId, accountId_)) throw another("another account");
    if (manifest.folderIdentity != folderIdentity_) throw another("another folder");
    return manifest;
}

void ManifestFile::persist(const Manifest& manifest) const {
    const std::string data = encodeManifest(manifest);

    const std::filesystem::path temporary =
        directory_ / (temporaryPrefix() + randomUuidLower() + ".tmp");
    Descriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) failWithErrno("Could not write the manifest file", temporary);
    struct RemoveOnFailure {
        const std::filesystem::path& path;
        bool armed = true;
        ~RemoveOnFailure() {
            if (armed) ::unlink(path.c_str());
        }
    } cleanup{temporary};

    // The umask may have narrowed the mode further; the file is exactly owner read-write.
    if (::fchmod(file.get(), 0600) != 0)
        failWithErrno("Could not write the manifest file", temporary);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(file.get(), data.data() + written, data.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            failWithErrno("Could not write the manifest file", temporary);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(file.get()) != 0) failWithErrno("Could not write the manifest file", temporary);
    if (file.close() != 0) failWithErrno("Could not write the manifest file", temporary);
    if (::rename(temporary.c_str(), path_.c_str()) != 0)
        failWithErrno("Could not replace the manifest file", path_);
    cleanup.armed = false;

    // The rename is durable only once the directory entry is.
    Descriptor directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0)
        failWithErrno("Could not flush the manifest directory", directory_);
}

void ManifestFile::removeLeftovers() const {
    const std::string prefix = temporaryPrefix();
    DIR* dir = ::opendir(directory_.c_str());
    if (dir == nullptr) failWithErrno("Could not read the directory", directory_);
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(dir, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) failWithErrno("Could not read the directory", directory_);
            return;
        }
        const std::string_view name(entry->d_name);
        constexpr std::string_view suffix = ".tmp";
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        const std::string_view uuid =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (!isUuidText(uuid) ||
            std::any_of(uuid.begin(), uuid.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            continue;
        const std::filesystem::path leftover = directory_ / name;
        struct stat info {};
        if (::lstat(leftover.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            failWithErrno("Could not remove the leftover temporary file", leftover);
        }
        if (!S_ISREG(info.st_mode)) continue;
        if (::unlink(leftover.c_str()) != 0 && errno != ENOENT)
            failWithErrno("Could not remove the leftover temporary file", leftover);
    }
}

}  // namespace pelloran
