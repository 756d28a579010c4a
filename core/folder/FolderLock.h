#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/folder/SafeFolder.h"

namespace pelloran {

// Another of our processes holds the folder's lock. Its what() is the user's message.
class FolderInUse : public std::runtime_error {
public:
    FolderInUse();
};

// The exclusive lock of one paired folder between our own processes: whoever reviews, applies
// or settles for a folder holds it from before the manifest is read until it no longer works
// on the folder, so two processes never interleave their writes to the folder or its manifest.
// It is an advisory `flock` on a descriptor of the folder's root, taken without waiting.
//
// Within one process the lock is shared: every holder of the same folder (by identity) gets the
// same lock, released when the last one lets go. Only the holder that takes it from the system
// removes leftovers: then no write of ours to this folder can be in progress anywhere, so every
// hidden temporary file of a download (".pelloran-<UUID>.tmp", a regular file, in a visible
// directory) is a leftover of a process that was killed, and is removed. `whenTaken` runs at
// that moment too, for the leftovers the caller knows of (the manifest writer's).
//
// take() throws FolderInUse when another process holds the lock, unsafePath when the folder no
// longer is the directory `folder` opened, and std::system_error when a leftover cannot be
// removed. Main thread only.
class FolderLock {
public:
    static std::shared_ptr<FolderLock> take(const SafeFolder& folder,
                                            const std::function<void()>& whenTaken = {});
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    FolderLock(int descriptor, std::string identity);

    int descriptor_;
    std::string identity_;
};

// True for the exact name of a download's temporary file: ".pelloran-", an upper-case UUID
// text, ".tmp".
bool isDownloadTemporaryName(const std::string& name);

}  // namespace pelloran
