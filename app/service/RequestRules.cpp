#include "app/service/RequestRules.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "core/records/DriverError.h"

namespace pelloran {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// One part of a parsed URL; absent when the URL has no such part.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    CurlText value;
    if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || value.text == nullptr)
        return std::nullopt;
    return std::string(value.text);
}

bool hasControlCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Name and value travel verbatim in "name=value; ...": anything that would split or end the
// header makes the cookie unsendable.
bool renderable(const ServiceCookie& cookie) {
    if (cookie.name.empty() || cookie.name.find_first_of("=;") != std::string::npos) return false;
    if (cookie.value.find(';') != std::string::npos) return false;
    return !hasControlCharacter(cookie.name) && !hasControlCharacter(cookie.value);
}

}  // namespace

ServiceOrigin ServiceOrigin::parse(std::string_view origin) {
    UrlHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    const std::string text(origin);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("The service origin \"" + text + "\" is not a URL.");
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    const auto host = urlPart(url.get(), CURLUPART_HOST);
    const bool bare = !text.empty() && text.back() != '/' && !urlPart(url.get(), CURLUPART_PORT) &&
                      !urlPart(url.get(), CURLUPART_USER) && !urlPart(url.get(), CURLUPART_QUERY) &&
                      !urlPart(url.get(), CURLUPART_FRAGMENT) &&
                      urlPart(url.get(), CURLUPART_PATH).value_or("/") == "/";
    if (scheme != "https" || !host || host->empty() || !bare || text != "https://" + *host)
        throw std::invalid_argument("The service origin \"" + text +
                                    "\" must be https://host with no port or path.");
    return ServiceOrigin{text, *host};
}

RequestTarget requestTarget(const ServiceOrigin& origin, std::string_view path) {
    UrlHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    const std::string text = origin.text + std::string(path);
    const auto refused = [&] {
        return DriverError::unsafePath().because("the request address " + printablePath(text) +
                                                 " does not stay on the service");
    };
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) throw refused();
    if (urlPart(url.get(), CURLUPART_SCHEME) != "https" ||
        urlPart(url.get(), CURLUPART_HOST) != origin.host || urlPart(url.get(), CURLUPART_PORT) ||
        urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) ||
        urlPart(url.get(), CURLUPART_OPTIONS))
        throw refused();
    auto full = urlPart(url.get(), CURLUPART_URL);
    if (!full) throw refused();
    return RequestTarget{*full, urlPart(url.get(), CURLUPART_PATH).value_or("/")};
}

std::vector<ServiceCookie> selectCookies(const std::vector<ServiceCookie>& cookies,
                                         std::string_view host, std::string_view urlPath,
                                         std::chrono::system_clock::time_point now) {
    std::vector<ServiceCookie> kept;
    for (const auto& cookie : cookies) {
        const bool domain = cookie.domain == host ||
                            (cookie.domain.size() == host.size() + 1 &&
                             cookie.domain.front() == '.' && cookie.domain.ends_with(host));
        const bool fresh = !cookie.expiry || *cookie.expiry > now;
        const bool path = urlPath.starts_with(cookie.path);
        if (domain && cookie.secure && fresh && path && renderable(cookie)) kept.push_back(cookie);
    }
    return kept;
}

std::optional<std::string> cookieHeaderValue(const std::vector<ServiceCookie>& cookies) {
    if (cookies.empty()) return std::nullopt;
    std::string value;
    for (const auto& cookie : cookies) {
        if (!value.empty()) value += "; ";
        value += cookie.name + "=" + cookie.value;
    }
    return value;
}

std::vector<std::string> requestHeaders(const ServiceOrigin& origin,
                                        const std::optional<std::string>& expectedAccount,
                                        const std::optional<std::string>& cookieHeader,
                                        std::string_view method,
                                        const std::optional<std::string>& key) {
    std::vector<std::string> headers{"Origin: " + origin.text, "Accept: application/json"};
    if (expectedAccount) {
        if (hasControlCharacter(*expectedAccount))
            throw DriverError::invalidResponse().because(
                "the account identifier holds a control character");
        headers.push_back("x-pelloran-account: " + *expectedAccount);
    }
    if (cookieHeader) headers.push_back("Cookie: " + *cookieHeader);
    if (key) {
        // The key is a UUID text checked by the caller; a stray line break must still never
        // reach the wire.
        if (hasControlCharacter(*key))
            throw DriverError::quota().because("the request key holds a control character");
        headers.push_back("idempotency-key: " + *key);
        headers.push_back("Content-Type: application/octet-stream");
    } else if (method == "POST") {
        headers.push_back("Content-Type: application/json");
    }
    return headers;
}

void checkStatus(long status) {
    if (status >= 200 && status <= 299) return;
    if (status == 401 || status == 403) throw DriverError::signInRequired();
    throw DriverError::requestFailed(status);
}

void checkDeclaredLength(std::optional<std::int64_t> declared, std::int64_t limit) {
    if (declared && *declared > limit) throw DriverError::quota();
}

std::string encodeQueryValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size() * 3);
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0f];
        }
    }
    return encoded;
}

}  // namespace pelloran
