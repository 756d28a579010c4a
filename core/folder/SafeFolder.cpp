#include "core/folder/SafeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>

#include "core/folder/CreateOnlyRename.h"
#include "core/folder/Descriptor.h"
#include "core/folder/EntryName.h"
#include "core/folder/FileFaults.h"
#include "core/folder/Listing.h"
#include "core/folder/ParallelFor.h"
#include "core/folder/RefusedFiles.h"
#include "core/folder/VerifiedRead.h"
#include "core/records/ByteText.h"
#include "core/records/DriverError.h"
#include "core/records/Limits.h"
#include "core/records/SafePath.h"
#include "core/records/Sha256.h"
#include "core/records/Unicode.h"
#include "core/records/Uuid.h"

namespace pelloran {

using folder::Descriptor;

namespace {

constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        out.push_back(path.substr(start, slash - start));
    out.push_back(path.substr(start));
    return out;
}

// What a walk hands over: every regular file, with the status it had when listed, and every
// entry refused by its name.
struct WalkVisitor {
    // `dir`: a descriptor of the file's directory, open for the call; `name`: its name there in
    // NFC (a name stored in another form is not found by it, as no later read would find it).
    std::function<void(const std::string& path, int dir, const std::string& name,
                       const struct stat& status)>
        onFile;
    std::function<void(const DriverError& refused)> onRefused;
};

// Lists the directory `d` (prefix: its folder-relative path with a trailing "/", or empty at
// the top), descending into directories. A refused name is reported and skipped (a refused
// directory is not entered), so one walk finds them all.
void walk(int d, const std::string& prefix, const WalkVisitor& visit) {
    folder::Listing listing(d, prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1));
    while (const char* entryName = listing.next()) {
        const std::string_view raw(entryName);
        const std::string name = folder::decodeEntryName(raw);
        if (name.starts_with('.')) continue;
        const std::string path = prefix + name;
        // The name in NFC, the only form in which any read reaches the entry.
        std::string reachable;
        try {
            const std::string normal = safePath(path);
            reachable = normal.substr(normal.rfind('/') + 1);
        } catch (const DriverError& refused) {
            visit.onRefused(refused);
            continue;
        }
        // A name that is not valid UTF-8 decodes to a text that does not name this entry (it
        // could even name another one), so the entry cannot be examined under it.
        if (name != raw) {
            visit.onRefused(DriverError::changedFile()
                                .at(prefix + std::string(raw))
                                .because("name is not valid UTF-8"));
            continue;
        }

        struct stat status {};
        if (::fstatat(d, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            throw DriverError::changedFile().at(path).because(
                errno == ENOENT ? "vanished while the folder was read"
                                : "cannot be examined: " + folder::systemText(errno));
        if (S_ISDIR(status.st_mode)) {
            Descriptor sub(::openat(d, name.c_str(), directoryFlags));
            if (!sub)
                throw DriverError::unsafePath().at(path).because("cannot be opened: " +
                                                                 folder::systemText(errno));
            walk(sub.get(), path + "/", visit);
        } else if (S_ISREG(status.st_mode)) {
            visit.onFile(path, d, reachable, status);
        }
        // Symbolic links, named pipes, sockets and devices are neither listed nor followed.
    }
}

// Why a directory could not be opened without following a link.
std::string notAFolder(int error) {
    if (error == ELOOP) return "a symbolic link where a folder should be";
    if (error == ENOTDIR) return "not a folder";
    return "cannot be opened: " + folder::systemText(error);
}

// The folder's limit on its total size, `total` being the sizes up to and including `path`.
void checkTotal(const std::string& path, std::int64_t total) {
    if (total > Limits::totalBytes)
        throw DriverError::quota().at(path).because("the folder holds more than 64 MiB (" +
                                                    byteText(total) + " up to this file)");
}

class DigestSink : public folder::ReadSink {
public:
    void chunk(std::string_view data) override { hasher.update(data); }
    Sha256Hasher hasher;
};

class ContentSink : public folder::ReadSink {
public:
    void begin(std::int64_t size) override { content.reserve(static_cast<std::size_t>(size)); }
    void chunk(std::string_view data) override { content.append(data); }
    std::string content;
};

// Removes the temporary name of a write that did not complete.
class TemporaryName {
public:
    TemporaryName(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
    ~TemporaryName() {
        if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    void keep() { name_.clear(); }

private:
    int dir_;
    std::string name_;
};

}  // namespace

SafeFolder::SafeFolder(std::filesystem::path url) : url_(std::move(url)), root_(-1) {
    Descriptor root(::open(url_.c_str(), directoryFlags));
    if (!root) throw DriverError::unsafePath().at(url_.native()).because(notAFolder(errno));
    struct stat status {};
    if (::fstat(root.get(), &status) != 0)
        throw DriverError::unsafePath()
            .at(url_.native())
            .because("cannot be examined: " + folder::systemText(errno));
    // Device numbers on Linux are 64 bits wide; they are written in full.
    identity_ = std::to_string(static_cast<std::uint64_t>(status.st_dev)) + ":" +
                std::to_string(static_cast<std::uint64_t>(status.st_ino));
    root_ = root.release();
}

SafeFolder::~SafeFolder() {
    ::close(root_);
}

std::pair<int, std::string> SafeFolder::parent(std::string_view path, bool creates) const {
    std::vector<std::string> names = components(safePath(path));
    // F_DUPFD_CLOEXEC rather than dup: the copy must not leak into a child process either.
    Descriptor current(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (!current)
        throw DriverError::unsafePath()
            .at(std::string(path))
            .because("the folder cannot be opened: " + folder::systemText(errno));
    std::string reached;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const char* name = names[i].c_str();
        reached += (i == 0 ? "" : "/") + names[i];
        if (creates) {
            if (::mkdirat(current.get(), name, 0700) == 0) {
                // The new directory must survive a crash together with the file made in it.
                if (::fsync(current.get()) != 0)
                    throw DriverError::unsafePath().at(reached).because(
                        "the new folder could not be saved: " + folder::systemText(errno));
            } else if (errno != EEXIST) {
                throw DriverError::unsafePath().at(reached).because(
                    "the folder cannot be created: " + folder::systemText(errno));
            }
        }
        Descriptor next(::openat(current.get(), name, directoryFlags));
        if (!next) throw DriverError::unsafePath().at(reached).because(notAFolder(errno));
        current = std::move(next);
    }
    return {current.release(), std::move(names.back())};
}

void SafeFolder::eachFile(const Measure& measure) const {
    std::int64_t total = 0;
    std::int64_t count = 0;
    // Once one file is refused the walk fails, but it goes on to name the others too; it no
    // longer measures (reads) anything then, so the extra names cost a listing and a status each.
    folder::RefusedFiles refused;
    WalkVisitor visit;
    visit.onRefused = [&](const DriverError& error) { refused.add(error, {}); };
    visit.onFile = [&](const std::string& path, int dir, const std::string& name,
                       const struct stat& status) {
        if (!refused.empty()) {
            if (std::string why = folder::refusal(status); !why.empty())
                refused.add(DriverError::unsafePath().at(path).because(std::move(why)),
                            folder::refusalGroup(status));
            return;
        }
        try {
            total += measure(path, dir, name);
        } catch (DriverError& error) {
            error.addPathIfMissing(path);
            if (error.kind() != DriverError::Kind::unsafePath) throw;
            refused.add(error, folder::refusalGroup(status));
            return;
        }
        checkTotal(path, total);
        if (++count > Limits::files)
            throw DriverError::quota().at(path).because(
                "the folder holds more than 200 files (this is the 201st)");
    };
    try {
        walk(root_, "", visit);
    } catch (const DriverError&) {
        // A refusal found first is the one to report; what failed after it is secondary.
        if (!refused.empty()) throw refused.failure();
        throw;
    }
    if (!refused.empty()) throw refused.failure();
}

std::vector<LocalFile> SafeFolder::scan(const ScanProgress& onFile) const {
    // First the walk with every check made before a byte is read, exactly as sizes() makes
    // them; then the reads, spread over the cores, since digesting is nearly all of a scan.
    const std::vector<SizedPath> found = sizes();
    std::vector<LocalFile> files(found.size());
    std::mutex reporting;
    std::size_t read = 0;
    if (onFile) onFile(0, found.size());
    folder::parallelFor(found.size(), folder::fileWorkThreads(), [&](std::size_t i) {
        const std::string& path = found[i].path;
        auto [dirFd, name] = parent(path, false);
        Descriptor dir(dirFd);
        // The same checks as read(), but the content is digested as it arrives instead of being
        // kept, so a scan holds one read buffer per thread, never a whole file.
        DigestSink sink;
        try {
            const std::int64_t size = folder::readVerified(dir.get(), name, sink);
            files[i] = LocalFile(path, sink.hasher.hexDigest(), size);
        } catch (DriverError& error) {
            error.addPathIfMissing(path);
            throw;
        }
        if (onFile) {
            const std::lock_guard lock(reporting);
            onFile(++read, found.size());
        }
    });
    // A file that grew between the walk and its read counts with what was read.
    std::int64_t total = 0;
    for (const LocalFile& file : files) {
        total += file.bytes;
        checkTotal(file.path, total);
    }
    return files;
}

std::vector<SafeFolder::SizedPath> SafeFolder::sizes() const {
    std::vector<SizedPath> files;
    eachFile([&](const std::string& path, int dir, const std::string& name) {
        // Opened and examined exactly as a read would be, so a file that a scan refuses before
        // reading (a link, a second name, over 8 MiB, unreadable) is refused here too.
        const std::int64_t size = folder::openVerified(dir, name).second.st_size;
        files.push_back({path, size});
        return size;
    });
    std::stable_sort(files.begin(), files.end(), [](const SizedPath& a, const SizedPath& b) {
        return scalarLess(a.path, b.path);
    });
    return files;
}

std::string SafeFolder::read(std::string_view path,
                             const std::optional<std::string>& expected) const {
    auto [dirFd, name] = parent(path, false);
    Descriptor dir(dirFd);
    ContentSink sink;
    try {
        folder::readVerified(dir.get(), name, sink);
    } catch (DriverError& error) {
        error.addPathIfMissing(std::string(path));
        throw;
    }
    if (expected && sha256(sink.content) != *expected)
        throw DriverError::changedFile()
            .at(std::string(path))
            .because("its content is no longer the reviewed one");
    return std::move(sink.content);
}

void SafeFolder::writeNew(std::string_view content, std::string_view path,
                          std::string_view expected, std::int64_t bytes) const {
    const auto fault = [&](DriverError error, const std::string& cause) {
        return std::move(error).at(std::string(path)).because(cause);
    };
    // Both checks come before anything in the folder is touched, directories included.
    if (bytes > Limits::fileBytes)
        throw fault(DriverError::digestMismatch(),
                    "announced as larger than 8 MiB (" + byteText(bytes) + ")");
    if (bytes < 0 || content.size() != static_cast<std::uint64_t>(bytes))
        throw fault(DriverError::digestMismatch(), "received " + std::to_string(content.size()) +
                                                       " bytes, announced " +
                                                       std::to_string(bytes));
    if (sha256(content) != expected)
        throw fault(DriverError::digestMismatch(), "its SHA-256 is not the announced one");

    auto [dirFd, name] = parent(path, true);
    Descriptor dir(dirFd);
    const std::string temporary = ".pelloran-" + randomUuidUpper() + ".tmp";
    Descriptor file(::openat(dir.get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        throw fault(DriverError::unsafePath(),
                    "creating the temporary file failed: " + folder::systemText(errno));
    TemporaryName cleanup(dir.get(), temporary);

    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw fault(DriverError::changedFile(),
                        "writing failed: " + (n < 0 ? folder::systemText(errno)
                                                    : std::string("nothing was written")));
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0)
        throw fault(DriverError::changedFile(),
                    "saving to disk failed: " + folder::systemText(errno));
    if (!file.closeChecked())
        throw fault(DriverError::changedFile(), "closing failed: " + folder::systemText(errno));

    try {
        folder::createOnlyRename(dir.get(), temporary, name);
    } catch (DriverError& error) {
        error.addPathIfMissing(std::string(path));
        throw;
    }
    cleanup.keep();
    // Without this the new name could vanish in a crash after the file was reported created.
    if (::fsync(dir.get()) != 0)
        throw fault(DriverError::changedFile(),
                    "saving its folder to disk failed: " + folder::systemText(errno));
}

}  // namespace pelloran
