#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/service/ServiceCookie.h"

namespace pelloran {

// Reads cookies in the Netscape cookies.txt form that `curl -c` writes: one cookie per line,
// seven tab-separated fields (domain, include-subdomains flag, path, secure flag, expiry in
// Unix seconds with 0 for a session cookie, name, value). A line beginning with "#HttpOnly_"
// is an HttpOnly cookie for the domain that follows the prefix; other lines beginning with "#"
// and blank lines are skipped. Throws std::runtime_error naming the line for a malformed one.
std::vector<ServiceCookie> parseCookiesText(std::string_view text);

// The largest cookie file read: a cookie jar holds a few lines.
constexpr std::size_t maxCookiesFileBytes = 1024 * 1024;

// The same for a file. Only a regular file of at most 1 MiB is read (a device, a named pipe or
// a directory under the name is refused without blocking): anything else throws
// std::runtime_error naming the file; std::system_error when it cannot be opened or read.
std::vector<ServiceCookie> readCookiesFile(const std::filesystem::path& path);

}  // namespace pelloran
