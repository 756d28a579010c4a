#include "app/model/ActivityRecorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/sync/OffThread.h"

namespace pelloran {

namespace {

// What tells one state of the log file from another: an append changes its size and time, a
// rewrite replaces it (another inode).
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> fileState(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileState{status.st_dev, status.st_ino, status.st_size,
                     status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

}  // namespace

struct ActivityRecorder::Snapshot {
    FileState state;
    std::size_t keep = 0;
    std::vector<ActivityEntry> entries;  // the newest `keep` (or all there were), oldest first
};

ActivityRecorder::ActivityRecorder(std::function<std::filesystem::path()> directory, Landed landed,
                                   std::int64_t maxBytes)
    : directory_(std::move(directory)), landed_(std::move(landed)), maxBytes_(maxBytes) {
    worker_.setMaxThreadCount(1);
}

ActivityRecorder::~ActivityRecorder() {
    // The worker posts each outcome before its task ends; what is still posted when the recorder
    // goes is dropped with it (QObject removes events posted to it).
    worker_.waitForDone();
}

void ActivityRecorder::append(ActivityEntry entry) {
    // A directory that cannot be had fails the append in its turn, so that its report keeps its
    // place among the others.
    std::filesystem::path directory;
    std::exception_ptr failure;
    try {
        directory = directory_();
    } catch (...) {
        failure = std::current_exception();
    }
    ++pending_;
    worker_.start([this, directory = std::move(directory), entry = std::move(entry), failure,
                   maxBytes = maxBytes_, keep = keep_]() mutable {
        yieldToTheEventLoop();
        std::shared_ptr<const Snapshot> snapshot;
        if (!failure) {
            try {
                const ActivityLog log(directory, maxBytes);
                log.append(entry);
                snapshot = readSnapshot(log, keep);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Events posted to one object arrive in the order they were posted: the outcomes reach
        // `landed` in the order of the appends.
        QMetaObject::invokeMethod(
            this,
            [this, entry = std::move(entry), failure, snapshot = std::move(snapshot)] {
                --pending_;
                snapshot_ = snapshot;
                landed_(entry, failure);
            },
            Qt::QueuedConnection);
    });
}

// None when the file changed while it was read (another process wrote it), or could not be read:
// read() then reads it itself.
std::shared_ptr<const ActivityRecorder::Snapshot> ActivityRecorder::readSnapshot(
    const ActivityLog& log, std::size_t keep) {
    if (keep == 0) return nullptr;
    try {
        const auto before = fileState(log.path());
        auto entries = log.read(keep);
        if (!before || fileState(log.path()) != before) return nullptr;
        return std::make_shared<const Snapshot>(Snapshot{*before, keep, std::move(entries)});
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<ActivityEntry> ActivityRecorder::read(std::size_t newest) {
    const ActivityLog log(directory_(), maxBytes_);
    if (newest != std::numeric_limits<std::size_t>::max()) keep_ = std::max(keep_, newest);
    if (pending_ == 0 && snapshot_ && newest <= snapshot_->keep &&
        fileState(log.path()) == snapshot_->state) {
        const auto& entries = snapshot_->entries;
        const std::size_t first = entries.size() > newest ? entries.size() - newest : 0;
        return {entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end()};
    }
    worker_.waitForDone();
    return log.read(newest);
}

}  // namespace pelloran
