#pragma once

#include <chrono>
#include <string>

#include "app/service/TransportError.h"
#include "app/service/TransportSession.h"
#include "core/records/DriverError.h"

namespace pelloran {

// The user's words for what went wrong with one request, in one place.

// A libcurl failure: what() says it as the user sees it ("Cannot reach the Pelloran service
// (connection refused).", "The connection to Pelloran was lost during the upload of
// report.txt."), detail() keeps libcurl's own text. For an upload whose answer may have been
// lost, the text says how it will be confirmed. `elapsed`: how long the request ran.
TransportError transportFailure(int curlCode, const std::string& curlText,
                                const TransportRequest& request, std::chrono::milliseconds elapsed,
                                const TransportTimeouts& timeouts);

// A refusal of the request (a status, an answer over its limit, no status at all) with its
// detail: the request's file, which request, and the status or the limit.
DriverError describedRefusal(DriverError error, const TransportRequest& request, long status);

}  // namespace pelloran
