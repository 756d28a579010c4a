#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "app/service/ServiceCookie.h"

namespace pelloran {

// The persistent cookies that the web engine keeps in a profile's directory between runs (its
// SQLite cookie database, "Cookies"), as they stand at `now`: cookies that are still fresh and
// stored in the clear; session cookies, expired ones and encrypted values are left out. The
// engine loads these into its cookie store when the profile opens, but its store does not report
// them through its change signals, so the sign-in browser starts its mirror of the store from
// them (read before the engine opens the database). No database gives no cookies; one that
// cannot be read throws std::runtime_error naming the file and the reason.
std::vector<ServiceCookie> readProfileCookies(const std::filesystem::path& profileDirectory,
                                              std::chrono::system_clock::time_point now);

}  // namespace pelloran
