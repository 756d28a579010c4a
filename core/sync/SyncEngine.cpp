#include "core/sync/SyncEngine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/records/ByteText.h"
#include "core/records/DriverError.h"
#include "core/records/Limits.h"
#include "core/records/Unicode.h"
#include "core/records/Uuid.h"
#include "core/sync/Cancelled.h"
#include "core/sync/OffThread.h"
#include "core/sync/Planner.h"
#include "core/sync/ProgressRelay.h"

#include <QCoro/QCoroFuture>

namespace pelloran {

namespace {

DriverError pendingUpload(const UploadJournal& journal) {
    return DriverError::uncertainUpload()
        .at(journal.localPath)
        .because(
            "its upload to the cloud is not yet confirmed; use Retry pending upload (retry in the "
            "command-line client)");
}

// Asks the work tied to `source` to stop when the scope ends, however it ends.
class StopOnExit {
public:
    explicit StopOnExit(std::stop_source& source) : source_(source) {}
    ~StopOnExit() { source_.request_stop(); }
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

private:
    std::stop_source& source_;
};

}  // namespace

SyncEngine::SyncEngine(Manifest manifest, std::shared_ptr<SafeFolder> folder,
                       std::unique_ptr<RemoteStore> remote, Persist persist, IsCurrent isCurrent)
    : manifest_(std::move(manifest)),
      folder_(std::move(folder)),
      remote_(std::move(remote)),
      persist_(std::move(persist)),
      isCurrent_(std::move(isCurrent)) {
    // One worker: the file work of one engine never overlaps itself, so the folder and the
    // manifest change in one order, the same in every run. Its thread ends with the engine, so
    // nothing it holds outlives the engine.
    workers_.setMaxThreadCount(1);
}

SyncEngine::~SyncEngine() = default;

// The currency guard: the pairing this engine serves is still the application's current one.
void SyncEngine::checkCurrent() const {
    if (!isCurrent_())
        throw DriverError::accountChanged().because(
            "the signed-in account or the paired folder changed while this ran");
    if (manifest_.folderIdentity != folder_->identity())
        throw DriverError::accountChanged().because("the paired folder is another folder now");
}

// The account guard. The account is compared as exact text: an identifier differing only in
// letter case is another account.
QCoro::Task<void> SyncEngine::account(std::stop_token stop) {
    checkCancelled(stop);
    checkCurrent();
    const std::string current = co_await remote_->currentAccount(stop);
    checkCancelled(stop);
    checkCurrent();
    if (current != manifest_.accountId)
        throw DriverError::accountChanged().because("the service now names another account");
}

void SyncEngine::report(const std::stop_token& stop, const SyncProgress& event) const {
    if (progress_ && !stop.stop_requested()) progress_(event);
}

void SyncEngine::reportAction(const std::stop_token& stop, SyncProgress::Kind kind,
                              SyncProgress::Stage stage, std::int64_t done) {
    current_.done = std::clamp(done, current_.done, current_.total);
    SyncProgress event;
    event.kind = kind;
    event.index = current_.index;
    event.count = current_.count;
    event.stage = stage;
    event.done = current_.done;
    event.total = current_.total;
    report(stop, event);
}

// Ends the store's reports when the transfer ends, however it ends, so that a later transfer
// (a retried upload, another engine's) never reports into this action.
class SyncEngine::TransferReports {
public:
    explicit TransferReports(RemoteStore& remote) : remote_(&remote) {}
    TransferReports(TransferReports&& other) noexcept : remote_(std::exchange(other.remote_, {})) {}
    TransferReports(const TransferReports&) = delete;
    TransferReports& operator=(const TransferReports&) = delete;
    TransferReports& operator=(TransferReports&&) = delete;
    ~TransferReports() {
        if (remote_) remote_->observeTransfers({});
    }

private:
    RemoteStore* remote_;
};

SyncEngine::TransferReports SyncEngine::reportTransfers(const std::stop_token& stop,
                                                        SyncProgress::Stage stage) {
    remote_->observeTransfers([this, stop, stage](std::int64_t done, std::int64_t) {
        reportAction(stop, SyncProgress::Kind::actionBytes, stage, done);
    });
    return TransferReports(*remote_);
}

// The file work, each on a worker thread. Each is a plain function that builds its work from
// members and references, so that no temporary with a destructor of its own sits in the
// co_await expression of the caller: g++ 12 destroyed the captures of a lambda made there twice.
QFuture<OffThreadOutcome<std::vector<LocalFile>>> SyncEngine::scanning() {
    return offThread(workers_, [folder = folder_] { return folder->scan(); });
}

// The scan of a review: its reports go through `relay`, whose stop ends it at the next file.
QFuture<OffThreadOutcome<std::vector<LocalFile>>> SyncEngine::scanning(
    const std::shared_ptr<ProgressRelay>& relay) {
    return offThread(workers_, [folder = folder_, relay] {
        return folder->scan([&](std::size_t filesRead, std::size_t filesFound) {
            SyncProgress reading;
            reading.kind = SyncProgress::Kind::readingFiles;
            reading.index = filesRead;
            reading.count = filesFound;
            relay->post(reading);
        });
    });
}

QFuture<OffThreadOutcome<std::vector<SafeFolder::SizedPath>>> SyncEngine::sizing() {
    return offThread(workers_, [folder = folder_] { return folder->sizes(); });
}

QFuture<OffThreadOutcome<std::string>> SyncEngine::reading(const std::string& path,
                                                           const std::string& digest) {
    return offThread(workers_,
                     [folder = folder_, path, digest] { return folder->read(path, digest); });
}

// `data` stays in the awaiting coroutine's frame until the write has finished.
QFuture<OffThreadOutcome<void>> SyncEngine::writing(const std::string& data,
                                                    const SyncAction& action) {
    return offThread(workers_,
                     [folder = folder_, &data, path = action.localPath, digest = action.digest,
                      bytes = action.bytes] { folder->writeNew(data, path, digest, bytes); });
}

// The manifest as it stands now, written on the worker: a write with its fsyncs can wait tens
// of milliseconds on a busy disk, and the window goes on meanwhile. The caller awaits it before
// doing anything else, as it waited for a write made here.
QFuture<OffThreadOutcome<void>> SyncEngine::persisting() {
    return offThread(workers_, [persist = persist_, manifest = manifest_] { persist(manifest); });
}

QCoro::Task<void> SyncEngine::save(std::stop_token stop) {
    checkCancelled(stop);
    checkCurrent();
    auto saved = co_await persisting();
    saved.take();
    checkCancelled(stop);
    checkCurrent();
}

QCoro::Task<SyncPlan> SyncEngine::review(std::stop_token stop) {
    checkCancelled(stop);
    checkCurrent();
    // Digesting the folder takes longest, so it starts first, on the worker, and the requests
    // to the service run meanwhile. Nothing is decided before both are back. The scan's
    // reports reach the handler here, all of them before the listing's.
    // A review that ends early (stopped, or failed before the scan is back) stops the scan at
    // its next file instead of leaving it to read the rest of the folder.
    std::stop_source scanStop;
    const std::stop_callback forwardStop(stop, [&scanStop] { scanStop.request_stop(); });
    const StopOnExit endScan(scanStop);
    const auto relay = std::make_shared<ProgressRelay>(progress_, scanStop.get_token());
    auto scan = scanning(relay);
    co_await account(stop);
    if (manifest_.journal) throw pendingUpload(*manifest_.journal);
    const std::vector<RemoteFile> remote = co_await remote_->list(stop);
    checkCancelled(stop);
    checkCurrent();

    auto scanned = co_await scan;
    relay->drain();
    const std::vector<LocalFile> local = scanned.take();
    relay->rethrowFailure();
    checkCancelled(stop);
    checkCurrent();
    SyncProgress listed;
    listed.kind = SyncProgress::Kind::listingCloud;
    report(stop, listed);

    co_return Planner::review(local, remote, manifest_);
}

QCoro::Task<void> SyncEngine::apply(SyncPlan plan, std::stop_token stop) {
    // Entry checks: a plan is only ever applied to the pairing it was made for.
    checkCancelled(stop);
    checkCurrent();
    if (plan.accountId != manifest_.accountId)
        throw DriverError::accountChanged().because("the plan was made for another account");
    if (plan.folderIdentity != folder_->identity())
        throw DriverError::accountChanged().because("the plan was made for another folder");
    if (manifest_.journal)
        throw DriverError::accountChanged()
            .at(manifest_.journal->localPath)
            .because("an upload of this file is waiting to be confirmed");

    // A download fetched ahead for an action that did not come to run is ended and awaited
    // before anything else happens, however the run ended.
    std::exception_ptr failure;
    try {
        co_await checkStaleness(plan, stop);
        co_await applyActions(plan, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await drop(std::move(prefetch_));
    if (failure) {
        walkAhead_.reset();
        co_await drop(std::move(listingAhead_));
        std::rethrow_exception(failure);
    }

    // Every action succeeded (or there was none): the plan's agreement becomes the record.
    manifest_.baselines = std::move(plan.baselines);
    co_await finish(stop);
}

// Staleness: every local file the plan speaks of must still be as it was reviewed. The folder
// is digested while the account is confirmed; nothing is decided before both are in. Once the
// account is confirmed, the first download's body is fetched while the digests are made: it is
// written only after the check has passed, and dropped unwritten when it fails.
QCoro::Task<void> SyncEngine::checkStaleness(const SyncPlan& plan, std::stop_token stop) {
    auto staleness = scanning();
    co_await account(stop);
    if (!plan.actions.empty()) fetchAhead(plan.actions.front(), 0, stop);
    auto walked = co_await staleness;
    const std::vector<LocalFile> local = walked.take();
    checkCancelled(stop);
    checkCurrent();
    TextMap<std::string> scanned;
    for (const LocalFile& file : local) scanned.emplace(file.path, file.sha256);
    for (const auto& [path, baseline] : plan.baselines) {
        const auto it = scanned.find(path);
        const std::optional<std::string> now =
            it == scanned.end() ? std::nullopt : std::optional<std::string>(it->second);
        if (!optionalTextEqual(now, baseline.localHash))
            throw DriverError::changedFile().at(path).because(
                !now                  ? "removed since the review"
                : !baseline.localHash ? "appeared since the review"
                                      : "its content changed since the review");
    }
}

QCoro::Task<void> SyncEngine::applyActions(const SyncPlan& plan, std::stop_token stop) {
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const SyncAction& action = plan.actions[i];
        // A body fetched ahead was asked for after the account had been confirmed (by the
        // check before the digests or by the previous download's guard), and the guard after
        // the transfer confirms it again before anything is written: a check here would only
        // repeat the one made just before.
        if (prefetch_ && prefetch_->index == i) {
            checkCancelled(stop);
            checkCurrent();
        } else {
            co_await account(stop);
        }
        current_ = CurrentAction{i, plan.actions.size(), action.bytes, 0};
        const auto startStage = action.kind == SyncAction::Kind::upload
                                    ? SyncProgress::Stage::reading
                                    : SyncProgress::Stage::receiving;
        reportAction(stop, SyncProgress::Kind::actionStarted, startStage, 0);
        const SyncAction* const next = i + 1 < plan.actions.size() ? &plan.actions[i + 1] : nullptr;
        try {
            if (action.kind == SyncAction::Kind::upload)
                co_await upload(action, stop);
            else
                co_await download(action, next, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            reportAction(stop, SyncProgress::Kind::actionFailed, startStage, current_.done);
            throw;
        }
        const auto endStage = action.kind == SyncAction::Kind::upload
                                  ? SyncProgress::Stage::sending
                                  : SyncProgress::Stage::writing;
        reportAction(stop, SyncProgress::Kind::actionFinished, endStage, action.bytes);
    }
}

// Starts fetching the body of `next` (the action at `index`) without reporting its bytes; the
// action takes it over when it comes to run. Only downloads are fetched ahead.
void SyncEngine::fetchAhead(const SyncAction& next, std::size_t index,
                            const std::stop_token& stop) {
    if (next.kind != SyncAction::Kind::download || !next.remote) return;
    auto ahead = std::make_unique<RequestAhead<std::string>>(index, stop);
    ahead->result = fetchConfirmed(*next.remote, ahead->source.get_token());
    prefetch_ = std::move(ahead);
}

// A download's body, then the account guard that follows every transfer, made as soon as the
// body is in rather than when its action comes to run.
QCoro::Task<std::string> SyncEngine::fetchConfirmed(RemoteFile remote, std::stop_token stop) {
    std::string data = co_await remote_->download(remote, stop);
    co_await account(stop);
    co_return data;
}

template <typename T>
QCoro::Task<void> SyncEngine::drop(std::unique_ptr<RequestAhead<T>> ahead) {
    if (!ahead) co_return;
    ahead->source.request_stop();
    try {
        co_await ahead->result;
    } catch (...) {
        // Whatever became of it belongs to a step that will not run in this sync.
    }
}

QCoro::Task<void> SyncEngine::upload(const SyncAction& action, std::stop_token stop) {
    auto read = co_await reading(action.localPath, action.digest);
    std::string data = read.take();

    // The journal reaches the file before the request leaves, so an answer that never arrives
    // can still be reconciled under the same idempotency key.
    manifest_.journal = UploadJournal(randomUuidLower(), action.localPath, action.remotePath,
                                      action.digest, action.bytes);
    co_await save(stop);

    reportAction(stop, SyncProgress::Kind::actionBytes, SyncProgress::Stage::sending, 0);
    RemoteFile answer;
    {
        const auto reports = reportTransfers(stop, SyncProgress::Stage::sending);
        answer = co_await remote_->upload(std::move(data), action.remotePath,
                                          manifest_.journal->requestId, stop);
    }
    checkCancelled(stop);
    checkCurrent();
    co_await acceptUpload(answer, stop);
}

QCoro::Task<void> SyncEngine::download(const SyncAction& action, const SyncAction* next,
                                       std::stop_token stop) {
    if (!action.remote)
        throw DriverError::invalidResponse()
            .at(action.localPath)
            .because("the download has no cloud record");

    std::string data;
    bool confirmed = false;
    if (prefetch_ && prefetch_->index == current_.index) {
        // Fetched while the previous action's file was written, and the account confirmed
        // again once it was in; its bytes are reported now.
        const auto ahead = std::move(prefetch_);
        data = co_await ahead->result;
        confirmed = true;
        checkCancelled(stop);
        reportAction(stop, SyncProgress::Kind::actionBytes, SyncProgress::Stage::receiving,
                     static_cast<std::int64_t>(data.size()));
    } else {
        const auto reports = reportTransfers(stop, SyncProgress::Stage::receiving);
        data = co_await remote_->download(*action.remote, stop);
    }
    checkCancelled(stop);
    checkCurrent();
    // The limits need names and sizes only: no content is read for them. The folder is walked
    // while the account is confirmed again (or the walk was queued already, right behind the
    // previous download's record).
    auto sizes =
        walkAhead_ && walkAhead_->index == current_.index ? std::move(walkAhead_->sizes) : sizing();
    walkAhead_.reset();
    if (!confirmed) co_await account(stop);
    // After the last transfer the cloud no longer changes in this run: the listing for the
    // run's end is asked for now, while this file is written.
    if (!next) {
        listingAhead_ =
            std::make_unique<RequestAhead<std::vector<RemoteFile>>>(current_.index + 1, stop);
        listingAhead_->result = remote_->list(listingAhead_->source.get_token());
    }

    checkCancelled(stop);
    checkCurrent();
    auto sized = co_await sizes;
    const std::vector<SafeFolder::SizedPath> local = sized.take();
    checkCancelled(stop);
    checkCurrent();
    if (static_cast<std::int64_t>(local.size()) > Limits::files - 1)
        throw DriverError::quota()
            .at(action.localPath)
            .because("the folder would hold " + std::to_string(local.size() + 1) +
                     " files; at most 200");
    std::int64_t total = static_cast<std::int64_t>(data.size());
    for (const SafeFolder::SizedPath& file : local) total += file.bytes;
    if (total > Limits::totalBytes)
        throw DriverError::quota()
            .at(action.localPath)
            .because("the folder would hold " + byteText(total) +
                     "; at most 64 MiB (67.1 MB) in all");

    // A conflict copy is recorded before it is created: were it created first and the write-out
    // then failed, the next review would see an unknown local file and upload the cloud's own
    // content back as a second file. An entry for a copy that never appeared only matches a file
    // with exactly that digest at exactly that path, and the end of the next complete run prunes
    // it.
    if (action.conflict) {
        manifest_.localCopies.insert_or_assign(action.localPath, action.digest);
        co_await save(stop);
    }

    reportAction(stop, SyncProgress::Kind::actionBytes, SyncProgress::Stage::writing,
                 current_.done);
    auto write = writing(data, action);
    // The disk works on this file while the network fetches the next one.
    if (next) fetchAhead(*next, current_.index + 1, stop);
    auto written = co_await write;
    written.take();

    // The file exists now. Its record is written even when a stop was asked for during the
    // write, as it was when the write ran on this thread; only an overtaken pairing writes
    // nothing.
    checkCurrent();
    manifest_.handledRemote.insert_or_assign(action.remote->id, action.remote->sha256);
    auto record = persisting();
    // The next download's walk (or the run's last) sees this file; it is queued right behind
    // the record.
    if (!next || next->kind == SyncAction::Kind::download)
        walkAhead_ = WalkAhead{current_.index + 1, sizing()};
    auto saved = co_await record;
    saved.take();
}

// Forgets conflict copies and handled cloud files that no longer exist on their side, then
// writes the manifest once.
QCoro::Task<void> SyncEngine::finish(std::stop_token stop) {
    // The folder is walked while the cloud is listed (both may have started with the last
    // download).
    auto sizes = walkAhead_ ? std::move(walkAhead_->sizes) : sizing();
    walkAhead_.reset();
    std::vector<RemoteFile> listed;
    if (listingAhead_) {
        const auto ahead = std::move(listingAhead_);
        listed = co_await ahead->result;
    } else {
        listed = co_await remote_->list(stop);
    }
    TextSet ids;
    for (const RemoteFile& file : listed) ids.insert(file.id);
    checkCancelled(stop);
    checkCurrent();
    auto sized = co_await sizes;
    const std::vector<SafeFolder::SizedPath> local = sized.take();
    checkCancelled(stop);
    checkCurrent();
    TextSet paths;
    for (const SafeFolder::SizedPath& file : local) paths.insert(file.path);

    std::erase_if(manifest_.localCopies,
                  [&](const auto& entry) { return !paths.contains(entry.first); });
    std::erase_if(manifest_.handledRemote,
                  [&](const auto& entry) { return !ids.contains(entry.first); });
    co_await save(stop);
}

QCoro::Task<void> SyncEngine::acceptUpload(RemoteFile answer, std::stop_token stop) {
    const RemoteFile file = answer.validated();
    if (!manifest_.journal)
        throw DriverError::invalidResponse().at(file.path).because(
            "the service confirmed an upload that was not pending");
    UploadJournal& journal = *manifest_.journal;
    if (!canonicallyEqual(file.path, journal.remotePath) || file.sha256 != journal.sha256 ||
        file.bytes != journal.bytes)
        throw DriverError::invalidResponse()
            .at(journal.remotePath)
            .because("the service's answer describes another file (" + printablePath(file.path) +
                     ", " + std::to_string(file.bytes) + " bytes)");

    journal.remoteId = file.id;
    co_await save(stop);

    if (file.state != "active")
        throw DriverError::uncertainUpload()
            .at(journal.remotePath)
            .because("the service has not finished storing it (state " + file.state +
                     "); use Retry pending upload (retry in the command-line client)");
    manifest_.handledRemote.insert_or_assign(file.id, file.sha256);
    manifest_.journal.reset();
    co_await save(stop);
}

// A re-sent upload refused because its path is taken. When a fresh listing shows that path held
// by other content and no file anywhere with the journal's digest, the upload provably did not
// land and never will: sending it again would be refused for ever and keep the pairing blocked.
// The journal is cleared (the local file stays; the next review plans a conflict copy beside
// the taken path) and the user learns that the destination exists. In any other case nothing
// is concluded and the journal stays.
QCoro::Task<void> SyncEngine::settleRefusedUpload(const UploadJournal& journal,
                                                  std::stop_token stop) {
    const std::vector<RemoteFile> listing = co_await remote_->list(stop);
    checkCancelled(stop);
    checkCurrent();
    const bool takenByOther = std::any_of(
        listing.begin(), listing.end(),
        [&](const RemoteFile& file) { return canonicallyEqual(file.path, journal.remotePath); });
    const bool ourDigestListed =
        std::any_of(listing.begin(), listing.end(),
                    [&](const RemoteFile& file) { return file.sha256 == journal.sha256; });
    if (!takenByOther || ourDigestListed) co_return;

    manifest_.journal.reset();
    co_await save(stop);
    throw DriverError::destinationExists()
        .at(journal.remotePath)
        .because("the cloud already holds a different file there; " +
                 printablePath(journal.localPath) +
                 " stays, and the next review plans a conflict copy");
}

QCoro::Task<void> SyncEngine::retryPending(std::stop_token stop) {
    co_await account(stop);
    if (!manifest_.journal) co_return;
    // A copy: acceptance changes the manifest's entry while this still needs the original.
    const UploadJournal journal = *manifest_.journal;

    const std::vector<RemoteFile> listing = co_await remote_->list(stop);
    checkCancelled(stop);
    checkCurrent();

    const auto match = std::find_if(listing.begin(), listing.end(), [&](const RemoteFile& file) {
        return canonicallyEqual(file.path, journal.remotePath) && file.sha256 == journal.sha256 &&
               file.bytes == journal.bytes;
    });

    RemoteFile answer;
    if (match != listing.end() && match->state == "active") {
        answer = *match;
    } else if (match != listing.end()) {
        answer = co_await remote_->reconcile(match->id, stop);
    } else if (!journal.remoteId) {
        // The service never answered with a matching file: send the same request again. The
        // reused idempotency key lets the service recognise a request that already reached it.
        auto read = co_await reading(journal.localPath, journal.sha256);
        std::string data = read.take();
        checkCancelled(stop);
        checkCurrent();
        std::exception_ptr refusal;
        try {
            answer = co_await remote_->upload(std::move(data), journal.remotePath,
                                              journal.requestId, stop);
        } catch (const DriverError& error) {
            if (error.kind() != DriverError::Kind::requestFailed || error.status() != 409) throw;
            refusal = std::current_exception();
        }
        if (refusal) {
            co_await settleRefusedUpload(journal, stop);
            std::rethrow_exception(refusal);
        }
    } else {
        answer = co_await remote_->reconcile(*journal.remoteId, stop);
    }
    checkCancelled(stop);
    checkCurrent();
    co_await acceptUpload(answer, stop);
}

}  // namespace pelloran
