#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "app/model/ActivityLog.h"
#include "app/model/ActivityRecorder.h"
#include "app/model/RunProgress.h"
#include "app/model/RunSummary.h"
#include "app/platform/Alerts.h"
#include "app/platform/ApplicationSupport.h"
#include "app/platform/FolderChooser.h"
#include "app/platform/FolderGrantStore.h"
#include "app/platform/Notifier.h"
#include "app/platform/SignInWebView.h"
#include "app/service/FailureReport.h"
#include "app/service/TransportSession.h"
#include "core/folder/SafeFolder.h"
#include "core/records/SyncAction.h"

namespace pelloran {

class SyncEngine;

// What the model needs to reach the service and to name its data. Fixed at build time in the
// application; tests point it at the local cloud.
struct AppModelConfig {
    std::string origin;     // "https://host", no port
    std::string connectTo;  // "address:port" the host's port 443 is connected to, or empty
    std::string caFile;     // CA bundle the service client trusts, or empty for the system store
    std::string appId;      // names the manifest directory inside the application-support one
    // The automatic review/sync interval (five minutes; tests shorten it).
    std::chrono::milliseconds timerInterval{std::chrono::seconds(300)};
    TransportTimeouts timeouts{};
};

// The desktop facilities the model uses. The model owns them for its whole life.
struct AppPlatform {
    std::unique_ptr<SignInWebView> webView;
    std::unique_ptr<FolderChooser> folderChooser;
    std::unique_ptr<Alerts> alerts;
    std::unique_ptr<FolderGrantStore> grants;
    std::unique_ptr<ApplicationSupport> applicationSupport;
    // Optional: without one, automatic runs tell nobody but the window.
    std::unique_ptr<Notifier> notifier;
};

// The one observable state object behind the main window: the sign-in session, the paired
// folder, the sync engine of the last review, the automatic review/sync timer and one status
// text. Made once by the application and kept for the life of the process.
//
// Contract with the user interface:
// - Everything runs on the main thread. Operations return at once; those that start work
//   (connect, signOut, performReview, sync, retry) report only through the properties below.
// - Every property has a change signal, emitted after the value changed; `changed()` is emitted
//   after every one of them, so a window may simply re-derive all of its texts, enabled and shown
//   states from the model on `changed()`.
// - The window writes only showBrowser (setShowBrowser), automaticReview (setAutomaticReview,
//   which also restarts the timer) and message (setMessage, after cancelScope() for its Stop
//   action; or call stop(), which does both). Every other change goes through the operations.
// - Failures never throw out of the model: they become `message` (a DriverError's fixed text or
//   the failing platform call's own description), with `messageDetail` saying which file and why.
// - Work overtaken by cancelScope() (Stop, connect, sign-out, a sign-in change, a new folder)
//   never changes anything when it ends.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool showBrowser READ showBrowser WRITE setShowBrowser NOTIFY showBrowserChanged)
    Q_PROPERTY(QString folderName READ folderName NOTIFY folderNameChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString messageDetail READ messageDetail NOTIFY messageDetailChanged)
    Q_PROPERTY(QString messageFile READ messageFile NOTIFY messageDetailChanged)
    Q_PROPERTY(QString messagePath READ messagePath NOTIFY messageDetailChanged)
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY planChanged)
    Q_PROPERTY(bool hasPending READ hasPending NOTIFY hasPendingChanged)
    Q_PROPERTY(bool automaticReview READ automaticReview WRITE setAutomaticReview NOTIFY
                   automaticReviewChanged)
    Q_PROPERTY(bool automaticSync READ automaticSync NOTIFY automaticSyncChanged)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged)

public:
    // Sets the initial state, registers for cookie changes and loads the sign-in page
    // (origin + "/sign-in"). Connects nothing, restores no folder, starts no timer.
    AppModel(AppModelConfig config, AppPlatform platform, QObject* parent = nullptr);
    ~AppModel() override;

    // --- Observable state --------------------------------------------------------------------

    // The service confirmed an account for the current session cookies.
    bool connected() const { return connected_; }
    // Connect, review, sync, retry or sign-out running. While true, review, sync, retry, folder
    // choice and enabling automatic sync do nothing.
    bool busy() const { return busy_; }
    // The detail area shows the sign-in browser (initially true; false after a connect).
    bool showBrowser() const { return showBrowser_; }
    // The paired folder's last path component, or "No folder selected".
    QString folderName() const { return folderName_; }
    // The one status line.
    QString message() const { return message_; }
    // Beside a failure's message: which file and why ("notes/big.iso: larger than 8 MiB
    // (9.0 MB)"), or empty. Set together with the message; any other message clears it.
    QString messageDetail() const { return messageDetail_; }
    // The absolute path of the file the detail names, when it exists on this machine (in the
    // paired folder, or one of the application's own files); otherwise empty.
    QString messageFile() const { return messageFile_; }
    // The path as messageDetail begins with it, or empty when the detail names no path.
    QString messagePath() const { return messagePath_; }
    // The last review's result waiting for "Sync now" (may hold no actions: then "Sync now"
    // should stay disabled, and the automatic timer still runs).
    const std::optional<SyncPlan>& plan() const { return plan_; }
    bool hasPlan() const { return plan_.has_value(); }
    // The current engine's manifest holds an unconfirmed upload: offer "Retry pending upload".
    bool hasPending() const { return hasPending_; }
    // "Prepare a review every 5 minutes".
    bool automaticReview() const { return automaticReview_; }
    // "Automatically sync this paired folder" (granted for one account and folder).
    bool automaticSync() const { return automaticSync_; }
    // A sign-out is running: "Open sign-in", "Cloud drive" and "Stop" do nothing.
    bool signingOut() const { return signingOut_; }
    // The review or run going on now, or the rows of the last run until the next review begins.
    // Changes announce themselves through progressChanged() only (not changed(): a transfer
    // reports many times a second).
    const RunProgress& runProgress() const { return progress_; }
    // What the last run did, from its end until the next review or run begins.
    const std::optional<RunSummary>& lastSummary() const { return summary_; }
    // The history of reviews, syncs and retries in the application's data directory (shared
    // with the command-line client's default state directory), oldest first: all of it, or its
    // newest `newest` entries. Every review, sync and retry that ends (or is stopped) adds one
    // entry, written off the window's thread; activityChanged() follows once it is in the log.
    // Waits for entries still being written. Throws what reading the log throws.
    std::vector<ActivityEntry> activity(
        std::size_t newest = std::numeric_limits<std::size_t>::max());
    // The last entry this model added, if any (for a status icon's menu).
    const std::optional<ActivityEntry>& lastActivity() const { return lastActivity_; }

    // The sign-in browser (the UI shows its widget; the model keeps it for its whole life).
    SignInWebView& webView() const { return *platform_.webView; }
    const AppModelConfig& config() const { return config_; }

    // --- Operations for the window -----------------------------------------------------------

    // "Use signed-in account": asks the service which account the session cookies belong to.
    // Does nothing while signing out.
    void connect();
    // "Sign out": ends the session on the service (errors ignored) and on this machine (all
    // website data removed, sign-in page reloaded). Keeps stored folder grants and manifests.
    // busy and signingOut stay true until the local part has finished. Does nothing while
    // signing out.
    void signOut();
    // "Choose folder": shows the chooser and pairs the chosen folder (requires connected, not
    // busy). Cancels whatever runs and clears both toggles when a folder was chosen.
    void chooseFolder();
    // "Review sync" / Ctrl+R with false; the timer with its own decision. Requires connected and
    // not busy. Restores the account's stored folder first when none is paired.
    void performReview(bool applyAutomatically);
    // "Sync now": applies the shown plan (requires not busy, a plan and its engine).
    void sync();
    // "Retry pending upload" (requires not busy, hasPending and an engine).
    void retry();
    // "Automatically sync this paired folder": true asks the user first (a modal question) and
    // requires connected, not busy, not hasPending and a paired folder; false always applies.
    // A refused or cancelled enable leaves automaticSync false and emits only changed(), so a
    // toggle that flipped itself can show the model's value again.
    void setAutomaticSync(bool enabled);
    // The review toggle: sets automaticReview, then restartTimer().
    void setAutomaticReview(bool enabled);
    // Removes the timer and, while either toggle is on, schedules a new one with a full interval.
    void restartTimer();
    // Ends every running and scheduled activity: both toggles off, no timer, the running task
    // cancelled and its results dropped, busy false, no plan, no engine, hasPending false.
    // Leaves connection, folder, message and signingOut alone.
    void cancelScope();
    // The window's "Stop" button: unless signing out, cancelScope() and the stop message.
    void stop();
    // "Open sign-in" / "Cloud drive": unless signing out, shows the browser and loads
    // origin + `path` ("/sign-in", "/app#cloud-files").
    void openServicePage(const std::string& path);

    void setShowBrowser(bool shown);
    void setMessage(const QString& text);
    // Runs a modal question of another part of the application (the browser's) and returns its
    // answer; while it is open, timer ticks wait as for the model's own questions.
    bool whileModal(const std::function<bool()>& ask);

    // --- Introspection (tests and diagnostics) -----------------------------------------------

    std::int64_t generation() const { return generation_; }
    const std::optional<std::string>& accountId() const { return accountId_; }
    const std::optional<std::string>& automaticScope() const { return automaticScope_; }
    // Account identifier + ":" + folder identity, when both are present.
    std::optional<std::string> currentScope() const;
    bool hasEngine() const { return engine_ != nullptr; }
    bool timerActive() const { return timer_.isActive(); }
    const std::shared_ptr<SafeFolder>& folder() const { return folder_; }
    const std::optional<std::string>& authSignature() const { return authSignature_; }
    // The settings key of the current account's folder grant: "folder-" + SHA-256 text of the
    // account identifier ("none" when there is no account).
    std::string grantKey() const;
    // The isCurrent check an engine built now is given: true only while this model exists, its
    // generation is unchanged, the same account is signed in and it is connected.
    std::function<bool()> currentCheck() const;

    // The session signature of a cookie list: SHA-256 text of "name:value" of every cookie whose
    // lower-cased name contains "session", stably sorted by name, joined by ";".
    static std::string sessionSignature(const std::vector<ServiceCookie>& cookies);

signals:
    void connectedChanged();
    void busyChanged();
    void showBrowserChanged();
    void folderNameChanged();
    void messageChanged();
    // messageDetail, messageFile or messagePath changed (emitted before messageChanged of the same
    // failure).
    void messageDetailChanged();
    void planChanged();
    void hasPendingChanged();
    void automaticReviewChanged();
    void automaticSyncChanged();
    void signingOutChanged();
    void summaryChanged();
    // After any of the above.
    void changed();
    // runProgress() changed (and nothing else did).
    void progressChanged();
    // An entry was added to the activity log (it is readable there by now).
    void activityChanged();

private:
    void cookiesDidChange();
    void releaseFolder();
    void restoreFolder();
    std::filesystem::path manifestDirectory();
    std::shared_ptr<SyncEngine> makeEngine();
    void tick();
    CookieSource cookieSource() const;

    QCoro::Task<void> connectTask(std::int64_t generation, std::stop_token stop);
    QCoro::Task<void> signOutTask(std::optional<std::string> expectedAccount);
    QCoro::Task<void> reviewTask(std::int64_t generation, bool automatic, bool applyAutomatically,
                                 std::stop_token stop);
    QCoro::Task<void> syncTask(std::int64_t generation, std::shared_ptr<SyncEngine> engine,
                               SyncPlan plan, std::stop_token stop);
    QCoro::Task<void> retryTask(std::int64_t generation, std::shared_ptr<SyncEngine> engine,
                                std::stop_token stop);
    // A fresh cancellation source for the task about to start (the previous one is released,
    // not cancelled).
    std::stop_token startTask();

    void setConnected(bool value);
    void setBusy(bool value);
    void setFolderName(const QString& value);
    void showFailure(const FailureReport& failure);
    // `path` made absolute against the paired folder, when something exists there.
    QString existingFile(const std::string& path) const;
    void setPlan(std::optional<SyncPlan> value);
    void setHasPending(bool value);
    void setAutomaticReviewValue(bool value);
    void setAutomaticSyncValue(bool value);
    void setSigningOut(bool value);
    void setSummary(std::optional<RunSummary> value);
    // A run of `plan` begins / ended: its rows, its clock and its summary.
    void beginRun(const SyncPlan& plan);
    void endRun();
    // The operation that runs now, for the history: set when it starts, cleared by record().
    void beginOperation(const char* operation, bool automatic);
    // Adds the running operation's entry to the activity log with the message it ended with.
    // A log that cannot be written says so in the message once the write failed (the
    // operation's outcome stands).
    void record(const char* outcome, const std::string& detail = {});
    void recorded(const ActivityEntry& entry, std::exception_ptr failure);
    // Tells the desktop about an automatic run that transferred something or failed.
    void notifyAutomatic(const char* outcome, const FailureReport& failure, bool syncSwitchedOff);
    void notify(void (AppModel::*signal)());
    // Sets a property's field and notifies, only when the value changes.
    template <typename T>
    void assign(T& field, T value, void (AppModel::*signal)()) {
        if (field == value) return;
        field = std::move(value);
        notify(signal);
    }

    AppModelConfig config_;
    AppPlatform platform_;

    bool connected_ = false;
    bool busy_ = false;
    bool showBrowser_ = true;
    QString folderName_;
    QString message_;
    QString messageDetail_;
    QString messageFile_;
    QString messagePath_;
    std::optional<SyncPlan> plan_;
    bool hasPending_ = false;
    bool automaticReview_ = false;
    bool automaticSync_ = false;
    bool signingOut_ = false;
    RunProgress progress_;
    std::optional<RunSummary> summary_;
    std::chrono::steady_clock::time_point runStarted_;
    std::size_t runDeferred_ = 0;
    std::optional<ActivityEntry> running_;
    std::optional<ActivityEntry> lastActivity_;
    // The timer started the review now being set up.
    bool ticking_ = false;

    std::optional<std::string> automaticScope_;
    std::optional<std::string> accountId_;
    std::int64_t generation_ = 0;
    std::optional<std::stop_source> task_;
    std::shared_ptr<SafeFolder> folder_;
    std::shared_ptr<SyncEngine> engine_;
    // The transport session of the client the last built engine uses (ended by cancelScope()).
    std::shared_ptr<TransportSession> apiSession_;
    QTimer timer_;
    std::optional<std::string> authSignature_;
    // A modal question or chooser is open: timer ticks wait.
    bool modal_ = false;
    // Last: the model's pending history entries are written before anything else goes.
    ActivityRecorder recorder_{[this] { return manifestDirectory(); },
                               [this](const ActivityEntry& entry, std::exception_ptr failure) {
                                   recorded(entry, failure);
                               }};
};

}  // namespace pelloran
