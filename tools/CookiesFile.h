#pragma once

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

// The same for a file; std::system_error when it cannot be read.
std::vector<ServiceCookie> readCookiesFile(const std::filesystem::path& path);

}  // namespace pelloran
