#include "core/records/DriverError.h"

#include <gtest/gtest.h>

namespace pelloran {
namespace {

using K = DriverError::Kind;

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
        EXPECT_EQ(error.errorDescription(), text) << kindName(error.kind());
        EXPECT_STREQ(error.what(), text);
    }
}

TEST(DriverError, EqualityComparesCaseAndStatus) {
    EXPECT_EQ(DriverError::requestFailed(500), DriverError::requestFailed(500));
    EXPECT_FALSE(DriverError::requestFailed(500) == DriverError::requestFailed(501));
    EXPECT_EQ(DriverError::quota(), DriverError(K::quota));
    EXPECT_FALSE(DriverError::quota() == DriverError::unsafePath());
    // The status is a payload of requestFailed only.
    EXPECT_EQ(DriverError(K::quota, 5), DriverError::quota());
}

}  // namespace
}  // namespace pelloran
