#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/SyncAction.h"
#include "core/sync/SyncProgress.h"

namespace pelloran {

// What the command-line client writes on standard error for the sync engine's reports.
//
// As text, one line for each transfer as it ends ("Uploaded 2 of 3: notes/a.txt (1.2 MB)",
// "Upload failed 2 of 3: notes/a.txt (0.5 MB of 1.2 MB)"); a review's reports give no line.
// With --json, one JSON object for every report, its text for a person under "progress" and
// what happened as fields: "event" ("readingFiles", "listingCloud", "actionStarted",
// "actionBytes", "actionEnded"); for a review "filesRead" and "filesFound" (null while unknown);
// for an action "index" (its 0-based position in the plan's "actions"), "count", "kind",
// "path" (the destination's), "conflict", "stage" ("reading", "sending", "receiving",
// "writing"), "bytesDone" and "bytesTotal", and at its end "outcome" ("done" or "failed"). A byte
// report that repeats the previous line's stage and count gives no line.
class ProgressLines {
public:
    explicit ProgressLines(bool json) : json_(json) {}

    // A run of `actions` begins: action reports refer to these, by position.
    void startRun(std::vector<SyncAction> actions);

    // The line for `event`, without its line break; nothing when it gives none.
    std::optional<std::string> lineFor(const SyncProgress& event);

    // The object of `event` as --json writes it (its text included).
    nlohmann::json object(const SyncProgress& event) const;

private:
    std::string text(const SyncProgress& event) const;

    bool json_;
    std::vector<SyncAction> actions_;
    std::optional<SyncProgress> last_;
};

}  // namespace pelloran
