#include "tools/CookiesFile.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace pelloran
