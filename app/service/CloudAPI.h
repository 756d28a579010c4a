#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/service/RequestRules.h"
#include "app/service/ServiceCookie.h"
#include "app/service/TransportSession.h"
#include "core/sync/RemoteStore.h"

namespace pelloran {

// The client of the cloud service's HTTP interface, the engine's RemoteStore. It never signs in
// by itself: every request carries the service's session cookies as the caller's cookie source
// holds them at that moment, and nothing else identifies the user.
//
// Made on the main thread and used there; its operations suspend on the Qt event loop. The
// client must outlive the operations running on it. Failures: DriverError for everything the
// client detects, TransportError for libcurl's failures, nlohmann's exceptions for JSON that
// does not decode, Cancelled when an operation's token is triggered or the session is
// invalidated. Nothing is retried and no partial result is returned.
class CloudAPI : public RemoteStore {
public:
    static constexpr std::int64_t jsonLimit = 1'048'576;

    // `origin`: "https://host" (std::invalid_argument otherwise). `connectTo`: "address:port"
    // that the host's port 443 is connected to, or empty. `caFile`: a CA bundle, or empty for the
    // system store. `expectedAccount`: the account this client works for; absent for the
    // sign-in check.
    CloudAPI(std::string origin, std::string connectTo, std::string caFile, CookieSource cookies,
             std::optional<std::string> expectedAccount, TransportTimeouts timeouts = {});

    QCoro::Task<std::string> currentAccount(std::stop_token stop) override;
    QCoro::Task<std::vector<RemoteFile>> list(std::stop_token stop) override;
    QCoro::Task<RemoteFile> upload(std::string data, std::string path, std::string requestId,
                                   std::stop_token stop) override;
    QCoro::Task<RemoteFile> reconcile(std::string id, std::stop_token stop) override;
    QCoro::Task<std::string> download(RemoteFile file, std::stop_token stop) override;
    // Uploads report the request body sent, downloads the response body received.
    void observeTransfers(TransferProgress progress) override {
        transferProgress_ = std::move(progress);
    }

    // Ends the session on the service for the cookies sent; the answer's body is ignored.
    QCoro::Task<void> signOut(std::stop_token stop);

    // The client's transport session, made on first use. The owner of the client may keep it
    // to end it later, after handing the client itself to an engine.
    std::shared_ptr<TransportSession> session();

    // Carries this client's requests over `session`, another client's of the same origin, so
    // that the connections that client opened are reused. Before the first request only.
    void shareSession(std::shared_ptr<TransportSession> session) { session_ = std::move(session); }

    // Ends every request in flight with Cancelled; the client carries no further requests.
    void invalidateAndCancel() { session()->invalidateAndCancel(); }

    const ServiceOrigin& origin() const { return origin_; }

private:
    // For a failure's detail: which request, its file, and whether its outcome can be unknown.
    // Made as a named value before the co_await that passes it: g++ 12 destroys a braced
    // temporary in a co_await expression twice.
    struct Purpose {
        std::string what;
        std::string file = {};
        bool uncertain = false;
    };

    QCoro::Task<std::string> request(std::string path, std::string method,
                                     std::optional<std::string> body,
                                     std::optional<std::string> key, std::int64_t limit,
                                     Purpose purpose, std::stop_token stop,
                                     TransferProgress progress = {});

    ServiceOrigin origin_;
    std::string connectTo_;
    std::string caFile_;
    CookieSource cookies_;
    std::optional<std::string> expectedAccount_;
    TransportTimeouts timeouts_;
    std::shared_ptr<TransportSession> session_;
    TransferProgress transferProgress_;
};

}  // namespace pelloran
