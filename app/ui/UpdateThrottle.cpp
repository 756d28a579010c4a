#include "app/ui/UpdateThrottle.h"

#include <utility>

namespace pelloran {

UpdateThrottle::UpdateThrottle(std::function<void()> update, std::chrono::milliseconds interval,
                               QObject* parent)
    : QObject(parent), update_(std::move(update)) {
    timer_.setSingleShot(true);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, this, &UpdateThrottle::intervalEnded);
}

void UpdateThrottle::request() {
    if (timer_.isActive()) {
        pending_ = true;
        return;
    }
    update_();
    timer_.start();
}

void UpdateThrottle::intervalEnded() {
    if (!pending_) return;
    pending_ = false;
    update_();
    timer_.start();
}

}  // namespace pelloran
