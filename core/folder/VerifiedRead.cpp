#include "core/folder/VerifiedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "core/folder/Descriptor.h"
#include "core/folder/FileFaults.h"
#include "core/records/DriverError.h"
#include "core/records/Limits.h"

namespace pelloran::folder {

namespace {

constexpr std::size_t chunkBytes = 65'536;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::pair<Descriptor, struct stat> openVerified(int dir, const std::string& name) {
    // O_NONBLOCK: a named pipe or device put in place of the file would make a plain open wait
    // for a writer or for hardware; this open returns at once and the type check below refuses
    // it. On a regular file the flag changes nothing. O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    Descriptor file(
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) {
        // O_NOFOLLOW on a symbolic link gives ELOOP.
        throw DriverError::unsafePath().because(
            errno == ELOOP ? "a symbolic link" : "cannot be opened: " + systemText(errno));
    }

    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw DriverError::unsafePath().because("cannot be examined: " + systemText(errno));
    // A second link would let the same content appear under another name, possibly outside
    // the folder, and be changed through it.
    if (std::string refused = refusal(status); !refused.empty())
        throw DriverError::unsafePath().because(std::move(refused));
    return {std::move(file), status};
}

std::int64_t readVerified(int dir, const std::string& name, ReadSink& sink) {
    auto [file, before] = openVerified(dir, name);

    sink.begin(before.st_size);
    auto buffer = std::make_unique<char[]>(chunkBytes);
    std::int64_t total = 0;
    for (;;) {
        ssize_t n = ::read(file.get(), buffer.get(), chunkBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DriverError::changedFile().because("reading failed: " + systemText(errno));
        }
        if (n == 0) break;
        if (total + n > Limits::fileBytes)
            throw DriverError::quota().because("grew past 8 MiB while it was read");
        total += n;
        sink.chunk(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }

    struct stat after {};
    if (::fstat(file.get(), &after) != 0)
        throw DriverError::changedFile().because("cannot be examined: " + systemText(errno));
    if (after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim) ||
        total != before.st_size)
        throw DriverError::changedFile().because("changed while it was read");
    return total;
}

}  // namespace pelloran::folder
