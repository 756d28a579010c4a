#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "core/records/RemoteFile.h"

namespace pelloran {

// The core's only view of the cloud side. The engine calls one operation at a time and awaits
// each; every operation may fail, and whatever it throws reaches the engine's caller unchanged
// (DriverError cases, transport errors, Cancelled). An operation whose stop token is triggered
// should end promptly with Cancelled. Arguments are taken by value: they must outlive the
// coroutine's suspensions.
class RemoteStore {
public:
    virtual ~RemoteStore() = default;

    // The identifier of the account currently signed in with the service.
    virtual QCoro::Task<std::string> currentAccount(std::stop_token stop) = 0;

    // The complete listing of the user's cloud area, in the service's order.
    virtual QCoro::Task<std::vector<RemoteFile>> list(std::stop_token stop) = 0;

    // Creates a new file at `path` (never replaces one). `requestId` is a lower-case UUID text
    // sent as the idempotency key: repeating a request with the same id creates no second file.
    // Returns the service's record of the file this request created.
    virtual QCoro::Task<RemoteFile> upload(std::string data, std::string path,
                                           std::string requestId, std::stop_token stop) = 0;

    // The service's current record of the file `id`.
    virtual QCoro::Task<RemoteFile> reconcile(std::string id, std::stop_token stop) = 0;

    // The content of a file taken from a listing.
    virtual QCoro::Task<std::string> download(RemoteFile file, std::stop_token stop) = 0;

    // Bytes of the body being sent (upload) or received (download) so far, of `total`.
    using TransferProgress = std::function<void(std::int64_t done, std::int64_t total)>;

    // From now on, uploads and downloads report their bytes to `progress` as they move (an empty
    // function: no more reports). A store that cannot tell reports nothing; the engine then
    // shows an action only as started and ended. A report that throws ends that transfer with
    // the report's exception.
    virtual void observeTransfers(TransferProgress progress) { (void)progress; }
};

}  // namespace pelloran
