#include "tools/CookiesFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/service/RequestRules.h"
#include "tests/support/TempFolder.h"

namespace pelloran {
namespace {

TEST(CookiesFileTest, ReadsCurlCookieJarsIncludingHttpOnlyLines) {
    const auto cookies = parseCookiesText(
        "# Netscape HTTP Cookie File\r\n"
        "\n"
        "#HttpOnly_pelloran.localhost\tFALSE\t/\tTRUE\t0\tpelloran_session\tabc=\r\n"
        ".pelloran.localhost\tTRUE\t/api\tFALSE\t1700000000\ttheme\t\n");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].domain, "pelloran.localhost");
    EXPECT_EQ(cookies[0].name, "pelloran_session");
    EXPECT_EQ(cookies[0].value, "abc=");
    EXPECT_TRUE(cookies[0].secure);
    EXPECT_TRUE(cookies[0].httpOnly);
    EXPECT_FALSE(cookies[0].expiry.has_value());
    EXPECT_EQ(cookies[1].domain, ".pelloran.localhost");
    EXPECT_EQ(cookies[1].path, "/api");
    EXPECT_FALSE(cookies[1].secure);
    EXPECT_FALSE(cookies[1].httpOnly);
    EXPECT_EQ(cookies[1].value, "");
    EXPECT_EQ(cookies[1].expiry->time_since_epoch(), std::chrono::seconds(1700000000));
}

TEST(CookiesFileTest, RefusesMalformedLines) {
    for (const char* bad : {"host\tFALSE\t/\tTRUE\t0\tname\n", "host\tMAYBE\t/\tTRUE\t0\tn\tv\n",
                            "host\tFALSE\t/\tTRUE\tsoon\tn\tv\n", "host\tFALSE\t/\tyes\t0\tn\tv\n"})
        EXPECT_THROW(parseCookiesText(bad), std::runtime_error) << bad;
    EXPECT_THROW(readCookiesFile("/nonexistent/cookies.txt"), std::system_error);
}

// Expiries beyond the clock's nanosecond range (after 2262) must not wrap round into the past.
TEST(CookiesFileTest, FarFutureExpiriesStayFreshAndThePastStaysExpired) {
    const auto now = std::chrono::system_clock::now();
    const struct {
        const char* expiry;
        bool fresh;
    } cases[] = {
        {"1", false},
        {"1700000000", false},
        {"4102444800", true},           // 1 Jan 2100
        {"9224000000", true},           // just after the clock's end in 2262
        {"253402300799", true},         // 31 Dec 9999 23:59:59
        {"9223372036854775807", true},  // the largest number of seconds
    };
    for (const auto& c : cases) {
        const auto cookies = parseCookiesText(std::string("pelloran.localhost\tFALSE\t/\tTRUE\t") +
                                              c.expiry + "\tsession\tv\n");
        ASSERT_EQ(cookies.size(), 1u);
        EXPECT_EQ(*cookies[0].expiry > now, c.fresh) << c.expiry;
        EXPECT_EQ(selectCookies(cookies, "pelloran.localhost", "/api/account", now).size(),
                  c.fresh ? 1u : 0u)
            << c.expiry;
    }
    EXPECT_EQ(clampedTimePoint(std::chrono::milliseconds(253402300799000)),
              std::chrono::system_clock::time_point::max());
    EXPECT_EQ(clampedTimePoint(std::chrono::seconds(-253402300799)),
              std::chrono::system_clock::time_point::min());
    EXPECT_EQ(clampedTimePoint(std::chrono::seconds(1700000000)).time_since_epoch(),
              std::chrono::seconds(1700000000));
}

// Only a regular file of at most 1 MiB is read; anything else fails at once, naming the file.
TEST(CookiesFileTest, ReadsOnlyARegularFileOfAtMostOneMebibyte) {
    testing::TempFolder temp;
    const auto path = [&](const char* name) { return (temp.path() / name).string(); };
    const std::string line = "pelloran.localhost\tFALSE\t/\tTRUE\t0\tsession\tv\n";
    {
        std::ofstream(path("limit.txt"))
            << line << std::string(maxCookiesFileBytes - line.size() - 1, '#') << "\n";
        std::ofstream(path("over.txt"))
            << line << std::string(maxCookiesFileBytes - line.size(), '#') << "\n";
    }
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(path("dir"));
    EXPECT_EQ(readCookiesFile(path("limit.txt")).size(), 1u);

    const struct {
        std::string path;
        const char* why;
    } refused[] = {
        {path("over.txt"), "is larger than 1 MiB."},
        {path("fifo"), "is not a regular file."},
        {path("dir"), "is not a regular file."},
        {"/dev/zero", "is not a regular file."},
    };
    for (const auto& r : refused) {
        try {
            readCookiesFile(r.path);
            ADD_FAILURE() << "read " << r.path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "The cookie file " + r.path + " " + r.why);
        }
    }
}

}  // namespace
}  // namespace pelloran
