#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "core/records/SyncAction.h"
#include "core/sync/SyncProgress.h"

namespace pelloran {

// What a review or a run is doing right now, built only from the sync engine's reports: the
// activity line of a review, and for a run every action's state and bytes with the overall count
// and bytes. A run's rows stay after it ended (done, failed or still waiting) until the next
// review or run begins, so a view can show what happened. Plain data: no signals, no clock.
class RunProgress {
public:
    enum class State { waiting, running, done, failed };
    struct Row {
        SyncAction action;
        State state = State::waiting;
        std::int64_t done = 0;  // bytes of this action moved so far
    };

    // A review begins: no rows, no activity until its first report.
    void startReview();
    // A run of `actions` begins: one waiting row per action, in plan order.
    void startRun(const std::vector<SyncAction>& actions);
    // Nothing to show: no rows, no activity.
    void clear();
    // Takes one engine report. An action report for a row that does not exist throws
    // std::out_of_range (the engine reports only the actions of the plan it was given).
    void apply(const SyncProgress& event);

    const std::vector<Row>& rows() const { return rows_; }
    bool hasRun() const { return !rows_.empty(); }
    // Rows done; rows in total.
    std::size_t finished() const;
    // Bytes of the done rows and the moved bytes of running or failed ones; all rows' sizes.
    std::int64_t bytesDone() const;
    std::int64_t bytesTotal() const;

    // "Reading 57 of 200 files…" ("Reading 57 files…" while the count is unknown), then
    // "Listing the cloud…" during a review; empty otherwise.
    QString activity() const;
    // "3 of 10 · 12.4 MB of 31.0 MB" while there are rows; empty otherwise.
    QString overall() const;

private:
    std::vector<Row> rows_;
    std::optional<SyncProgress> reviewStep_;
};

// The lower-case name of a row state ("waiting", "running", "done", "failed").
const char* stateName(RunProgress::State state);

}  // namespace pelloran
