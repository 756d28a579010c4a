#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "app/service/NoRedirect.h"

using CURLM = void;

namespace pelloran {

// How long a request may wait. idle: the longest time without progress (connecting included);
// total: the longest time one request may take from start to end.
struct TransportTimeouts {
    std::chrono::milliseconds idle{std::chrono::seconds(45)};
    std::chrono::milliseconds total{std::chrono::seconds(90)};
};

// What libcurl needs beyond the request itself to reach the service.
struct TransportConfig {
    std::string host;       // the service host (for the connect-to mapping)
    std::string connectTo;  // "address:port" the host's port 443 is connected to; empty: none
    std::string caFile;     // CA bundle to trust; empty: the system store
    TransportTimeouts timeouts;
};

// One request, already checked and with its header lines built.
struct TransportRequest {
    std::string url;
    std::string method;  // "GET" or "POST"
    std::optional<std::string> body;
    std::vector<std::string> headers;  // "Name: value"
    std::int64_t limit = 0;            // the largest response body accepted
    // Told the bytes of the request body sent so far (a POST) or of the response body received
    // so far (a GET), and their total, whenever the count moves. Called from within libcurl's
    // progress callback: it must not start or end requests. Whatever it throws ends the request
    // with that exception.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    // For the user, when it fails: which request ("the upload"), the file it concerns (or
    // empty), and whether a lost answer leaves the outcome unknown (an upload).
    std::string purpose;
    std::string file;
    bool uncertain = false;
};

// The transport session of one client: a libcurl multi handle driven from the Qt event loop of
// the thread that made it (socket notifiers and one single-shot timer; no threads, no locks).
// No cookie engine, no cache, no compression, https only, redirects never followed.
//
// perform() returns the complete body of a 2xx response. It throws DriverError for a refused
// status (signInRequired, requestFailed), for a declared or streamed body above the limit
// (quota, decided before the excess is buffered) and for a missing status (invalidResponse),
// each with a detail naming the request, its file and the status or limit; TransportError for a
// libcurl failure, in the user's words with libcurl's text as its detail; Cancelled when `stop` is
// triggered or the session is invalidated while it waits, or when it is asked to start on an
// invalidated session.
//
// The session must outlive the operations running on it (callers hold it by shared_ptr).
// Destroying it with requests in flight abandons them: their coroutines are never resumed.
class TransportSession : public QObject {
    Q_OBJECT
public:
    explicit TransportSession(TransportConfig config, QObject* parent = nullptr);
    ~TransportSession() override;

    QCoro::Task<std::string> perform(TransportRequest request, std::stop_token stop);

    // Ends every request in flight with Cancelled and refuses every later one.
    void invalidateAndCancel();
    bool invalidated() const { return invalidated_; }

    struct Transfer;

private:
    static int onSocket(void* easy, int socket, int what, void* self, void* socketData);
    static int onTimer(void* multi, long timeoutMs, void* self);
    void socketAction(int socket, int events);
    void collectFinished();
    void finish(Transfer* transfer);
    void cancel(std::uint64_t id);

    TransportConfig config_;
    NoRedirect delegate_;
    CURLM* multi_ = nullptr;
    QTimer timer_;
    std::map<std::uint64_t, Transfer*> transfers_;
    std::uint64_t nextId_ = 1;
    bool invalidated_ = false;
};

}  // namespace pelloran
