#include "core/records/SafePath.h"

#include <gtest/gtest.h>

#include "core/records/DriverError.h"

namespace pelloran {
namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string components(int n) {
    std::string out = "a";
    for (int i = 1; i < n; ++i) out += "/a";
    return out;
}

bool refused(const std::string& path) {
    try {
        safePath(path);
        return false;
    } catch (const DriverError& e) {
        EXPECT_EQ(e, DriverError::unsafePath()) << path;
        return true;
    }
}

TEST(SafePath, AcceptsAndReturnsNfc) {
    const std::pair<std::string, std::string> cases[] = {
        {"notes/today.txt", "notes/today.txt"},
        {"report .txt", "report .txt"},
        {"e\xCC\x81.txt", "\xC3\xA9.txt"},  // e + U+0301 composes to U+00E9
        {"Caf\xC3\xA9/N\xC3\xBCrnberg.md", "Caf\xC3\xA9/N\xC3\xBCrnberg.md"},
        {components(16), components(16)},
        {repeat("x", 128), repeat("x", 128)},
        {"d/" + repeat("\xE2\x82\xAC", 42) + "xx",
         "d/" + repeat("\xE2\x82\xAC", 42) + "xx"},  // 128 bytes
        {"a.", "a."},
        {"x..y", "x..y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safePath(in), out) << in;
}

TEST(SafePath, LengthLimitsCountNfcUtf8Bytes) {
    // Three components of 127 bytes, one of 128 and three slashes: exactly 512 bytes.
    const std::string p512 =
        repeat("a", 127) + "/" + repeat("b", 127) + "/" + repeat("c", 127) + "/" + repeat("d", 128);
    ASSERT_EQ(p512.size(), 512u);
    EXPECT_EQ(safePath(p512), p512);
    EXPECT_TRUE(refused(p512 + "e"));
    // 43 three-byte characters are 129 bytes.
    EXPECT_TRUE(refused(repeat("\xE2\x82\xAC", 43)));
    // 64 times e + combining acute is 192 bytes decomposed but 128 composed: accepted.
    EXPECT_EQ(safePath(repeat("e\xCC\x81", 64)).size(), 128u);
    // The same for the whole path: five components of 50 decomposed e-acutes are 754 bytes,
    // 504 once composed.
    const std::string decomposed =
        repeat(repeat("e\xCC\x81", 50) + "/", 4) + repeat("e\xCC\x81", 50);
    ASSERT_EQ(decomposed.size(), 754u);
    EXPECT_EQ(safePath(decomposed).size(), 504u);
}

TEST(SafePath, RefusesEveryRule) {
    const std::string refusedPaths[] = {
        "",
        "/a",
        "a/",
        "a//b",
        "a/./b",
        "a/../b",
        ".",
        "..",
        ".env",
        "docs/.git/config",
        "a\\b",
        "c:x",
        components(17),
        repeat("x", 129),
        " lead.txt",
        "trail.txt ",
        "\xC2\xA0nbsp.txt",        // U+00A0 at the start
        "nbsp.txt\xC2\xA0",        // and at the end
        "dir \xE2\x80\xA8/x.txt",  // U+2028 line separator ending a directory
        " dir/x.txt",
        "dir/ mid/x.txt",
        "a\xE2\x80\xAE"
        "b",  // U+202E right-to-left override
        "a\xE2\x81\xA6"
        "b",  // U+2066
        "a\xE2\x81\xA9"
        "b",  // U+2069
        "a\xE2\x80\xAA"
        "b",  // U+202A
        "a\tb",
        "a\nb",
        "a\xC2\x85"
        "b",  // U+0085
        "a\x7F"
        "b",
        "a\xC2\x9F"
        "b",  // U+009F
        std::string("a\0b", 3),
        "a\xFF"
        "b",                // invalid UTF-8
        "a\xE2\x82",        // truncated sequence
        "x/\xE3\x80\x80y",  // U+3000 ideographic space at the start of a component
    };
    for (const auto& p : refusedPaths) EXPECT_TRUE(refused(p)) << "accepted: " << p;
}

// The refusal says which rule the path broke, and names the path as it was given.
TEST(SafePath, RefusalNamesTheRuleBroken) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty path"},
        {repeat("a", 513), "path longer than 512 bytes (513)"},
        {components(17), "more than 16 levels of folders (17)"},
        {"a\tb", "name contains a control character (U+0009)"},
        {"evil\u202Etxt.exe", "name contains an invisible text-direction control (U+202E)"},
        {"a\\b", "name contains '\\'"},
        {"Meeting 10:30.txt", "name contains ':'"},
        {"a//b", "empty name (a '/' at the start or end, or two in a row)"},
        {"a/../b", "'.' and '..' are not names"},
        {"docs/.git/config", "hidden name (starts with '.')"},
        {"d/" + repeat("n", 129), "name longer than 128 bytes (129)"},
        {"old /a.txt", "name begins or ends with white space"},
        {"bad\xFF", "name is not valid UTF-8"},
    };
    for (const auto& [path, cause] : cases) {
        try {
            safePath(path);
            ADD_FAILURE() << path << " accepted";
        } catch (const DriverError& e) {
            EXPECT_EQ(e.path(), path);
            EXPECT_EQ(e.cause(), cause) << path;
        }
    }
}

}  // namespace
}  // namespace pelloran
