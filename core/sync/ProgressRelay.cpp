#include "core/sync/ProgressRelay.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/sync/Cancelled.h"

namespace pelloran {

ProgressRelay::ProgressRelay(SyncProgressHandler handler, std::stop_token stop)
    : handler_(std::move(handler)), stop_(std::move(stop)) {}

void ProgressRelay::post(SyncProgress event) {
    checkCancelled(stop_);
    const std::lock_guard lock(mutex_);
    queued_.push_back(std::move(event));
    if (drainPosted_) return;
    drainPosted_ = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->drain(); },
        Qt::QueuedConnection);
}

void ProgressRelay::drain() {
    std::vector<SyncProgress> events;
    {
        const std::lock_guard lock(mutex_);
        events.swap(queued_);
        drainPosted_ = false;
    }
    for (const SyncProgress& event : events) {
        if (failure_ || !handler_ || stop_.stop_requested()) return;
        try {
            handler_(event);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
}

void ProgressRelay::rethrowFailure() const {
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace pelloran
