#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/RemoteFile.h"

namespace pelloran {

// The service's JSON answers that carry file records, decoded as pure functions so that each
// can be checked, and fuzzed, without a transport. Failures: nlohmann's exceptions for text that
// is not JSON or has the wrong shape, DriverError for records that fail validation.

// The account answer: {"user": {"id": text, "emailVerified": bool}}; absent for a missing or
// null "user" (nobody is signed in).
struct AccountAnswer {
    std::string id;
    bool emailVerified = false;
};
std::optional<AccountAnswer> decodeAccountAnswer(std::string_view body);

// One page of the listing: {"files": [records], "next": cursor text, null or missing}.
struct ListingPage {
    std::vector<RemoteFile> files;    // every one validated, at most `maxFiles`
    std::optional<std::string> next;  // as received: the caller checks it is a cursor
    static constexpr std::size_t maxFiles = 50;
};

// Throws DriverError::invalidResponse for a page of more than 50 records (before any record is
// validated), and the first failing record's validation error.
ListingPage decodeListingPage(std::string_view body);

// The answer of an upload or a reconcile: {"file": record}, the record validated.
RemoteFile decodeFileAnswer(std::string_view body);

}  // namespace pelloran
