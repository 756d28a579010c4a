#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

    // Told, once the walk has found the files and before any is read, (0, files found), then
    // after each file digested the number digested so far. The files are read on several
    // threads; the calls come from any of them, one at a time, each with a count one higher.
    using ScanProgress = std::function<void(std::size_t filesRead, std::size_t filesFound)>;

    // Every visible regular file, sorted by path (NFC scalar order), with its SHA-256 and size.
    // Skips hidden entries, symbolic links and special files. Throws unsafePath, changedFile or
    // quota (and nothing else, unless `onFile` throws); never returns a partial list. Every
    // failure names the file and the cause in its detail; when files are refused (by name,
    // kind, links or size), the walk goes on without reading to count them, and the one failure
    // names the first few.
    std::vector<LocalFile> scan(const ScanProgress& onFile = {}) const;

    // One visible regular file with its size, as sizes() finds it.
    struct SizedPath {
        std::string path;
        std::int64_t bytes = 0;
    };

    // The same walk, rules and checks as scan() (and the same refusals of what a scan refuses
    // before it reads a byte), without reading any content: for the checks that need names and
    // sizes only. Sorted like scan(). Throws unsafePath, changedFile or quota.
    std::vector<SizedPath> sizes() const;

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

    // The walk of scan() and sizes(): hands every visible regular file to `measure` (its path,
    // a descriptor of its directory open for the call and its name there), which returns the
    // file's size; the limits on the count and the total are checked as the files are found.
    using Measure =
        std::function<std::int64_t(const std::string& path, int dir, const std::string& name)>;
    void eachFile(const Measure& measure) const;

    std::filesystem::path url_;
    int root_;
    std::string identity_;
};

}  // namespace pelloran
