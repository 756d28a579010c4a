#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelloran {

// One cookie as a cookie store holds it. The client never stores cookies itself: it asks its
// CookieSource for all of them before every request and picks the service's own.
struct ServiceCookie {
    std::string name;
    std::string value;
    std::string domain;  // as stored: "host" or ".host"
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    // Absent for a session cookie.
    std::optional<std::chrono::system_clock::time_point> expiry;
};

// The system clock's time point `sinceEpoch` after 1970. The clock counts nanoseconds in 64 bits
// (about 1677 to 2262), and cookie expiries go further: "expires 31 Dec 9999" is common. A time
// beyond the clock's range becomes its latest (or earliest) time point instead of wrapping round
// into the past, so such a cookie stays fresh (or expired) as it should.
template <typename Rep, typename Period>
std::chrono::system_clock::time_point clampedTimePoint(
    std::chrono::duration<Rep, Period> sinceEpoch) {
    using Clock = std::chrono::system_clock;
    using Given = std::chrono::duration<Rep, Period>;
    // The clock's bounds in the given unit, rounded inward, so that converting back cannot
    // overflow.
    constexpr Given latest = std::chrono::floor<Given>(Clock::duration::max());
    constexpr Given earliest = std::chrono::ceil<Given>(Clock::duration::min());
    if (sinceEpoch >= latest) return Clock::time_point::max();
    if (sinceEpoch <= earliest) return Clock::time_point::min();
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

// Returns every cookie the store holds right now, in the store's order. Called on the main
// thread for every request; may throw, which ends that request with the thrown error.
using CookieSource = std::function<std::vector<ServiceCookie>()>;

}  // namespace pelloran
