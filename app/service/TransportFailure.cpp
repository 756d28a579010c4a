#include "app/service/TransportFailure.h"

#include <curl/curl.h>

#include <utility>

#include "core/records/ByteText.h"
#include "core/records/Limits.h"

namespace pelloran {

namespace {

std::string seconds(std::chrono::milliseconds duration) {
    const auto whole = (duration.count() + 999) / 1000;
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

// "the upload of notes/report.txt", "the cloud file listing".
std::string during(const TransportRequest& request) {
    std::string text = request.purpose.empty() ? std::string("the request") : request.purpose;
    if (!request.file.empty()) text += " of " + printablePath(request.file);
    return text;
}

}  // namespace

TransportError transportFailure(int curlCode, const std::string& curlText,
                                const TransportRequest& request, std::chrono::milliseconds elapsed,
                                const TransportTimeouts& timeouts) {
    // Whether the request may have reached the service: then an upload's outcome is unknown.
    bool answerLost = false;
    std::string text;
    switch (curlCode) {
        case CURLE_COULDNT_CONNECT:
            text = "Cannot reach the Pelloran service (connection refused).";
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            text = "Cannot reach the Pelloran service (its address could not be found).";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            text = "The service's certificate is not trusted.";
            break;
        case CURLE_SSL_CONNECT_ERROR:
            text = "A secure connection to Pelloran could not be set up.";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // One code for both limits: the total one when the request ran that long.
            text = "Pelloran did not answer within " +
                   seconds(elapsed >= timeouts.total ? timeouts.total : timeouts.idle) + ".";
            answerLost = true;
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            text = "The connection to Pelloran was lost during " + during(request) + ".";
            answerLost = true;
            break;
        default:
            text = "The request to Pelloran failed during " + during(request) + ".";
            answerLost = true;
            break;
    }
    if (answerLost && request.uncertain)
        text +=
            " The upload may have arrived; it will be confirmed with \"Retry pending upload\" "
            "(retry in the command-line client).";
    return TransportError(curlCode, text, curlText, request.file);
}

DriverError describedRefusal(DriverError error, const TransportRequest& request, long status) {
    // The file goes first in the detail, so the cause names only the request.
    const std::string what = request.purpose.empty() ? std::string("the request") : request.purpose;
    std::string cause;
    switch (error.kind()) {
        case DriverError::Kind::quota:
            cause =
                "the service's answer to " + what +
                (request.limit == Limits::fileBytes ? " is larger than 8 MiB, the limit per file"
                                                    : " is larger than " + byteText(request.limit) +
                                                          ", the limit for a service answer");
            break;
        case DriverError::Kind::invalidResponse:
            cause = "the service's answer to " + what + " carried no HTTP status";
            break;
        default:
            cause = "the service answered HTTP " + std::to_string(status) + " to " + what;
            break;
    }
    if (!error.cause().empty()) cause += "; " + error.cause();
    DriverError described = std::move(error).because(std::move(cause));
    described.addPathIfMissing(request.file);
    return described;
}

}  // namespace pelloran
