#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/ServiceCookie.h"

namespace pelloran {

// The rules every request of the service client follows, as pure functions, so that each can
// be checked on its own and the transport only carries out what they decide.

// The one service origin: "https://" + host, no port, no path. parse() throws
// std::invalid_argument for anything else (a configuration error, not a service failure).
struct ServiceOrigin {
    std::string text;  // "https://host", no trailing "/"
    std::string host;

    static ServiceOrigin parse(std::string_view origin);
};

// A request URL that passed the origin check.
struct RequestTarget {
    std::string url;   // as libcurl will send it
    std::string path;  // the URL's path, without the query: what cookie paths are matched against
};

// Joins origin text and `path` and parses the result. Throws DriverError::unsafePath when the
// text does not parse, or when the result is not https, names another host (an "@" in the path
// can turn the origin into user information), carries user information or an explicit port
// (443 included). Nothing may be sent for a refused target.
RequestTarget requestTarget(const ServiceOrigin& origin, std::string_view path);

// The cookies to send, in the order given: domain equal to the host or "." + host (exact text,
// case included), secure, no expiry or an expiry strictly after `now`, and a cookie path that is
// a text prefix of `urlPath`. Cookies whose name or value cannot be put into a header as they are
// (control characters, ";", or an empty or "="-containing name) are left out too: sending them
// would either change their meaning or inject header text.
std::vector<ServiceCookie> selectCookies(const std::vector<ServiceCookie>& cookies,
                                         std::string_view host, std::string_view urlPath,
                                         std::chrono::system_clock::time_point now);

// The "Cookie" header value, pairs name=value joined by "; "; absent for no cookies.
std::optional<std::string> cookieHeaderValue(const std::vector<ServiceCookie>& cookies);

// The header lines ("Name: value") of one request: "Origin" and "Accept" always, the account
// header for a client with an expected account, "Cookie" when cookies were selected, and with
// a key "idempotency-key" plus an octet-stream "Content-Type", else a JSON "Content-Type" on a
// POST. Throws DriverError::invalidResponse for an account text that cannot be a header value
// (it came from the service). The transport adds only the lines libcurl cannot leave out.
std::vector<std::string> requestHeaders(const ServiceOrigin& origin,
                                        const std::optional<std::string>& expectedAccount,
                                        const std::optional<std::string>& cookieHeader,
                                        std::string_view method,
                                        const std::optional<std::string>& key);

// The status mapping: returns for 200...299; throws DriverError::signInRequired for 401 and 403
// and DriverError::requestFailed(status) for every other status, 3xx and 429 included.
void checkStatus(long status);

// Throws DriverError::quota when a 2xx response declares more than `limit` bytes. An undeclared
// length passes; the streamed body is bounded separately.
void checkDeclaredLength(std::optional<std::int64_t> declared, std::int64_t limit);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), so that a
// query value arrives at the service as exactly the text given ("+", "&", "/", spaces and
// non-ASCII bytes included).
std::string encodeQueryValue(std::string_view value);

}  // namespace pelloran
