#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <QObject>
#include <QThreadPool>

#include "app/model/ActivityLog.h"

namespace pelloran {

// Adds the application's history to its activity log on a thread of its own, so that the log's
// writes and fsyncs on a busy disk never hold up the window. Made and used on one thread (the
// window's); the log file itself is only touched on the recorder's worker, and by read().
// - append() returns at once. Entries land in the log one at a time, in the order append() was
//   called. None is dropped: one that fails is reported, and the next is still tried.
// - `landed` runs on the recorder's thread once per entry, in the same order, after that entry's
//   append ended: with a null failure when the entry is in the log (readable by then), otherwise
//   with what the append threw. It never runs once the recorder is gone.
// - read() first waits for every append made before it, so a reader sees every entry recorded.
//   After each append the worker also reads the newest entries (as many as the largest bounded
//   read asked for), so that a view reading the log again as an entry lands does not parse it on
//   its own thread: read() answers from them while no append is pending and the file is the very
//   one they were read from (same identity, size and modification time: another process that
//   appended or rewrote it since makes read() read it again).
// - The destructor waits until every pending append has ended: nothing is lost at shutdown
//   (their `landed` calls are no longer made).
class ActivityRecorder : public QObject {
public:
    using Landed = std::function<void(const ActivityEntry& entry, std::exception_ptr failure)>;

    // `directory` names the log's directory and creates it when missing. It is asked on the
    // calling thread at every append and read; what it throws is that append's failure (or the
    // read's).
    ActivityRecorder(std::function<std::filesystem::path()> directory, Landed landed,
                     std::int64_t maxBytes = ActivityLog::defaultMaxBytes);
    ~ActivityRecorder() override;
    ActivityRecorder(const ActivityRecorder&) = delete;
    ActivityRecorder& operator=(const ActivityRecorder&) = delete;

    void append(ActivityEntry entry);

    // The log's entries as ActivityLog::read gives them, after the pending appends. Throws what
    // reading the log (or `directory`) throws.
    std::vector<ActivityEntry> read(std::size_t newest = std::numeric_limits<std::size_t>::max());

    // The newest entries of the log as the worker read them, with the state of the file then.
    struct Snapshot;

private:
    static std::shared_ptr<const Snapshot> readSnapshot(const ActivityLog& log, std::size_t keep);

    std::function<std::filesystem::path()> directory_;
    Landed landed_;
    std::int64_t maxBytes_;
    // How many of the newest entries the worker reads after each append (0: none).
    std::size_t keep_ = 0;
    std::size_t pending_ = 0;
    std::shared_ptr<const Snapshot> snapshot_;
    // One thread, so appends run one at a time in the order they were queued. Last, so that the
    // pending appends have ended before anything above goes.
    QThreadPool worker_;
};

}  // namespace pelloran
