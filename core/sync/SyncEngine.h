#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>

#include "core/folder/SafeFolder.h"
#include "core/records/Manifest.h"
#include "core/records/SyncAction.h"
#include "core/sync/OffThread.h"
#include "core/sync/ProgressRelay.h"
#include "core/sync/RemoteStore.h"
#include "core/sync/SyncProgress.h"

namespace pelloran {

// Serves one pairing of a signed-in account with one local folder: reviews, applies reviewed
// plans and settles unconfirmed uploads. It owns the in-memory manifest of that pairing and is
// its only writer; the manifest file is written only through `persist`.
//
// Every operation runs on the thread that owns the Qt event loop and suspends only while it
// waits for the remote store or for file work of the folder (scan, read, create-only write) or
// a manifest write, which run one at a time on the engine's worker thread (offThread) so that
// the window never stalls on the disk. Every decision and every check stays on the event loop's
// thread, and every manifest write is awaited before the next step (the walk before the next
// download's write is queued behind a download's record: it only reads). After every
// suspension it checks, in this order, the stop token (throwing Cancelled, which is not a
// DriverError) and `isCurrent` plus the folder identity (throwing accountChanged), so work
// overtaken by a change of pairing never writes anything; the one exception is a download's
// record after its file was created, which a stop no longer holds back.
// The caller runs one operation at a time and keeps the engine alive until it has finished.
// Nothing is caught, translated or retried here: every failure ends the whole operation.
class SyncEngine {
public:
    using Persist = std::function<void(const Manifest&)>;
    using IsCurrent = std::function<bool()>;

    SyncEngine(Manifest manifest, std::shared_ptr<SafeFolder> folder,
               std::unique_ptr<RemoteStore> remote, Persist persist, IsCurrent isCurrent);
    // Waits for file work still running on the worker (a scan a failed review left behind
    // stops at its next file).
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // The agreed state as it stands now (its journal tells whether an upload is pending).
    const Manifest& manifest() const { return manifest_; }

    // Receives the progress of every later review and apply, on this thread, as it happens (see
    // SyncProgress for the order). Whatever the handler throws ends the operation with it.
    void setProgressHandler(SyncProgressHandler handler) { progress_ = std::move(handler); }

    // Scans the folder, lists the cloud and plans. Changes nothing and writes nothing. Fails with
    // uncertainUpload while an upload is pending (after the account check; the scan, which runs
    // alongside the requests, is then stopped and its result never used).
    QCoro::Task<SyncPlan> review(std::stop_token stop);

    // Carries out a plan from review(): every transfer is finished and recorded, provably not
    // done, or journalled as uncertain. The plan's agreement is adopted only when every action
    // succeeded.
    QCoro::Task<void> apply(SyncPlan plan, std::stop_token stop);

    // Settles a pending upload with the service: accepts a matching listed or reconciled record,
    // or sends the same request again with the same idempotency key. Returns at once (after the
    // account check) when nothing is pending. A re-sent request refused with 409 while the
    // listing shows its path held by other content and no file with its digest clears the
    // journal and fails with destinationExists.
    QCoro::Task<void> retryPending(std::stop_token stop);

private:
    void checkCurrent() const;
    QCoro::Task<void> account(std::stop_token stop);
    // Writes the manifest as it stands now, on the worker, between the cancellation and
    // currency checks made before and after.
    QCoro::Task<void> save(std::stop_token stop);
    QFuture<OffThreadOutcome<void>> persisting();
    QCoro::Task<void> acceptUpload(RemoteFile answer, std::stop_token stop);

    QFuture<OffThreadOutcome<std::vector<LocalFile>>> scanning();
    QFuture<OffThreadOutcome<std::vector<LocalFile>>> scanning(
        const std::shared_ptr<ProgressRelay>& relay);
    QFuture<OffThreadOutcome<std::vector<SafeFolder::SizedPath>>> sizing();
    QFuture<OffThreadOutcome<std::string>> reading(const std::string& path,
                                                   const std::string& digest);
    QFuture<OffThreadOutcome<void>> writing(const std::string& data, const SyncAction& action);

    QCoro::Task<void> upload(const SyncAction& action, std::stop_token stop);
    QCoro::Task<void> checkStaleness(const SyncPlan& plan, std::stop_token stop);
    QCoro::Task<void> applyActions(const SyncPlan& plan, std::stop_token stop);
    // `next`: the action after this one, if any, whose download may be fetched meanwhile.
    QCoro::Task<void> download(const SyncAction& action, const SyncAction* next,
                               std::stop_token stop);
    void fetchAhead(const SyncAction& next, std::size_t index, const std::stop_token& stop);
    QCoro::Task<std::string> fetchConfirmed(RemoteFile remote, std::stop_token stop);
    QCoro::Task<void> finish(std::stop_token stop);
    QCoro::Task<void> settleRefusedUpload(const UploadJournal& journal, std::stop_token stop);

    // Progress reports; silent once `stop` was triggered.
    void report(const std::stop_token& stop, const SyncProgress& event) const;
    // An event of the action being applied; its byte count is kept from going backwards.
    void reportAction(const std::stop_token& stop, SyncProgress::Kind kind,
                      SyncProgress::Stage stage, std::int64_t done);
    // Passes the remote store's byte counts on as `stage` of the current action until the
    // returned guard ends.
    class TransferReports;
    TransferReports reportTransfers(const std::stop_token& stop, SyncProgress::Stage stage);

    Manifest manifest_;
    std::shared_ptr<SafeFolder> folder_;
    std::unique_ptr<RemoteStore> remote_;
    Persist persist_;
    IsCurrent isCurrent_;
    SyncProgressHandler progress_;

    // The action being applied now: its place in the plan, its size and the bytes reported.
    struct CurrentAction {
        std::size_t index = 0;
        std::size_t count = 0;
        std::int64_t total = 0;
        std::int64_t done = 0;
    };
    CurrentAction current_;

    // A request made before the step that uses it. It ends when the operation is stopped or
    // the request is dropped.
    template <typename T>
    struct RequestAhead {
        RequestAhead(std::size_t index, const std::stop_token& operation)
            : index(index), followOperation(operation, [this] { source.request_stop(); }) {}
        std::size_t index;
        std::stop_source source;
        std::stop_callback<std::function<void()>> followOperation;
        QCoro::Task<T> result;
    };
    // Ends a request made ahead that will not be used, and waits until it has ended.
    template <typename T>
    static QCoro::Task<void> drop(std::unique_ptr<RequestAhead<T>> ahead);
    // The body of the next download, fetched while the current action's file is written.
    std::unique_ptr<RequestAhead<std::string>> prefetch_;
    // The listing at the run's end, asked for once the last download's body is in.
    std::unique_ptr<RequestAhead<std::vector<RemoteFile>>> listingAhead_;

    // The walk before the next download's write (or at the run's end), started once the
    // current file was written.
    struct WalkAhead {
        std::size_t index;
        QFuture<OffThreadOutcome<std::vector<SafeFolder::SizedPath>>> sizes;
    };
    std::optional<WalkAhead> walkAhead_;

    // The thread of the file work and of the manifest writes; last, so that it has ended before
    // anything above goes.
    QThreadPool workers_;
};

}  // namespace pelloran
