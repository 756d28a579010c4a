#include "app/model/ActivityRecorder.h"

#include <utility>

#include "core/sync/OffThread.h"

namespace pelloran {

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
    worker_.start([this, directory = std::move(directory), entry = std::move(entry), failure,
                   maxBytes = maxBytes_]() mutable {
        yieldToTheEventLoop();
        if (!failure) {
            try {
                ActivityLog(directory, maxBytes).append(entry);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Events posted to one object arrive in the order they were posted: the outcomes reach
        // `landed` in the order of the appends.
        QMetaObject::invokeMethod(
            this, [this, entry = std::move(entry), failure] { landed_(entry, failure); },
            Qt::QueuedConnection);
    });
}

std::vector<ActivityEntry> ActivityRecorder::read(std::size_t newest) {
    const ActivityLog log(directory_(), maxBytes_);
    worker_.waitForDone();
    return log.read(newest);
}

}  // namespace pelloran
