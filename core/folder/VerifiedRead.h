#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "core/folder/Descriptor.h"

namespace pelloran::folder {

// Receives the content of a verified read as it arrives.
class ReadSink {
public:
    virtual ~ReadSink() = default;
    // Once, before the first chunk: the size the file had when it was opened.
    virtual void begin(std::int64_t size) { (void)size; }
    virtual void chunk(std::string_view data) = 0;
};

// Opens the regular file `name` of directory `dir` for reading, with the checks every read of
// the folder makes before the first byte, and returns it with its status. Never waits on a
// named pipe or device. Throws unsafePath (cannot be opened without following a link, not a
// regular file, more than one link, over 8 MiB).
std::pair<Descriptor, struct stat> openVerified(int dir, const std::string& name);

// Reads the regular file `name` of directory `dir` in 64 KiB chunks and hands each chunk to
// `sink`, then proves that the file did not change while it was read: same size and
// modification time before and after, and exactly that many bytes read. Returns the size.
// Never waits on a named pipe or device. Throws unsafePath (cannot be opened without following
// a link, not a regular file, more than one link, over 8 MiB when opened), quota (grew past
// 8 MiB while read) or changedFile (read error, changed while read). The sink sees content
// that the final checks may still reject; it must not act on it before this returns.
std::int64_t readVerified(int dir, const std::string& name, ReadSink& sink);

}  // namespace pelloran::folder
