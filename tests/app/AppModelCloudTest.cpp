// The application model against the real local cloud over HTTPS, with fakes of the desktop
// facilities: connect, pairing, review, sync, retry, the automatic timer and the scope rule.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/model/ActivityLog.h"
#include "app/model/FolderGrant.h"
#include "app/model/ManifestFile.h"
#include "core/records/Sha256.h"
#include "tests/app/AppModelFakes.h"
#include "tests/app/CloudTestSupport.h"

namespace pelloran::testing {
namespace {

using namespace std::chrono_literals;

// The subdirectory of the support directory that holds this model's manifests and activity log.
// Both manifestPath and the history test's log path join it under support.
const char* const appId = "test.pelloran.driver";
// The exact texts the model shows. Several tests compare whole messages against these, so a change
// of wording in the model must be mirrored here.
const char* const connectedText = "Connected. Choose a folder, then review sync.";
const char* const upToDate = "Up to date. No transfers prepared.";
const char* const automaticDone =
    "Automatic sync completed for this paired folder. Existing files were preserved.";

// A cookie of the service that is not a session cookie.
ServiceCookie themeCookie(const char* value) {
    // A non-session cookie for the service host. The session-cookie test swaps its value, from
    // dark to light, to show that only a cookie with "session" in its name ends the connection.
    return ServiceCookie{"theme", value, LocalCloudProcess::host, "/", false, false, std::nullopt};
}

// Each test gets its own local cloud process, its own temporary support and folder directories, a
// fresh session and a harness. Members are built in declaration order, so cloud must stay above
// session and h, and supportDir and folderDir must stay above the references to their paths.
class AppModelCloudTest : public ::testing::Test {
protected:
    AppModelConfig config() const {
        AppModelConfig c;
        c.origin = LocalCloudProcess::origin;
        c.connectTo = "127.0.0.1:" + std::to_string(cloud.httpsPort());
        c.caFile = cloud.caFile().string();
        c.appId = appId;
        c.timerInterval = 200ms;
        return c;
    }

    // Puts the session cookie and a theme cookie into the web fake, connects, then waits for the
    // connect task to end. On failure, the model's message is shown.
    void connectAs(ModelHarness& m, const LocalCloudProcess::Session& s) {
        m.web->setCookies({sessionCookie(s), themeCookie("dark")});
        m->connect();
        ASSERT_TRUE(waitUntil([&] { return !m->busy(); }));
        ASSERT_TRUE(m->connected()) << message(*m);
    }
    void connect() { connectAs(h, session); }

    // The chooser fake answers with the given path. The asserted text proves the folder was
    // accepted, which pairing alone does not show.
    void pair(const fs::path& path) {
        h.chooser->answer = path;
        h->chooseFolder();
        ASSERT_EQ(message(*h), "Folder selected. Review sync to see the exact transfers.");
    }

    // A review by hand, to its end.
    void review(ModelHarness& m) {
        // (A failure to build the engine may end it before performReview returns.)
        m->performReview(false);
        ASSERT_TRUE(waitUntil([&] { return !m->busy(); }));
    }
    void review() { review(h); }

    // sync must leave a task running when it returns, so busy is asserted before waiting for the
    // end.
    void syncNow() {
        h->sync();
        ASSERT_TRUE(h->busy());
        ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    }

    // The manifest lives under support/appId, in a file named from the account and the folder
    // identity. The first test checks that the name is sha256("account:identity") + ".json".
    fs::path manifestPath() const {
        return support / appId / manifestFileName(session.account, h->folder()->identity());
    }

    // Gathers the "path" field of every file the cloud lists for the email, which is the demo
    // account by default. A set, so the comparison ignores listing order.
    std::set<std::string> cloudPaths(const std::string& email = LocalCloudProcess::demoEmail) {
        std::set<std::string> paths;
        for (const auto& f : cloud.files(email)) paths.insert(f.at("path").get<std::string>());
        return paths;
    }

    LocalCloudProcess cloud;
    TempFolder supportDir{"model-support"};
    TempFolder folderDir{"model-folder"};
    // References into the TempFolders. They stay valid for the fixture's life, since the folders
    // are declared just above them.
    const fs::path& support = supportDir.path();
    const fs::path& folderPath = folderDir.path();
    // Built after cloud, which creates it. h then uses config(), which reads cloud's port and CA
    // file.
    LocalCloudProcess::Session session = cloud.createSession();
    ModelHarness h{config(), support};
};

TEST_F(AppModelCloudTest, ReviewThenSyncNowMovesFilesBothWaysAndRecordsTheAgreement) {
    connect();
    EXPECT_EQ(h->accountId(), session.account);
    EXPECT_EQ(message(*h), connectedText);
    EXPECT_FALSE(h->showBrowser());

    pair(folderPath);
    EXPECT_EQ(h->folderName().toStdString(), folderPath.filename().string());
    // 71 characters: seven for "folder-" plus the 64 hex digits of a SHA-256 digest. The grant key
    // is therefore per account, not per folder.
    const auto key = "folder-" + sha256(session.account);
    EXPECT_EQ(key.size(), 71u);
    ASSERT_EQ(h.grants->values->count(key), 1u);
    // The stored grant decodes back to the chosen path, so the pairing survives in the settings
    // fake.
    EXPECT_EQ(decodeFolderGrant(h.grants->values->at(key)).path, folderPath);

    writeFile(folderPath / "up.txt", "from the folder");
    cloud.seedFile({{"path", "down/there.txt"}, {"content", "from the cloud"}});
    // One local-only file and one cloud-only file give exactly two actions, an upload and a
    // download. Neither needs a deletion or an overwrite.
    review();
    ASSERT_TRUE(h->plan().has_value()) << message(*h);
    EXPECT_EQ(h->plan()->actions.size(), 2u);
    EXPECT_EQ(message(*h), "Review 2 transfers, then choose Sync now. No deletions or overwrites.");
    // Only a sync records the agreement; a review leaves the support directory without a manifest.
    EXPECT_FALSE(fs::exists(manifestPath())) << "a review writes nothing";

    syncNow();
    EXPECT_EQ(message(*h), "Reviewed transfers completed. Review again for any remaining changes.");
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_EQ(readFile(folderPath / "down/there.txt"), "from the cloud");
    EXPECT_EQ(cloudPaths(), (std::set<std::string>{"up.txt", "down/there.txt"}));

    // The agreement is on disk, owner-only, under the digest of account and folder identity.
    struct stat file {
    }, directory{};
    ASSERT_EQ(::stat(manifestPath().c_str(), &file), 0);
    ASSERT_EQ(::stat((support / appId).c_str(), &directory), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
    EXPECT_EQ(manifestPath().filename().string(),
              sha256(session.account + ":" + h->folder()->identity()) + ".json");

    // After the sync both sides agree, so a second review plans nothing. Syncing that empty plan
    // still reports completion rather than an error.
    review();
    EXPECT_EQ(message(*h), upToDate);
    ASSERT_TRUE(h->plan().has_value()) << "an empty plan is still a plan";
    EXPECT_TRUE(h->plan()->actions.empty());
    syncNow();
    EXPECT_EQ(message(*h), "Reviewed transfers completed. Review again for any remaining changes.");
}

// Worked numbers for what follows. a.txt differs on both sides, giving a conflict upload and a
// conflict download. Add eleven new files f10 to f20 and there are 13 actions. The cap runs 10 and
// defers 3. Since a.txt sorts first, the ten are both a.txt actions plus f10 to f17. That makes 9
// uploads and 1 download, and 4 + 7 + 8 × 5 = 51 bytes.
TEST_F(AppModelCloudTest, RunSummaryCountsTransfersConflictCopiesAndWhatTheCapLeft) {
    connect();
    pair(folderPath);
    // a.txt differs on both sides: a conflict upload and a conflict download, first in path
    // order; then eleven new local files. Thirteen actions: ten run, three wait.
    writeFile(folderPath / "a.txt", "mine");
    cloud.seedFile({{"path", "a.txt"}, {"content", "theirs!"}});
    for (int i = 0; i < 11; ++i) writeFile(folderPath / ("f" + std::to_string(10 + i)), "12345");
    std::vector<std::string> activity;
    // Records the activity text at each progressChanged during the review only. The connection is
    // cut right after, so the sync's progress does not mix in.
    auto watch = QObject::connect(h.model.get(), &AppModel::progressChanged, [&] {
        activity.push_back(h->runProgress().activity().toStdString());
    });
    review();
    QObject::disconnect(watch);
    // The review said what it was doing: every file read of the twelve found, then the listing.
    ASSERT_GE(activity.size(), 3u);
    // Twelve files were read locally: a.txt plus the eleven new ones. Listing the cloud is
    // reported last.
    EXPECT_EQ(activity[activity.size() - 2], "Reading 12 of 12 files…");
    EXPECT_EQ(activity.back(), "Listing the cloud…");
    ASSERT_TRUE(h->plan().has_value()) << message(*h);
    ASSERT_EQ(h->plan()->actions.size(), 10u);
    EXPECT_EQ(h->plan()->deferred, 3u);
    EXPECT_EQ(h->plan()->warnings.back(),
              "Only the first 10 transfers will run. Review the remaining files in the next sync.");
    EXPECT_FALSE(h->lastSummary().has_value()) << "no run yet";

    std::vector<std::string> overall;
    // Records the overall line at each progress change through the sync. The first entry must show
    // zero done and the last one every action and byte.
    QObject::connect(h.model.get(), &AppModel::progressChanged,
                     [&] { overall.push_back(h->runProgress().overall().toStdString()); });
    syncNow();
    ASSERT_TRUE(h->lastSummary().has_value()) << message(*h);
    const RunSummary& summary = *h->lastSummary();
    EXPECT_EQ(summary.uploads, 9u);
    EXPECT_EQ(summary.downloads, 1u);
    EXPECT_EQ(summary.conflictCopies, 2u);
    EXPECT_EQ(summary.notCompleted, 0u);
    EXPECT_EQ(summary.bytes, 4 + 7 + 8 * 5);
    EXPECT_EQ(summary.deferred, 3u);
    EXPECT_TRUE(summary.text().startsWith(
        QStringLiteral("9 uploads, 1 download (2 conflict copies) · 51 bytes in ")))
        << summary.text().toStdString();
    EXPECT_NE(summary.text().toStdString().find(" · 3 changes left for the next review"),
              std::string::npos)
        << summary.text().toStdString();
    // The overall line counted up to every action and every byte.
    ASSERT_FALSE(overall.empty());
    // The totals, 10 actions and 51 bytes, are known before the first transfer, so even the first
    // line shows them.
    EXPECT_EQ(overall.front(), "0 of 10 · 0 bytes of 51 bytes");
    EXPECT_EQ(overall.back(), "10 of 10 · 51 bytes of 51 bytes");
    // The rows stay, all done, until the next review.
    ASSERT_EQ(h->runProgress().rows().size(), 10u);
    for (const auto& row : h->runProgress().rows())
        EXPECT_EQ(row.state, RunProgress::State::done) << row.action.id();

    // The history, read by a model started afresh on the same data directory (once the sync's
    // entry, written off the event loop's thread, has landed).
    ASSERT_TRUE(
        waitUntil([&] { return h->lastActivity() && h->lastActivity()->operation == "sync"; }));
    {
        // A second harness on the same support directory only sees what reached the activity log
        // file. Exactly two entries, the manual review and the sync, prove both were persisted
        // with the sync's summary.
        ModelHarness restarted{config(), support};
        const auto history = restarted->activity();
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].operation, "review");
        EXPECT_FALSE(history[0].automatic);
        EXPECT_EQ(history[0].outcome, "completed");
        EXPECT_EQ(history[0].text,
                  "Review 10 transfers, then choose Sync now. No deletions or overwrites.");
        EXPECT_EQ(history[1].operation, "sync");
        EXPECT_EQ(history[1].outcome, "completed");
        EXPECT_EQ(history[1].summary, h->lastSummary());
    }
    EXPECT_TRUE(h.notifier->shown.empty()) << "manual runs are not announced";

    // A new review clears the last summary and the finished progress. It plans just the three
    // changes the cap held back.
    review();
    EXPECT_FALSE(h->lastSummary().has_value()) << "shown until the next review";
    EXPECT_FALSE(h->runProgress().hasRun());
    ASSERT_TRUE(h->plan().has_value());
    EXPECT_EQ(h->plan()->actions.size(), 3u) << "the cut changes come next";
}

// The history is written off the event loop's thread: when activityChanged comes, the entry is
// in the log file; a write that fails is still shown, after the operation's own message, and
// the history goes on once the log can be written again.
TEST_F(AppModelCloudTest, HistoryEntriesAreInTheLogWhenAnnouncedAndAFailedWriteIsShown) {
    connect();
    pair(folderPath);
    // Where the recorder writes. The test later swaps this file for a directory to make writes
    // fail.
    const fs::path log = support / appId / "activity.jsonl";
    // The newest line of the log file at each activityChanged (to the minute, as the view shows
    // it), "" for none.
    std::vector<std::string> inTheLog;
    // At each activityChanged, reads the log straight from disk. This checks that the entry was
    // written before the signal. A read that throws records its error text instead, so the count
    // still advances.
    QObject::connect(h.model.get(), &AppModel::activityChanged, [&] {
        try {
            const auto entries = ActivityLog(support / appId).read();
            inTheLog.push_back(entries.empty() ? "" : describe(entries.back()));
        } catch (const std::exception& error) {
            inTheLog.push_back(error.what());
        }
    });
    // value() throws if the model has no last activity, so this is used only after an entry has
    // been announced.
    const auto last = [&] { return describe(h->lastActivity().value()); };

    review();
    ASSERT_TRUE(waitUntil([&] { return inTheLog.size() == 1; }));
    ASSERT_TRUE(h->lastActivity().has_value());
    EXPECT_EQ(inTheLog[0], last()) << "announced before it was readable";
    EXPECT_EQ(h->lastActivity()->text, upToDate);

    // The log's place taken by a directory: no user may open it for writing, root included.
    fs::remove(log);
    // A directory in the log's place makes opening it for writing fail for any user. The review
    // itself succeeds, and the write failure is appended to its own message.
    fs::create_directory(log);
    review();
    ASSERT_TRUE(waitUntil([&] { return inTheLog.size() == 2; }));
    EXPECT_EQ(message(*h), std::string(upToDate) +
                               " The activity log could not be written: Could not open the "
                               "activity log " +
                               log.string() + ": Is a directory");
    EXPECT_EQ(h->lastActivity()->text, upToDate) << "the entry holds the operation's own message";

    // Removing the directory lets the next append create a new file. The first entry went with the
    // file removed earlier, and the failed one was never written, so the history now holds one
    // entry.
    fs::remove(log);
    review();
    ASSERT_TRUE(waitUntil([&] { return inTheLog.size() == 3; }));
    EXPECT_EQ(message(*h), upToDate);
    EXPECT_EQ(inTheLog[2], last());
    EXPECT_EQ(h->activity().size(), 1u) << "the failed entry is not in the log";
}

// A second account on the same service.
LocalCloudProcess::Session otherSession(const LocalCloudProcess& cloud) {
    // Adds a second user to the same cloud and returns a session for it. This lets tests switch
    // accounts through the cookie store alone.
    cloud.addUser("other@pelloran.localhost", "other-password");
    return cloud.createSession("other@pelloran.localhost");
}

// Every /api/account answer is delayed by 1.5 s. The first connect, made with the first session,
// is overtaken at once by a second made with the other session. Spinning 2 s lets the late first
// answer arrive, and the account must still be the other one.
TEST_F(AppModelCloudTest, OnlyTheLastConnectAnswerCounts) {
    const auto other = otherSession(cloud);
    // The first connect's answer comes late; the second one's at once.
    cloud.addFault({{"path", "/api/account"}, {"action", "delay"}, {"delayMs", 1500}});
    h.web->store = {sessionCookie(session)};
    h->connect();
    h.web->store = {sessionCookie(other)};
    h->connect();
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    EXPECT_EQ(h->accountId(), other.account);
    spin(2s);
    EXPECT_EQ(h->accountId(), other.account);
    EXPECT_EQ(message(*h), connectedText);

    // Even a late failure of an overtaken connect changes nothing.
    cloud.clearFaults();
    cloud.addFault({{"path", "/api/account"}, {"action", "delay"}, {"delayMs", 1500}});
    // The overtaken connect carries no cookie at all. Its late failure must neither disconnect the
    // model nor replace the message.
    h.web->store = {};
    h->connect();
    h.web->store = {sessionCookie(other)};
    h->connect();
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    spin(2s);
    EXPECT_TRUE(h->connected());
    EXPECT_EQ(message(*h), connectedText);
}

TEST_F(AppModelCloudTest, ConnectDuringAReviewDropsTheReviewsLateResult) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "a");
    // Delays the cloud listing by 1.5 s, so the review is still running when connect is called.
    cloud.addFault({{"path", "/api/files"}, {"action", "delay"}, {"delayMs", 1500}});
    h->performReview(false);
    ASSERT_TRUE(h->busy());
    // A connect during the review drops the engine at once. Spinning past the delay then shows
    // that the review's late plan is discarded.
    h->connect();
    EXPECT_FALSE(h->hasEngine());
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    spin(2s);
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_EQ(message(*h), connectedText);
    EXPECT_EQ(h->folderName().toStdString(), folderPath.filename().string())
        << "the same account keeps its folder";
}

// Pairing, a plan and automatic review are set up first, so that a session change has everything
// to tear down.
TEST_F(AppModelCloudTest, SessionCookieChangeWhileConnectedDropsConnectionAndPairing) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "a");
    review();
    h->setAutomaticReview(true);
    ASSERT_TRUE(h->plan().has_value());
    ASSERT_TRUE(h->timerActive());

    // A cookie without "session" in its name changes nothing.
    h.web->setCookies({themeCookie("light"), sessionCookie(session)});
    EXPECT_TRUE(h->connected());
    EXPECT_TRUE(h->plan().has_value());

    // Any change to the session cookie's value ends the connection. It also drops the account,
    // plan, engine, automatic modes, timer and pairing in one step.
    auto changed = sessionCookie(session);
    changed.value += "x";
    h.web->setCookies({changed});
    EXPECT_FALSE(h->connected());
    EXPECT_EQ(message(*h), "Your sign-in changed. Connect again before syncing.");
    EXPECT_FALSE(h->accountId().has_value());
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_FALSE(h->hasEngine());
    EXPECT_FALSE(h->automaticReview());
    EXPECT_FALSE(h->automaticSync());
    EXPECT_FALSE(h->timerActive());
    EXPECT_EQ(h->folderName().toStdString(), "No folder selected");
    EXPECT_FALSE(h->folder());
}

TEST_F(AppModelCloudTest, EachAccountFindsItsOwnFolderAgain) {
    const auto other = otherSession(cloud);
    connect();
    pair(folderPath);

    // The store's notice of the new cookies has not arrived yet: connect itself sees the other
    // account and gives the folder up.
    h.web->store = {sessionCookie(other)};
    h->connect();
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    EXPECT_EQ(h->accountId(), other.account);
    EXPECT_EQ(h->folderName().toStdString(), "No folder selected");
    // With no folder for this account, the review fails synchronously and never becomes busy.
    h->performReview(false);
    EXPECT_FALSE(h->busy());
    EXPECT_EQ(message(*h), "Choose a sync folder first.");

    // Back on the first account, its own grant restores the folder, but only once a review asks
    // for it. That is why the name is checked after review().
    h.web->store = {sessionCookie(session)};
    h->connect();
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    review();
    EXPECT_EQ(h->folderName().toStdString(), folderPath.filename().string());
    EXPECT_EQ(message(*h), upToDate);
}

TEST_F(AppModelCloudTest, StoredGrantIsRestoredAfterARestartUnlessItIsStale) {
    connect();
    pair(folderPath);
    // The settings map is shared through a pointer, so harnesses created later see, and can
    // change, the same stored grants.
    const auto settings = h.grants->values;
    const auto key = "folder-" + sha256(session.account);
    const auto goodGrant = settings->at(key);
    // Destroys the first model, so that only the restarted harnesses below use the shared
    // settings.
    h.model.reset();

    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool restored;
    };
    // The folder is moved here in one case so that a new directory can take its old path. It is
    // removed at the end.
    const fs::path moved = folderPath.string() + "-moved";
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"unreadable grant", [&] { (*settings)[key] = "garbage"; }, false},
        {"folder replaced by another at the same path",
         [&] {
             fs::rename(folderPath, moved);
             fs::create_directory(folderPath);
         },
         false},
        {"folder removed", [&] { fs::remove_all(folderPath); }, false},
    };
    for (const auto& c : cases) {
        c.prepare();
        ModelHarness restarted(config(), support, settings);
        connectAs(restarted, session);
        // Right after connect the folder is not restored yet. The first performReview decides
        // whether the stored grant still holds.
        EXPECT_EQ(restarted->folderName().toStdString(), "No folder selected") << c.what;
        restarted->performReview(false);
        if (c.restored) {
            EXPECT_EQ(restarted->folderName().toStdString(), folderPath.filename().string());
            ASSERT_TRUE(waitUntil([&] { return !restarted->busy(); }));
            EXPECT_EQ(message(*restarted), upToDate) << c.what;
        } else {
            EXPECT_FALSE(restarted->busy()) << c.what;
            EXPECT_EQ(message(*restarted), "Choose a sync folder first.") << c.what;
            EXPECT_FALSE(restarted->folder()) << c.what;
            // A grant that could not be used is left in the settings rather than erased.
            EXPECT_EQ(settings->count(key), 1u) << "the stored grant stays";
        }
    }
    // Choosing the folder again replaces the grant.
    fs::create_directories(folderPath);
    ModelHarness again(config(), support, settings);
    connectAs(again, session);
    again.chooser->answer = folderPath;
    // Choosing the folder again stores a new grant under the same key. It must differ from the one
    // saved before the cases.
    again->chooseFolder();
    EXPECT_EQ(decodeFolderGrant(settings->at(key)).path, folderPath);
    EXPECT_NE(settings->at(key), goodGrant);
    fs::remove_all(moved);
}

TEST_F(AppModelCloudTest, ChoosingAFolderEndsTheScopeAndCancellingTheChooserChangesNothing) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "a");
    review();
    h->setAutomaticReview(true);
    // Kept to show that cancelling the chooser does not start a new generation.
    const auto generation = h->generation();

    h.chooser->answer.reset();
    h->chooseFolder();
    // Two showings: the one from pair and this cancelled one. A cancel leaves the plan, engine and
    // automatic review untouched.
    EXPECT_EQ(h.chooser->shown, 2);
    EXPECT_EQ(h->generation(), generation);
    EXPECT_TRUE(h->plan().has_value());
    EXPECT_TRUE(h->hasEngine());
    EXPECT_TRUE(h->automaticReview());

    const TempFolder secondDir("model-second");
    const auto& second = secondDir.path();
    // Pairing another folder drops everything tied to the old one: plan, engine, automatic review
    // and timer.
    pair(second);
    EXPECT_EQ(h->folderName().toStdString(), second.filename().string());
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_FALSE(h->hasEngine());
    EXPECT_FALSE(h->automaticReview());
    EXPECT_FALSE(h->timerActive());

    // A folder that cannot be opened is reported and leaves nothing paired.
    h.chooser->answer = second / "missing";
    h->chooseFolder();
    EXPECT_EQ(message(*h), "An unsafe path or symbolic link was blocked.");
    EXPECT_EQ(h->folderName().toStdString(), "No folder selected");
}

TEST_F(AppModelCloudTest, BrokenManifestFilesFailTheReviewWithTheirMessage) {
    connect();
    pair(folderPath);
    const auto path = manifestPath();
    const auto identity = h->folder()->identity();
    fs::create_directories(path.parent_path());
    // Builds a manifest whose version, account and folder identity can each be varied, with every
    // map empty, so each case changes one field from a valid file.
    const auto manifestJson = [&](int version, const std::string& account,
                                  const std::string& folder) {
        return nlohmann::json{{"version", version},
                              {"accountId", account},
                              {"folderIdentity", folder},
                              {"baselines", nlohmann::json::object()},
                              {"handledRemote", nlohmann::json::object()},
                              {"localCopies", nlohmann::json::object()}}
            .dump();
    };
    // Two outcomes: a file that must not be trusted at all fails verification, while a well-formed
    // file for another version, account or folder asks for a new review.
    const std::string verify = "The service response could not be verified.";
    const std::string changed = "The account or folder changed. Review sync again.";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string expected;
    };
    const Case cases[] = {
        {"a symbolic link",
         [&] {
             writeFile(support / "elsewhere.json", manifestJson(1, session.account, identity));
             fs::create_symlink(support / "elsewhere.json", path);
         },
         verify},
        {"larger than 1 MiB", [&] { writeFile(path, std::string(1'048'577, ' ')); }, verify},
        {"version 2", [&] { writeFile(path, manifestJson(2, session.account, identity)); },
         changed},
        {"another account", [&] { writeFile(path, manifestJson(1, "someone", identity)); },
         changed},
        {"another folder", [&] { writeFile(path, manifestJson(1, session.account, "1:2")); },
         changed},
    };
    for (const auto& c : cases) {
        fs::remove(path);
        c.make();
        // Automatic sync is switched on, with the confirmation answered yes, before each case.
        // This shows that every kind of manifest failure also ends automatic sync.
        h.alerts->answer = true;
        h->setAutomaticSync(true);
        ASSERT_TRUE(h->automaticSync());
        review();
        EXPECT_EQ(message(*h), c.expected) << c.what;
        EXPECT_FALSE(h->automaticSync()) << "a failed review ends automatic sync: " << c.what;
        EXPECT_FALSE(h->plan().has_value());
    }
    // Once the broken manifest is gone, the same folder reviews normally.
    fs::remove(path);
    review();
    EXPECT_EQ(message(*h), upToDate);
}

// The command-line client (here: any other open file of the folder, as flock sees it) holds
// the folder: the review fails at once with a clear message and writes nothing.
TEST_F(AppModelCloudTest, ReviewFailsAtOnceWhileAnotherProcessHoldsTheFolder) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "local");
    // Any exclusive non-blocking flock on the folder's directory stands for another process. The
    // review must fail without writing a manifest.
    const int other = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    review();
    EXPECT_EQ(message(*h),
              "Another Pelloran Driver process is using this folder. Try again when it has "
              "finished.");
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_FALSE(fs::exists(manifestPath()));

    ::close(other);
    review();
    EXPECT_EQ(h->plan()->actions.size(), 1u) << message(*h);
}

TEST_F(AppModelCloudTest, UnconfirmedUploadIsRetriedThenReviewsGoOn) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "e.txt", "pending until checked");
    // The upload request is left pending on the service, so the sync cannot confirm it.
    cloud.addFault({{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "pending"}});
    review();
    ASSERT_EQ(h->plan()->actions.size(), 1u);
    syncNow();
    const std::string unconfirmed =
        "An upload is unconfirmed. Retry reconciliation before starting another sync.";
    EXPECT_EQ(message(*h), unconfirmed);
    EXPECT_TRUE(h->hasPending());
    EXPECT_FALSE(h->plan().has_value());

    // Nothing else starts while the upload is unconfirmed.
    h->setAutomaticSync(true);
    EXPECT_EQ(h.alerts->shown, 0);
    EXPECT_FALSE(h->automaticSync());
    review();
    EXPECT_EQ(message(*h), unconfirmed);
    EXPECT_TRUE(h->hasPending());

    // Still pending on the service: the retry fails and stays offered.
    h->retry();
    EXPECT_EQ(message(*h), "Reconciling the existing upload request…");
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    EXPECT_EQ(message(*h), unconfirmed);
    EXPECT_TRUE(h->hasPending());

    const auto files = cloud.files();
    ASSERT_EQ(files.size(), 1u);
    // Marking the pending file active on the service lets the next retry confirm it. The final
    // count of one file shows the upload was not sent twice.
    cloud.setState(files[0].at("id"), "active");
    h->retry();
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    EXPECT_EQ(message(*h), "Upload confirmed. Review sync again.");
    EXPECT_FALSE(h->hasPending());
    review();
    EXPECT_EQ(message(*h), upToDate);
    EXPECT_EQ(cloud.files().size(), 1u);
}

TEST_F(AppModelCloudTest, AutomaticSyncRunsOnlyAfterConfirmationAndKeepsGoingAfterUpToDate) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "first.txt", "1");
    review();
    ASSERT_TRUE(h->plan().has_value());

    // The confirmation answered with Cancel: automatic sync stays off and the existing plan is
    // kept.
    h.alerts->answer = false;
    h->setAutomaticSync(true);
    EXPECT_EQ(h.alerts->shown, 1);
    EXPECT_FALSE(h->automaticSync());
    EXPECT_FALSE(h->timerActive());
    EXPECT_TRUE(h->plan().has_value()) << "Cancel leaves everything as it was";

    h.alerts->answer = true;
    h->setAutomaticSync(true);
    EXPECT_EQ(h.alerts->message, "Automatically sync this paired folder?");
    EXPECT_NE(h.alerts->informative.find("“" + folderPath.filename().string() + "”"),
              std::string::npos);
    EXPECT_EQ(h.alerts->confirmButton, "Enable automatic sync");
    EXPECT_EQ(h.alerts->cancelButton, "Cancel");
    EXPECT_TRUE(h->automaticSync());
    // The scope is "account:identity", the same pair that names the manifest. It ties automatic
    // sync to this account and folder only.
    EXPECT_EQ(h->automaticScope(), session.account + ":" + h->folder()->identity());
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_TRUE(h->timerActive());
    EXPECT_EQ(message(*h), "Automatic sync is enabled only for this paired folder and account.");
    // Enabling only arms the timer. The first automatic run waits one 200 ms interval.
    EXPECT_FALSE(h->busy()) << "the first run comes one interval later, not at once";

    ASSERT_TRUE(waitUntil([&] { return message(*h) == automaticDone; })) << message(*h);
    EXPECT_EQ(cloudPaths(), std::set<std::string>{"first.txt"});
    ASSERT_EQ(h.notifier->shown.size(), 1u) << "an automatic run that transferred something";
    EXPECT_EQ(h.notifier->shown[0].title, "Automatic sync completed");
    // first.txt holds one character, so the summary reads "1 upload · 1 byte".
    EXPECT_NE(h.notifier->shown[0].body.find("1 upload · 1 byte in "), std::string::npos)
        << h.notifier->shown[0].body;
    // The next tick reviews again and finds nothing, leaving an empty plan while automatic sync
    // stays on.
    ASSERT_TRUE(waitUntil([&] { return message(*h) == upToDate; })) << message(*h);
    ASSERT_TRUE(h->plan().has_value());

    // An empty plan does not hold the timer back: a later change is still carried over.
    writeFile(folderPath / "second.txt", "2");
    ASSERT_TRUE(waitUntil([&] { return cloudPaths().count("second.txt") == 1; })) << message(*h);
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    EXPECT_TRUE(h->automaticSync());
    // Only runs that transferred something were announced; "Up to date" reviews were not.
    EXPECT_EQ(h.notifier->shown.size(), 2u);
}

TEST_F(AppModelCloudTest, AutomaticReviewOnlyLeavesThePlanForTheUser) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "a");
    // Only automatic review is on, so ticks build plans but never apply them.
    h->setAutomaticReview(true);
    ASSERT_TRUE(waitUntil([&] { return h->plan().has_value() && !h->busy(); }));
    EXPECT_EQ(message(*h), "Review 1 transfers, then choose Sync now. No deletions or overwrites.");
    const auto generation = h->generation();
    // One second covers about five timer ticks. An unchanged generation and an empty cloud show
    // that the ticks neither replaced the plan nor transferred anything.
    spin(1s);
    EXPECT_FALSE(h->busy());
    EXPECT_TRUE(cloud.files().empty()) << "review-only transfers nothing";
    EXPECT_EQ(h->generation(), generation);
    EXPECT_TRUE(h->plan().has_value());
}

// Another part of the application (the browser's link question) holds the timer like the
// model's own questions: no review starts while it is open, and the next tick after it does.
TEST_F(AppModelCloudTest, TimerWaitsWhileAnotherModalQuestionIsOpen) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "a");
    h->setAutomaticReview(true);
    bool reviewedWhileOpen = false;
    // The lambda stands for another modal question. It spends a second sampling, through a
    // predicate that never succeeds, whether a review started, then returns false.
    EXPECT_FALSE(h->whileModal([&] {
        waitUntil(
            [&] {
                reviewedWhileOpen = reviewedWhileOpen || h->busy() || h->plan().has_value();
                return false;
            },
            1s);
        return false;
    }));
    EXPECT_FALSE(reviewedWhileOpen) << "the timer ticked through an open question";
    // Once the question is closed, a later tick reviews as usual.
    ASSERT_TRUE(waitUntil([&] { return h->plan().has_value() && !h->busy(); }));
}

TEST_F(AppModelCloudTest, FailedAutomaticApplyEndsAutomaticSyncButKeepsReviewing) {
    connect();
    pair(folderPath);
    h->setAutomaticReview(true);
    h->setAutomaticSync(true);
    writeFile(folderPath / "a.txt", "a");
    // Every upload now gets HTTP 500, so the first automatic apply fails.
    cloud.addFault({{"method", "POST"},
                    {"path", "/api/files/upload"},
                    {"action", "status"},
                    {"status", 500},
                    {"times", -1}});
    // The failed apply ends automatic sync and clears its scope, but automatic review and the
    // timer go on.
    ASSERT_TRUE(waitUntil([&] { return !h->automaticSync(); })) << message(*h);
    EXPECT_EQ(message(*h), "Pelloran returned HTTP 500. Nothing was deleted.");
    EXPECT_FALSE(h->automaticScope().has_value());
    EXPECT_TRUE(h->automaticReview());
    EXPECT_TRUE(h->timerActive());
    // Faults are cleared so that the reviews which continue in the background meet a healthy
    // service.
    cloud.clearFaults();

    // The desktop was told, with the reason and that automatic sync is now off.
    ASSERT_EQ(h.notifier->shown.size(), 1u);
    EXPECT_EQ(h.notifier->shown[0].title, "Automatic sync is off");
    EXPECT_EQ(h.notifier->shown[0].body.find("Pelloran returned HTTP 500. Nothing was deleted."),
              0u)
        << h.notifier->shown[0].body;
    EXPECT_NE(h.notifier->shown[0].body.find("switched off"), std::string::npos);
    // And the history holds the failed automatic run with what it had done.
    // (Automatic reviews go on after it.)
    const auto history = h->activity();
    // Searched from the newest end, because automatic reviews keep adding entries after the failed
    // sync.
    const auto run = std::find_if(history.rbegin(), history.rend(),
                                  [](const ActivityEntry& e) { return e.operation == "sync"; });
    ASSERT_NE(run, history.rend());
    EXPECT_TRUE(run->automatic);
    EXPECT_EQ(run->outcome, "failed");
    EXPECT_EQ(run->text, "Pelloran returned HTTP 500. Nothing was deleted.");
    EXPECT_EQ(run->detail, "a.txt: the service answered HTTP 500 to the upload");
    EXPECT_NE(
        h.notifier->shown[0].body.find("(a.txt: the service answered HTTP 500 to the upload)"),
        std::string::npos);
    ASSERT_TRUE(run->summary.has_value());
    // The one upload that got HTTP 500 is counted as not completed in the run's summary.
    EXPECT_EQ(run->summary->notCompleted, 1u);
}

TEST_F(AppModelCloudTest, StopDuringASyncDropsItsLateOutcome) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "a");
    review();
    h->setAutomaticReview(true);
    cloud.addFault({{"method", "POST"},
                    {"path", "/api/files/upload"},
                    {"action", "delay"},
                    {"delayMs", 1500}});
    // currentCheck returns a callable that stays true only while engines built now are still
    // current.
    auto check = h->currentCheck();
    EXPECT_TRUE(check());
    h->sync();
    ASSERT_TRUE(h->busy());
    // Gives the delayed upload time to start before the stop.
    spin(200ms);
    h->stop();
    EXPECT_FALSE(check()) << "engines built before the stop are no longer current";
    EXPECT_FALSE(h->busy());
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_FALSE(h->automaticReview());
    EXPECT_FALSE(h->timerActive());
    const std::string stopped =
        "Sync stopped. Files already transferred remain. Review again; unconfirmed uploads stay "
        "in the recovery journal.";
    EXPECT_EQ(message(*h), stopped);
    // Waits past the 1.5 s delay: the upload's late outcome must not replace the stop message or
    // make the model busy again.
    spin(2500ms);
    EXPECT_EQ(message(*h), stopped);
    EXPECT_FALSE(h->busy());
    // The interrupted upload is either unknown to the service or journalled: the next review
    // tells which, and never shows a second copy.
    review();
    EXPECT_TRUE(message(*h) ==
                    "An upload is unconfirmed. Retry reconciliation before starting "
                    "another sync." ||
                message(*h) ==
                    "Review 1 transfers, then choose Sync now. No deletions or "
                    "overwrites.")
        << message(*h);
}

TEST_F(AppModelCloudTest, ModelDestroyedDuringAReviewLeavesTheTaskToEndQuietly) {
    connect();
    pair(folderPath);
    writeFile(folderPath / "a.txt", "a");
    // The cloud listing is delayed by 0.8 s, so the review is still running when the model goes.
    cloud.addFault({{"path", "/api/files"}, {"action", "delay"}, {"delayMs", 800}});
    h->performReview(false);
    ASSERT_TRUE(h->busy());
    auto check = h->currentCheck();
    h.model.reset();
    // After the model is destroyed, its check is false, and the spin lets the delayed task end
    // while the test is still running.
    EXPECT_FALSE(check());
    spin(1500ms);
}

TEST_F(AppModelCloudTest, SignOutEndsTheSessionOnTheServiceAndKeepsFolderAndGrant) {
    connect();
    pair(folderPath);
    h->setAutomaticReview(true);
    // Sign-out is set up with automatic review on, to show the timer stops together with the
    // connection.
    h->signOut();
    EXPECT_FALSE(h->connected());
    EXPECT_FALSE(h->accountId().has_value());
    EXPECT_EQ(h->folderName().toStdString(), "No folder selected");
    EXPECT_FALSE(h->timerActive());
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    // One cookie removal and a load of the sign-in page. The grant and the folder itself stay for
    // the next sign-in.
    EXPECT_EQ(h.web->removals, 1);
    EXPECT_EQ(h.web->loads.back(), std::string(LocalCloudProcess::origin) + "/sign-in");
    EXPECT_EQ(h.grants->values->count("folder-" + sha256(session.account)), 1u);
    EXPECT_TRUE(fs::exists(folderPath));
    // A new client with the old session cookie gets signInRequired, which shows that the session
    // was ended on the service too, not only locally.
    auto old = makeClient(cloud, {sessionCookie(session)}, std::nullopt);
    EXPECT_EQ(errorKindOf([&](auto stop) { return old->currentAccount(stop); }),
              DriverError::Kind::signInRequired);
}

}  // namespace
}  // namespace pelloran::testing
