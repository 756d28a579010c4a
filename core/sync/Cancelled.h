#pragma once

#include <exception>
#include <stop_token>

namespace pelloran {

// The error of an operation whose task was cancelled. Deliberately not a DriverError: a
// cancelled operation has no user message of its own, and callers tell the two apart.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// The cancellation check that follows every suspension.
inline void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled{};
}

}  // namespace pelloran
