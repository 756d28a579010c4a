#include "tools/CookiesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/folder/Descriptor.h"

namespace pelloran {

namespace {

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

bool flag(std::string_view text, std::size_t lineNumber) {
    if (text == "TRUE") return true;
    if (text == "FALSE") return false;
    throw std::runtime_error("Cookie file line " + std::to_string(lineNumber) +
                             ": expected TRUE or FALSE.");
}

}  // namespace

std::vector<ServiceCookie> parseCookiesText(std::string_view text) {
    constexpr std::string_view httpOnlyPrefix = "#HttpOnly_";
    std::vector<ServiceCookie> cookies;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        bool httpOnly = false;
        if (line.starts_with(httpOnlyPrefix)) {
            httpOnly = true;
            line.remove_prefix(httpOnlyPrefix.size());
        } else if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto fields = splitTabs(line);
        if (fields.size() != 7)
            throw std::runtime_error("Cookie file line " + std::to_string(lineNumber) +
                                     ": expected 7 tab-separated fields.");
        ServiceCookie cookie;
        cookie.domain = std::string(fields[0]);
        (void)flag(fields[1], lineNumber);  // subdomain matching is decided by the domain text
        cookie.path = std::string(fields[2]);
        cookie.secure = flag(fields[3], lineNumber);
        long long expiry = 0;
        const auto [ptr, error] =
            std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expiry);
        if (error != std::errc() || ptr != fields[4].data() + fields[4].size() || expiry < 0)
            throw std::runtime_error("Cookie file line " + std::to_string(lineNumber) +
                                     ": the expiry is not a number of seconds.");
        if (expiry != 0) cookie.expiry = clampedTimePoint(std::chrono::seconds(expiry));
        cookie.name = std::string(fields[5]);
        cookie.value = std::string(fields[6]);
        cookie.httpOnly = httpOnly;
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

std::vector<ServiceCookie> readCookiesFile(const std::filesystem::path& path) {
    const auto refuse = [&](const std::string& why) {
        throw std::runtime_error("The cookie file " + path.string() + " " + why);
    };
    const auto fail = [&] {
        throw std::system_error(errno, std::generic_category(),
                                "Could not read the cookie file " + path.string());
    };
    // O_NONBLOCK: a named pipe under the name must not hang the open; it is refused below,
    // before anything is read from it.
    const folder::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) fail();
    const int fd = file.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail();
    if (!S_ISREG(info.st_mode)) refuse("is not a regular file.");
    if (info.st_size > static_cast<off_t>(maxCookiesFileBytes)) refuse("is larger than 1 MiB.");

    // At most one byte past the limit: a file that grew since fstat is still refused.
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > maxCookiesFileBytes) refuse("is larger than 1 MiB.");
    }
    return parseCookiesText(text);
}

}  // namespace pelloran
