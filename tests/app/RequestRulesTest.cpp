#include "app/service/RequestRules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/records/DriverError.h"

namespace pelloran {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const ServiceOrigin origin = ServiceOrigin::parse("https://pelloran.localhost");

DriverError::Kind errorOf(auto&& action) {
    try {
        action();
    } catch (const DriverError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no DriverError";
    return DriverError::Kind::invalidResponse;
}

TEST(ServiceOriginTest, AcceptsOnlyHttpsHostWithoutPortOrPath) {
    EXPECT_EQ(origin.host, "pelloran.localhost");
    EXPECT_EQ(origin.text, "https://pelloran.localhost");
    for (const char* bad : {"http://pelloran.localhost", "https://pelloran.localhost:443",
                            "https://pelloran.localhost/", "https://pelloran.localhost/api",
                            "https://user@pelloran.localhost", "pelloran.localhost", "",
                            "https://pelloran.localhost?x=1"}) {
        EXPECT_THROW(ServiceOrigin::parse(bad), std::invalid_argument) << bad;
    }
}

TEST(RequestTargetTest, KeepsPathsOnTheServiceHost) {
    const auto target = requestTarget(origin, "/api/files?after=abc");
    EXPECT_EQ(target.url, "https://pelloran.localhost/api/files?after=abc");
    EXPECT_EQ(target.path, "/api/files");
}

TEST(RequestTargetTest, RefusesEveryPathThatLeavesTheOrigin) {
    for (const char* bad :
         {"@evil.example/api/account", ".evil.example/api", ":443/api/account", ":8443/api",
          "@pelloran.localhost/api", ":x@pelloran.localhost/", "/api/\n", "/api account"}) {
        EXPECT_EQ(errorOf([&] { requestTarget(origin, bad); }), DriverError::Kind::unsafePath)
            << bad;
    }
}

ServiceCookie cookie(std::string name, std::string domain, std::string path, bool secure,
                     std::optional<Clock::time_point> expiry = std::nullopt) {
    return ServiceCookie{std::move(name), "v", std::move(domain), std::move(path), secure, true,
                         expiry};
}

std::vector<std::string> namesOf(const std::vector<ServiceCookie>& cookies) {
    std::vector<std::string> names;
    for (const auto& c : cookies) names.push_back(c.name);
    return names;
}

TEST(CookieSelectionTest, KeepsOnlySecureLiveCookiesOfTheServiceHostInStoreOrder) {
    const auto now = Clock::now();
    const std::vector<ServiceCookie> store{
        cookie("z-session", "pelloran.localhost", "/", true),
        cookie("plain", "pelloran.localhost", "/", false),
        cookie("expired", "pelloran.localhost", "/", true, now - 1s),
        cookie("expiring-now", "pelloran.localhost", "/", true, now),
        cookie("future", "pelloran.localhost", "/", true, now + 1h),
        cookie("sub", "www.pelloran.localhost", "/", true),
        cookie("parent", "localhost", "/", true),
        cookie("parent-dot", ".localhost", "/", true),
        cookie("case", "Pelloran.localhost", "/", true),
        cookie("dotted", ".pelloran.localhost", "/", true),
        cookie("a-api", "pelloran.localhost", "/api", true),
        cookie("app", "pelloran.localhost", "/app", true),
        cookie("apix", "pelloran.localhost", "/apix", true),
        cookie("deeper", "pelloran.localhost", "/api/files/x", true),
    };
    EXPECT_EQ(namesOf(selectCookies(store, origin.host, "/api/files", now)),
              (std::vector<std::string>{"z-session", "future", "dotted", "a-api"}));
    // Text prefix without a segment rule: /api matches /apix too.
    EXPECT_EQ(namesOf(selectCookies(store, origin.host, "/apix/y", now)),
              (std::vector<std::string>{"z-session", "future", "dotted", "a-api", "apix"}));
}

TEST(CookieSelectionTest, LeavesOutCookiesThatCannotBeRenderedIntoTheHeader) {
    std::vector<ServiceCookie> store{cookie("ok", "pelloran.localhost", "/", true)};
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"inject", "a\r\nX-Evil: 1"}, {"semi", "a;b=c"}, {"", "x"}, {"a=b", "c"}}) {
        auto bad = cookie(name, "pelloran.localhost", "/", true);
        bad.value = value;
        store.push_back(bad);
    }
    EXPECT_EQ(namesOf(selectCookies(store, origin.host, "/", Clock::now())),
              (std::vector<std::string>{"ok"}));
}

TEST(CookieHeaderTest, JoinsPairsOrSendsNothing) {
    EXPECT_EQ(cookieHeaderValue({}), std::nullopt);
    auto a = cookie("a", "h", "/", true);
    auto b = cookie("b", "h", "/", true);
    b.value = "x=y";
    EXPECT_EQ(cookieHeaderValue({a, b}), "a=v; b=x=y");
}

TEST(RequestHeadersTest, FollowTheMethodKeyAndAccountRules) {
    struct Case {
        const char* name;
        std::optional<std::string> account;
        std::optional<std::string> cookies;
        const char* method;
        std::optional<std::string> key;
        std::vector<std::string> expected;
    };
    const std::string originLine = "Origin: https://pelloran.localhost";
    const std::string accept = "Accept: application/json";
    const std::vector<Case> cases{
        {"get", std::nullopt, std::nullopt, "GET", std::nullopt, {originLine, accept}},
        {"post",
         std::nullopt,
         std::nullopt,
         "POST",
         std::nullopt,
         {originLine, accept, "Content-Type: application/json"}},
        {"upload",
         "acct-1",
         "s=1",
         "POST",
         "0b1c",
         {originLine, accept, "x-pelloran-account: acct-1", "Cookie: s=1", "idempotency-key: 0b1c",
          "Content-Type: application/octet-stream"}},
        {"account get",
         "acct-1",
         std::nullopt,
         "GET",
         std::nullopt,
         {originLine, accept, "x-pelloran-account: acct-1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestHeaders(origin, c.account, c.cookies, c.method, c.key), c.expected)
            << c.name;
    EXPECT_EQ(errorOf([&] {
                  requestHeaders(origin, std::string("a\r\nX: y"), std::nullopt, "GET",
                                 std::nullopt);
              }),
              DriverError::Kind::invalidResponse);
}

TEST(StatusMappingTest, MapsEveryStatusClass) {
    for (long ok : {200L, 201L, 204L, 299L}) EXPECT_NO_THROW(checkStatus(ok)) << ok;
    EXPECT_EQ(errorOf([] { checkStatus(401); }), DriverError::Kind::signInRequired);
    EXPECT_EQ(errorOf([] { checkStatus(403); }), DriverError::Kind::signInRequired);
    for (long status : {100L, 199L, 300L, 301L, 302L, 304L, 400L, 404L, 429L, 500L, 503L}) {
        try {
            checkStatus(status);
            ADD_FAILURE() << status;
        } catch (const DriverError& error) {
            EXPECT_EQ(error, DriverError::requestFailed(status)) << status;
        }
    }
}

TEST(StatusMappingTest, RefusesADeclaredLengthAboveTheLimitOnly) {
    EXPECT_NO_THROW(checkDeclaredLength(std::nullopt, 10));
    EXPECT_NO_THROW(checkDeclaredLength(10, 10));
    EXPECT_EQ(errorOf([] { checkDeclaredLength(11, 10); }), DriverError::Kind::quota);
}

TEST(QueryEncodingTest, EncodesEverythingButUnreservedCharacters) {
    EXPECT_EQ(encodeQueryValue("a b/c+d&e=f%g"), "a%20b%2Fc%2Bd%26e%3Df%25g");
    EXPECT_EQ(encodeQueryValue("Ünï-._~"), "%C3%9Cn%C3%AF-._~");
}

}  // namespace
}  // namespace pelloran
