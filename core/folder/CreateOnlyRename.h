#pragma once

#include <string>

namespace pelloran::folder {

// Gives the entry `from` of directory `dir` the name `to` in the same directory only when `to`
// is free, whatever kind of entry holds it (file, directory, link, dangling link): an existing
// entry is never replaced or touched. Throws DriverError::destinationExists when the name is
// taken or the rename fails otherwise; `from` then still exists and belongs to the caller.
// Where the file system refuses the no-replace rename, falls back to createByLink().
void createOnlyRename(int dir, const std::string& from, const std::string& to);

// The same create-only result without the no-replace rename: a hard link named `to` (which the
// system refuses when the name is taken), then removal of the name `from`. Throws
// destinationExists when the link cannot be made (`from` is left for the caller), and
// changedFile when `from` cannot be removed after the link was made (`to` then exists).
void createByLink(int dir, const std::string& from, const std::string& to);

}  // namespace pelloran::folder
