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

// Returns every cookie the store holds right now, in the store's order. Called on the main
// thread for every request; may throw, which ends that request with the thrown error.
using CookieSource = std::function<std::vector<ServiceCookie>()>;

}  // namespace pelloran
