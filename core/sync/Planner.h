#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records/LocalFile.h"
#include "core/records/Manifest.h"
#include "core/records/RemoteFile.h"
#include "core/records/SyncAction.h"

namespace pelloran {

// The decision centre of a review: from the folder scan, the cloud listing and the agreed state
// of earlier runs, decides which files move in which direction, which arrive as conflict
// copies, what agreement to record and what to tell the user. Pure and synchronous: no I/O, no
// clock, no randomness. Either returns a complete plan or throws one DriverError.
class Planner {
public:
    static SyncPlan review(const std::vector<LocalFile>& local,
                           const std::vector<RemoteFile>& remote, const Manifest& manifest);

private:
    friend class PlannerTestAccess;
    // The conflict-copy path beside `path`: the stem, " (", the source word, a space, the first 12
    // characters of the digest, ")" and the extension. Throws the error of safePath.
    static std::string copyPath(std::string_view path, std::string_view source,
                                std::string_view digest);
};

}  // namespace pelloran
