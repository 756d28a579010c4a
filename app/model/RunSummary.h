#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <QString>

#include <nlohmann/json.hpp>

#include "app/model/RunProgress.h"

namespace pelloran {

// What one run did, shown after it ended and kept in the activity log: the transfers completed
// by kind, how many of them were conflict copies, their bytes, how long the run took, how many
// of its actions did not complete, and how many planned changes the transfer cap left for a
// later review.
struct RunSummary {
    std::size_t uploads = 0;
    std::size_t downloads = 0;
    std::size_t conflictCopies = 0;
    std::size_t notCompleted = 0;
    std::int64_t bytes = 0;
    std::chrono::milliseconds elapsed{0};
    std::size_t deferred = 0;

    // The completed rows of a run (done ones only: a failed or waiting row transferred nothing
    // that counts).
    static RunSummary of(const RunProgress& progress, std::chrono::milliseconds elapsed,
                         std::size_t deferred);

    // "2 uploads, 1 download (1 conflict copy) · 3.1 MB in 4 s", then "· 1 not completed" and
    // "· 5 changes left for the next review" when there are such.
    QString text() const;
    // "5 changes left for the next review." (empty without a cut): shown beside the cap warning.
    static QString deferredText(std::size_t deferred);

    bool transferredAnything() const { return uploads + downloads > 0; }

    bool operator==(const RunSummary&) const = default;
};

// JSON object with the keys "uploads", "downloads", "conflictCopies", "notCompleted", "bytes",
// "milliseconds", "deferred". Reading throws nlohmann's exceptions for another shape.
void to_json(nlohmann::json& j, const RunSummary& summary);
void from_json(const nlohmann::json& j, RunSummary& summary);

// "0.4 s", "12 s", "2 min 5 s", "1 h 3 min".
QString formatDuration(std::chrono::milliseconds elapsed);

}  // namespace pelloran
