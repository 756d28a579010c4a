#include "app/model/AppModel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QPointer>

#include "app/model/FolderGrant.h"
#include "app/model/ManifestFile.h"
#include "app/service/CloudAPI.h"
#include "app/service/FailureReport.h"
#include "core/folder/FolderLock.h"
#include "core/records/DriverError.h"
#include "core/records/Sha256.h"
#include "core/sync/SyncEngine.h"

namespace pelloran {

namespace {

const QString noFolder = QStringLiteral("No folder selected");

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The last path component of a chosen folder ("/a/b/" gives "b").
QString lastComponent(const std::filesystem::path& path) {
    auto name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    return name.empty() ? QString::fromStdString(path.native()) : text(name.native());
}

// Marks a modal question as open for as long as it is on screen.
class ModalScope {
public:
    explicit ModalScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~ModalScope() { flag_ = false; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

AppModel::AppModel(AppModelConfig config, AppPlatform platform, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      platform_(std::move(platform)),
      folderName_(noFolder),
      message_(QStringLiteral("Connect your Pelloran account to begin.")) {
    timer_.setSingleShot(false);
    timer_.setInterval(config_.timerInterval);
    QObject::connect(&timer_, &QTimer::timeout, this, &AppModel::tick);
    platform_.webView->setCookiesChangedHandler([this] { cookiesDidChange(); });
    platform_.webView->load(config_.origin + "/sign-in");
}

AppModel::~AppModel() {
    // Tasks still waiting must find their scope gone when they resume.
    ++generation_;
    timer_.stop();
    if (task_) task_->request_stop();
    if (apiSession_) apiSession_->invalidateAndCancel();
    platform_.webView->setCookiesChangedHandler({});
}

// --- Scope -----------------------------------------------------------------------------------

void AppModel::cancelScope() {
    setAutomaticSyncValue(false);
    setAutomaticReviewValue(false);
    automaticScope_.reset();
    timer_.stop();
    ++generation_;
    if (task_) task_->request_stop();
    if (apiSession_) apiSession_->invalidateAndCancel();
    task_.reset();
    setBusy(false);
    setPlan(std::nullopt);
    engine_.reset();
    setHasPending(false);
    if (progress_.hasRun() || !progress_.activity().isEmpty()) {
        progress_.clear();
        emit progressChanged();
    }
}

std::stop_token AppModel::startTask() {
    task_.emplace();
    return task_->get_token();
}

std::optional<std::string> AppModel::currentScope() const {
    if (!accountId_ || !folder_) return std::nullopt;
    return *accountId_ + ":" + folder_->identity();
}

std::function<bool()> AppModel::currentCheck() const {
    QPointer<const AppModel> self(this);
    return [self, generation = generation_, account = accountId_.value_or(std::string())] {
        return self && self->generation_ == generation && self->accountId_ &&
               *self->accountId_ == account && self->connected_;
    };
}

CookieSource AppModel::cookieSource() const {
    QPointer<const AppModel> self(this);
    return [self]() -> std::vector<ServiceCookie> {
        if (!self) throw DriverError::signInRequired();
        return self->platform_.webView->cookies();
    };
}

// --- Sign-in session -------------------------------------------------------------------------

std::string AppModel::sessionSignature(const std::vector<ServiceCookie>& cookies) {
    std::vector<const ServiceCookie*> session;
    for (const auto& cookie : cookies) {
        std::string lower = cookie.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        if (lower.find("session") != std::string::npos) session.push_back(&cookie);
    }
    std::stable_sort(
        session.begin(), session.end(),
        [](const ServiceCookie* a, const ServiceCookie* b) { return a->name < b->name; });
    std::string joined;
    for (std::size_t i = 0; i < session.size(); ++i) {
        if (i > 0) joined += ';';
        joined += session[i]->name + ":" + session[i]->value;
    }
    return sha256(joined);
}

void AppModel::cookiesDidChange() {
    std::string signature;
    try {
        signature = sessionSignature(platform_.webView->cookies());
    } catch (...) {
        // A store that cannot be read tells nothing about the session; the next change will.
        return;
    }
    if (authSignature_ && *authSignature_ != signature && connected_) {
        cancelScope();
        setConnected(false);
        accountId_.reset();
        releaseFolder();
        setMessage(QStringLiteral("Your sign-in changed. Connect again before syncing."));
    }
    authSignature_ = signature;
}

void AppModel::connect() {
    if (signingOut_) return;
    cancelScope();
    const auto generation = generation_;
    setBusy(true);
    setMessage(QStringLiteral("Checking your Pelloran sign-in…"));
    auto running = connectTask(generation, startTask());
}

QCoro::Task<void> AppModel::connectTask(std::int64_t generation, std::stop_token stop) {
    QPointer<AppModel> self(this);
    std::string account;
    std::optional<FailureReport> error;
    try {
        CloudAPI api(config_.origin, config_.connectTo, config_.caFile, cookieSource(),
                     std::nullopt, config_.timeouts);
        account = co_await api.currentAccount(stop);
    } catch (...) {
        error = reportCurrentFailure();
    }
    if (!self || generation_ != generation) co_return;
    if (error) {
        setConnected(false);
        setBusy(false);
        showFailure(*error);
        co_return;
    }
    if (!accountId_ || *accountId_ != account) releaseFolder();
    accountId_ = account;
    setConnected(true);
    setBusy(false);
    setMessage(QStringLiteral("Connected. Choose a folder, then review sync."));
    setShowBrowser(false);
}

void AppModel::signOut() {
    if (signingOut_) return;
    cancelScope();
    setSigningOut(true);
    setBusy(true);
    auto expectedAccount = accountId_;
    setConnected(false);
    accountId_.reset();
    releaseFolder();
    setAutomaticReviewValue(false);
    restartTimer();
    setMessage(QStringLiteral("Signed out on this Mac. Your local folder was preserved."));
    auto running = signOutTask(std::move(expectedAccount));
}

QCoro::Task<void> AppModel::signOutTask(std::optional<std::string> expectedAccount) {
    QPointer<AppModel> self(this);
    try {
        CloudAPI api(config_.origin, config_.connectTo, config_.caFile, cookieSource(),
                     std::move(expectedAccount), config_.timeouts);
        co_await api.signOut(std::stop_token{});
    } catch (...) {
        // The session ends on this machine whatever the service answered.
    }
    if (!self) co_return;
    platform_.webView->removeAllWebsiteData([self] {
        if (!self) return;
        self->platform_.webView->load(self->config_.origin + "/sign-in");
        self->setSigningOut(false);
        self->setBusy(false);
    });
}

// --- Folder pairing --------------------------------------------------------------------------

std::string AppModel::grantKey() const {
    return "folder-" + sha256(accountId_.value_or("none"));
}

void AppModel::releaseFolder() {
    folder_.reset();
    setFolderName(noFolder);
}

void AppModel::chooseFolder() {
    if (!connected_ || busy_) return;
    std::optional<std::filesystem::path> chosen;
    {
        ModalScope modal(modal_);
        chosen = platform_.folderChooser->chooseDirectory(
            "Choose sync folder",
            "Only this folder will be scanned. Hidden files and symbolic links are excluded. "
            "Existing files are never overwritten or deleted.");
    }
    if (!chosen) return;
    // The session may have changed while the chooser was open.
    if (!connected_ || busy_) return;
    cancelScope();
    releaseFolder();
    std::shared_ptr<SafeFolder> folder;
    try {
        folder = std::make_shared<SafeFolder>(*chosen);
    } catch (...) {
        releaseFolder();
        showFailure(reportCurrentFailure());
        return;
    }
    folder_ = folder;
    setFolderName(lastComponent(*chosen));
    try {
        platform_.grants->store(grantKey(), encodeFolderGrant({*chosen, folder->identity()}));
    } catch (...) {
        // Paired for now, but it will not be found again after a restart: say so.
        showFailure(reportCurrentFailure());
        return;
    }
    setMessage(QStringLiteral("Folder selected. Review sync to see the exact transfers."));
}

void AppModel::restoreFolder() {
    if (!connected_ || folder_) return;
    std::optional<std::string> stored;
    try {
        stored = platform_.grants->load(grantKey());
    } catch (...) {
        stored.reset();
        setMessage(QStringLiteral("Choose your folder again to renew its permission."));
        return;
    }
    if (!stored) return;
    try {
        const auto grant = decodeFolderGrant(*stored);
        if (isStale(grant)) throw DriverError::unsafePath();
        auto folder = std::make_shared<SafeFolder>(grant.path);
        // The directory may have been swapped between the check and the open.
        if (folder->identity() != grant.identity) throw DriverError::unsafePath();
        folder_ = std::move(folder);
        setFolderName(lastComponent(grant.path));
    } catch (...) {
        setMessage(QStringLiteral("Choose your folder again to renew its permission."));
    }
}

std::filesystem::path AppModel::manifestDirectory() {
    auto directory = platform_.applicationSupport->directory() / config_.appId;
    ensureManifestDirectory(directory);
    return directory;
}

std::shared_ptr<SyncEngine> AppModel::makeEngine() {
    if (!accountId_ || !folder_ || !connected_) throw DriverError::signInRequired();
    ManifestFile file(manifestDirectory(), *accountId_, folder_->identity());
    // The folder's lock, taken before the manifest is read, lives as long as the engine (its
    // persist function holds it): meanwhile no other process of ours writes the folder or the
    // manifest, and the engine's copy of the manifest stays the current one.
    auto lock = FolderLock::take(*folder_, [&file] { file.removeLeftovers(); });
    Manifest manifest = file.load();
    auto isCurrent = currentCheck();
    auto api = std::make_unique<CloudAPI>(config_.origin, config_.connectTo, config_.caFile,
                                          cookieSource(), accountId_, config_.timeouts);
    apiSession_ = api->session();
    auto engine = std::make_shared<SyncEngine>(
        std::move(manifest), folder_, std::move(api),
        [file, lock](const Manifest& changed) { file.persist(changed); }, std::move(isCurrent));
    // Reports of work that cancelScope() overtook are dropped like its results.
    QPointer<AppModel> self(this);
    engine->setProgressHandler([self, generation = generation_](const SyncProgress& event) {
        if (!self || self->generation_ != generation) return;
        self->progress_.apply(event);
        emit self->progressChanged();
    });
    return engine;
}

void AppModel::beginRun(const SyncPlan& plan) {
    setSummary(std::nullopt);
    progress_.startRun(plan.actions);
    runStarted_ = std::chrono::steady_clock::now();
    runDeferred_ = plan.deferred;
    emit progressChanged();
}

void AppModel::endRun() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - runStarted_);
    setSummary(RunSummary::of(progress_, elapsed, runDeferred_));
}

// --- Review, sync, retry ---------------------------------------------------------------------

void AppModel::performReview(bool applyAutomatically) {
    if (!connected_ || busy_) return;
    restoreFolder();
    if (!folder_) {
        setMessage(QStringLiteral("Choose a sync folder first."));
        return;
    }
    const auto generation = generation_;
    setBusy(true);
    setPlan(std::nullopt);
    setSummary(std::nullopt);
    progress_.startReview();
    emit progressChanged();
    setMessage(QStringLiteral("Reading metadata and local checksums. No files are being changed."));
    beginOperation("review", ticking_);
    auto running = reviewTask(generation, ticking_, applyAutomatically, startTask());
}

QCoro::Task<void> AppModel::reviewTask(std::int64_t generation, bool automatic,
                                       bool applyAutomatically, std::stop_token stop) {
    QPointer<AppModel> self(this);
    FailureReport error;
    bool automaticRun = false;
    try {
        auto engine = makeEngine();
        engine_ = engine;
        setHasPending(engine->manifest().journal.has_value());
        SyncPlan plan = co_await engine->review(stop);
        if (!self || generation_ != generation) co_return;
        setPlan(plan);
        if (applyAutomatically && automaticSync_ && currentScope() == automaticScope_ &&
            !plan.actions.empty()) {
            beginRun(plan);
            beginOperation("sync", automatic);
            automaticRun = true;
            co_await engine->apply(plan, stop);
            if (!self || generation_ != generation) co_return;
            endRun();
            setPlan(std::nullopt);
            setBusy(false);
            setMessage(
                QStringLiteral("Automatic sync completed for this paired folder. Existing "
                               "files were preserved."));
            record("completed");
            if (summary_ && summary_->transferredAnything())
                notifyAutomatic("completed", {}, false);
        } else {
            setBusy(false);
            setMessage(plan.actions.empty()
                           ? QStringLiteral("Up to date. No transfers prepared.")
                           : QStringLiteral("Review %1 transfers, then choose Sync now. No "
                                            "deletions or overwrites.")
                                 .arg(plan.actions.size()));
            record("completed");
        }
        co_return;
    } catch (...) {
        error = reportCurrentFailure();
    }
    if (!self || generation_ != generation) co_return;
    if (automaticRun) endRun();
    const bool switchedOff = automaticSync_;
    setBusy(false);
    showFailure(error);
    setHasPending(engine_ && engine_->manifest().journal.has_value());
    setAutomaticSyncValue(false);
    automaticScope_.reset();
    restartTimer();
    record("failed", error.detail);
    if (automatic) notifyAutomatic("failed", error, switchedOff);
}

void AppModel::sync() {
    if (busy_ || !plan_ || !engine_) return;
    const auto generation = generation_;
    setBusy(true);
    beginRun(*plan_);
    beginOperation("sync", false);
    setMessage(QStringLiteral("Syncing the reviewed transfers…"));
    auto running = syncTask(generation, engine_, *plan_, startTask());
}

QCoro::Task<void> AppModel::syncTask(std::int64_t generation, std::shared_ptr<SyncEngine> engine,
                                     SyncPlan plan, std::stop_token stop) {
    QPointer<AppModel> self(this);
    FailureReport error;
    try {
        co_await engine->apply(std::move(plan), stop);
        if (!self || generation_ != generation) co_return;
        endRun();
        setPlan(std::nullopt);
        setBusy(false);
        setHasPending(false);
        setMessage(QStringLiteral(
            "Reviewed transfers completed. Review again for any remaining changes."));
        record("completed");
        co_return;
    } catch (...) {
        error = reportCurrentFailure();
    }
    if (!self || generation_ != generation) co_return;
    endRun();
    setPlan(std::nullopt);
    setBusy(false);
    setHasPending(engine->manifest().journal.has_value());
    setAutomaticSyncValue(false);
    automaticScope_.reset();
    restartTimer();
    showFailure(error);
    record("failed", error.detail);
}

void AppModel::retry() {
    if (busy_ || !hasPending_ || !engine_) return;
    const auto generation = generation_;
    setBusy(true);
    setMessage(QStringLiteral("Reconciling the existing upload request…"));
    beginOperation("retry", false);
    auto running = retryTask(generation, engine_, startTask());
}

QCoro::Task<void> AppModel::retryTask(std::int64_t generation, std::shared_ptr<SyncEngine> engine,
                                      std::stop_token stop) {
    QPointer<AppModel> self(this);
    FailureReport error;
    try {
        co_await engine->retryPending(stop);
        if (!self || generation_ != generation) co_return;
        setBusy(false);
        setHasPending(false);
        setMessage(QStringLiteral("Upload confirmed. Review sync again."));
        record("completed");
        co_return;
    } catch (...) {
        error = reportCurrentFailure();
    }
    if (!self || generation_ != generation) co_return;
    setBusy(false);
    showFailure(error);
    record("failed", error.detail);
}

void AppModel::stop() {
    if (signingOut_) return;
    // What Stop ends is kept in the history, with what its run had done by then.
    const bool running = busy_ && running_.has_value();
    if (running && progress_.hasRun()) endRun();
    auto stopped = running_;
    cancelScope();
    setMessage(
        QStringLiteral("Sync stopped. Files already transferred remain. Review again; "
                       "unconfirmed uploads stay in the recovery journal."));
    if (running) {
        running_ = std::move(stopped);
        record("stopped");
    }
}

void AppModel::openServicePage(const std::string& path) {
    if (signingOut_) return;
    setShowBrowser(true);
    platform_.webView->load(config_.origin + path);
}

// --- History and notifications ---------------------------------------------------------------

void AppModel::beginOperation(const char* operation, bool automatic) {
    running_.emplace();
    running_->operation = operation;
    running_->automatic = automatic;
}

void AppModel::record(const char* outcome, const std::string& detail) {
    if (!running_) return;
    ActivityEntry entry = std::move(*running_);
    running_.reset();
    entry.time = std::chrono::system_clock::now();
    entry.outcome = outcome;
    entry.text = message_.toStdString();
    entry.detail = detail;
    if (entry.operation == "sync") entry.summary = summary_;
    recorder_.append(std::move(entry));
}

void AppModel::recorded(const ActivityEntry& entry, std::exception_ptr failure) {
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            setMessage(message_ + QStringLiteral(" The activity log could not be written: ") +
                       text(reportCurrentFailure().text));
        }
    }
    lastActivity_ = entry;
    emit activityChanged();
}

std::vector<ActivityEntry> AppModel::activity(std::size_t newest) {
    return recorder_.read(newest);
}

void AppModel::notifyAutomatic(const char* outcome, const FailureReport& failure,
                               bool syncSwitchedOff) {
    // The failure's text, then which file and why.
    const std::string error =
        failure.detail.empty() ? failure.text : failure.text + " (" + failure.detail + ")";
    if (!platform_.notifier) return;
    std::string title;
    std::string body;
    if (std::string_view(outcome) == "completed") {
        title = "Automatic sync completed";
        body = folderName_.toStdString() + ": " + (summary_ ? summary_->text().toStdString() : "");
    } else if (syncSwitchedOff) {
        title = "Automatic sync is off";
        body = error + " Automatic sync was switched off for “" + folderName_.toStdString() +
               "” because of this failure; review sync to go on.";
    } else {
        title = "Automatic review failed";
        body = error;
    }
    platform_.notifier->notify(title, body);
}

// --- Automation ------------------------------------------------------------------------------

bool AppModel::whileModal(const std::function<bool()>& ask) {
    ModalScope modal(modal_);
    return ask();
}

void AppModel::restartTimer() {
    timer_.stop();
    if (!automaticReview_ && !automaticSync_) return;
    timer_.start();
}

void AppModel::tick() {
    // A modal question is on screen: the tick waits for the next interval.
    if (modal_) return;
    // A plan with transfers waits for the user; an empty one ("Up to date") must not stop the
    // automation for good.
    if (!connected_ || busy_ || (plan_ && !plan_->actions.empty()) || hasPending_) return;
    ticking_ = true;
    performReview(automaticSync_ && currentScope() == automaticScope_);
    ticking_ = false;
}

void AppModel::setAutomaticReview(bool enabled) {
    setAutomaticReviewValue(enabled);
    restartTimer();
}

void AppModel::setAutomaticSync(bool enabled) {
    if (!enabled) {
        setAutomaticSyncValue(false);
        automaticScope_.reset();
        restartTimer();
        return;
    }
    if (!connected_ || busy_ || hasPending_ || !accountId_ || !folder_) {
        emit changed();  // lets a toggle that flipped itself show the unchanged value again
        return;
    }
    const auto scope = currentScope();
    bool confirmed = false;
    {
        ModalScope modal(modal_);
        confirmed = platform_.alerts->confirm(
            "Automatically sync this paired folder?",
            "Every 5 minutes, Pelloran Driver may upload new or changed files from “" +
                folderName_.toStdString() +
                "” and download cloud files for the currently connected account. Changes use "
                "conflict copies. Existing files are never overwritten or deleted. Transfers are "
                "limited to 10 per run. An unconfirmed upload or account/folder change stops "
                "automatic sync and requires manual review. This permission lasts only while "
                "this app remains open.",
            "Enable automatic sync", "Cancel");
    }
    // The grant is for the pairing the user was asked about, and only if nothing started since.
    if (!confirmed || !connected_ || busy_ || hasPending_ || currentScope() != scope) {
        emit changed();
        return;
    }
    setAutomaticSyncValue(true);
    automaticScope_ = scope;
    setPlan(std::nullopt);
    restartTimer();
    setMessage(
        QStringLiteral("Automatic sync is enabled only for this paired folder and account."));
}

// --- Property setters ------------------------------------------------------------------------

void AppModel::notify(void (AppModel::*signal)()) {
    emit(this->*signal)();
    emit changed();
}

void AppModel::setConnected(bool value) {
    assign(connected_, value, &AppModel::connectedChanged);
}

void AppModel::setBusy(bool value) {
    assign(busy_, value, &AppModel::busyChanged);
}

void AppModel::setShowBrowser(bool shown) {
    assign(showBrowser_, shown, &AppModel::showBrowserChanged);
}

void AppModel::setFolderName(const QString& value) {
    assign(folderName_, value, &AppModel::folderNameChanged);
}

void AppModel::setMessage(const QString& value) {
    assign(messageDetail_, QString(), &AppModel::messageDetailChanged);
    assign(messageFile_, QString(), &AppModel::messageDetailChanged);
    assign(messagePath_, QString(), &AppModel::messageDetailChanged);
    assign(message_, value, &AppModel::messageChanged);
}

void AppModel::showFailure(const FailureReport& failure) {
    assign(messageDetail_, text(failure.detail), &AppModel::messageDetailChanged);
    assign(messageFile_, existingFile(failure.path), &AppModel::messageDetailChanged);
    assign(messagePath_, text(failure.pathText), &AppModel::messageDetailChanged);
    assign(message_, text(failure.text), &AppModel::messageChanged);
}

QString AppModel::existingFile(const std::string& path) const {
    if (path.empty()) return {};
    std::filesystem::path file(path);
    if (file.is_relative()) {
        if (!folder_) return {};
        file = folder_->url() / file;
    }
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ignored))) return {};
    return text(file.lexically_normal().native());
}

void AppModel::setPlan(std::optional<SyncPlan> value) {
    if (!plan_ && !value) return;
    plan_ = std::move(value);
    notify(&AppModel::planChanged);
}

void AppModel::setHasPending(bool value) {
    assign(hasPending_, value, &AppModel::hasPendingChanged);
}

void AppModel::setAutomaticReviewValue(bool value) {
    assign(automaticReview_, value, &AppModel::automaticReviewChanged);
}

void AppModel::setAutomaticSyncValue(bool value) {
    assign(automaticSync_, value, &AppModel::automaticSyncChanged);
}

void AppModel::setSigningOut(bool value) {
    assign(signingOut_, value, &AppModel::signingOutChanged);
}

void AppModel::setSummary(std::optional<RunSummary> value) {
    assign(summary_, std::move(value), &AppModel::summaryChanged);
}

}  // namespace pelloran
