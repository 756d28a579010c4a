#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelloran {

// The stored permission to a chosen folder. Linux has no sandbox, so the grant is the folder's
// path together with its identity (device and inode, as SafeFolder reports it): the grant is
// stale when the path no longer leads to that very directory (moved, replaced, or a link put in
// its place), and then the user must choose the folder again.
struct FolderGrant {
    std::filesystem::path path;
    std::string identity;
};

// The stored form: a version line, the identity line, then the path's bytes as they are (a path
// need not be valid UTF-8, so no text encoding is imposed on it).
std::string encodeFolderGrant(const FolderGrant& grant);

// Throws std::invalid_argument for bytes that are not a grant.
FolderGrant decodeFolderGrant(std::string_view bytes);

// True unless `grant.path` names a directory (not a symbolic link) whose identity is
// `grant.identity`.
bool isStale(const FolderGrant& grant);

}  // namespace pelloran
