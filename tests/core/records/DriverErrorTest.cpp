/*
 * Tests DriverError, the exception that carries a Kind, an HTTP status for requestFailed, and an
 * optional path and cause. It checks the user message for each factory through errorDescription
 * and what(). It checks that equality compares kind and status but ignores detail. It covers how
 * at, because and addPathIfMissing build the detail text. Finally, printablePath must escape a
 * path onto one visible line while path() still returns the raw bytes.
 */
#include "core/records/DriverError.h"

#include <gtest/gtest.h>

namespace pelloran {
namespace {

using K = DriverError::Kind;

// Status 429 has its own text. Every other status, including a negative one and a 13-digit one
// beyond 32 bits, is written into the same generic sentence unchanged.
TEST(DriverError, MessagesAreTheFixedUserTexts) {
    const std::pair<DriverError, const char*> cases[] = {
        {DriverError::requestFailed(429),
         "Request limit reached. Wait at least one minute, then retry the existing pending upload "
         "or review "
         "again."},
        {DriverError::requestFailed(503), "Pelloran returned HTTP 503. Nothing was deleted."},
        {DriverError::requestFailed(500), "Pelloran returned HTTP 500. Nothing was deleted."},
        {DriverError::requestFailed(-7), "Pelloran returned HTTP -7. Nothing was deleted."},
        {DriverError::requestFailed(1234567890123),
         "Pelloran returned HTTP 1234567890123. Nothing was deleted."},
        {DriverError::unsafePath(), "An unsafe path or symbolic link was blocked."},
        {DriverError::quota(), "Sync is limited to 200 files, 8 MiB per file and 64 MiB total."},
        {DriverError::accountChanged(), "The account or folder changed. Review sync again."},
        {DriverError::changedFile(), "A file changed after review. Review sync again."},
        {DriverError::destinationExists(),
         "A destination already exists. Your existing file was preserved."},
        {DriverError::digestMismatch(),
         "Downloaded content did not match its verified size and SHA-256."},
        {DriverError::uncertainUpload(),
         "An upload is unconfirmed. Retry reconciliation before starting another sync."},
        {DriverError::invalidResponse(), "The service response could not be verified."},
        {DriverError::signInRequired(), "Connect your verified Pelloran account again."},
    };
    for (const auto& [error, text] : cases) {
        // kindName labels the failing case.
        EXPECT_EQ(error.errorDescription(), text) << kindName(error.kind());
        // what() must return the same text as errorDescription.
        EXPECT_STREQ(error.what(), text);
    }
}

// Equality compares the kind and, for requestFailed, the status.
TEST(DriverError, EqualityComparesCaseAndStatus) {
    EXPECT_EQ(DriverError::requestFailed(500), DriverError::requestFailed(500));
    EXPECT_FALSE(DriverError::requestFailed(500) == DriverError::requestFailed(501));
    EXPECT_EQ(DriverError::quota(), DriverError(K::quota));
    // Different kinds are unequal even though neither carries a status.
    EXPECT_FALSE(DriverError::quota() == DriverError::unsafePath());
    // The status is a payload of requestFailed only.
    EXPECT_EQ(DriverError(K::quota, 5), DriverError::quota());
}

// Path and cause add detail without changing the message or equality.
TEST(DriverError, DetailLeavesTextAndEqualityAlone) {
    const DriverError plain = DriverError::unsafePath();
    const DriverError detailed =
        DriverError::unsafePath().at("Meeting 10:30.txt").because("name contains ':'");
    // A detailed error still equals the plain one, and shares its what() text.
    EXPECT_EQ(detailed, plain);
    EXPECT_STREQ(detailed.what(), plain.what());
    // With both present, the detail is the path, a colon and a space, then the cause.
    EXPECT_EQ(detailed.detail(), "Meeting 10:30.txt: name contains ':'");
    EXPECT_EQ(DriverError::quota().because("201 files").detail(), "201 files");
    EXPECT_EQ(DriverError::changedFile().at("a.txt").detail(), "a.txt");
    // With neither present, the detail is empty.
    EXPECT_EQ(plain.detail(), "");

    // A caller higher up adds the path only when the raiser did not know it.
    DriverError known = DriverError::changedFile().at("a.txt");
    // A path already set is kept; the later one is ignored.
    known.addPathIfMissing("b.txt");
    EXPECT_EQ(known.path(), "a.txt");
    DriverError unknown = DriverError::changedFile().because("vanished");
    unknown.addPathIfMissing("b.txt");
    // A path added later is placed in front of the existing cause.
    EXPECT_EQ(unknown.detail(), "b.txt: vanished");
}

// printablePath shows a path on a single visible line.
TEST(DriverError, DetailShowsAHostilePathOnOneVisibleLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"notes/today.txt", "notes/today.txt"},
        {"caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt"},
        {"a\nb", "a\\u{000A}b"},
        {"bad\xFFname", "bad\\xFFname"},
        {"truncated\xE2\x82", "truncated\\xE2\\x82"},
        {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
        // U+202E would display "txt.exe" as "exe.txt".
        {"evil\xE2\x80\xAEtxt.exe", "evil\\u{202E}txt.exe"},
        {"del\x7F", "del\\u{007F}"},
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(printablePath(raw), shown) << raw;
        // path() returns the raw text, not the escaped form.
        EXPECT_EQ(DriverError::unsafePath().at(raw).path(), raw);
    }
}

}  // namespace
}  // namespace pelloran
