// The application model without a service it can reach: initial state, the session signature,
// guards, sign-out on this machine, the timer and the stored folder grant.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/model/FolderGrant.h"
#include "core/records/Sha256.h"
#include "tests/app/AppModelFakes.h"

namespace pelloran::testing {
namespace {

// Port 1 on the loopback refuses every connection, so each request fails at once.
AppModelConfig unreachableConfig() {
    // The model loads pages from origin, so its first load is the origin plus /sign-in, while
    // requests go to connectTo, whose address later shows up in the failure detail.
    AppModelConfig config;
    config.origin = "https://pelloran.localhost";
    config.connectTo = "127.0.0.1:1";
    config.appId = "test.pelloran.driver";
    // At 100 ms per tick, a 350 ms spin lets the timer fire about three times.
    config.timerInterval = std::chrono::milliseconds(100);
    return config;
}

// Every cookie shares the service's host, path / and no expiry, with both boolean fields true, so
// only name and value vary between tests.
ServiceCookie cookie(std::string name, std::string value) {
    return ServiceCookie{std::move(name), std::move(value), "pelloran.localhost", "/", true, true,
                         std::nullopt};
}

// Members initialise in declaration order, so supportDir must stay above support, a reference into
// it, and above h, which reads support.
class AppModelTest : public ::testing::Test {
protected:
    TempFolder supportDir{"model-support"};
    const fs::path& support = supportDir.path();
    ModelHarness h{unreachableConfig(), support};
};

// The constructor alone loads the sign-in page and registers the cookie handler; generation starts
// at 0 and rises by one for each cancelled scope, which later tests count.
TEST_F(AppModelTest, FreshModelShowsTheSignInPageAndNothingElse) {
    EXPECT_TRUE(h->showBrowser());
    EXPECT_FALSE(h->connected());
    EXPECT_FALSE(h->busy());
    EXPECT_FALSE(h->signingOut());
    EXPECT_EQ(h->folderName().toStdString(), "No folder selected");
    EXPECT_EQ(message(*h), "Connect your Pelloran account to begin.");
    EXPECT_FALSE(h->plan().has_value());
    EXPECT_FALSE(h->hasPending());
    EXPECT_FALSE(h->automaticReview());
    EXPECT_FALSE(h->automaticSync());
    EXPECT_FALSE(h->timerActive());
    EXPECT_EQ(h->generation(), 0);
    EXPECT_FALSE(h->authSignature().has_value());
    EXPECT_EQ(h.web->loads, std::vector<std::string>{"https://pelloran.localhost/sign-in"});
    ASSERT_TRUE(h.web->handler) << "the model observes the cookie store";
}

// The signature keeps only cookies whose name contains "session" in any letter case, sorts them by
// name and hashes name:value pairs joined by ";".
TEST(SessionSignatureTest, OnlySessionCookieNamesAndValuesCountInNameOrder) {
    const auto base =
        AppModel::sessionSignature({cookie("pelloran_session", "v1"), cookie("SessionB", "x")});
    struct Case {
        const char* what;
        std::vector<ServiceCookie> cookies;
        bool same;
    };
    auto otherDomain = cookie("pelloran_session", "v1");
    otherDomain.domain = ".elsewhere";
    otherDomain.path = "/x";
    otherDomain.expiry = std::chrono::system_clock::now();
    // Each case is compared against base, built from the same two session cookies as
    // pelloran_session:v1 and SessionB:x.
    const Case cases[] = {
        {"listed in another order",
         {cookie("SessionB", "x"), cookie("pelloran_session", "v1")},
         true},
        {"with a cookie that is not a session cookie",
         {cookie("theme", "dark"), cookie("pelloran_session", "v1"), cookie("SessionB", "x")},
         true},
        {"domain, path and expiry do not count", {otherDomain, cookie("SessionB", "x")}, true},
        {"a session cookie's value changed",
         {cookie("pelloran_session", "v2"), cookie("SessionB", "x")},
         false},
        {"a name in any letter case contains session",
         {cookie("pelloran_session", "v1"), cookie("SessionB", "y")},
         false},
        {"a session cookie is gone", {cookie("pelloran_session", "v1")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppModel::sessionSignature(c.cookies) == base, c.same) << c.what;
    // With no session cookie left, whether the list is empty or holds only theme, nothing is
    // joined and the hash covers empty text.
    EXPECT_EQ(AppModel::sessionSignature({}), sha256(""));
    EXPECT_EQ(AppModel::sessionSignature({cookie("theme", "dark")}), sha256(""));
    // Sorting is by name, not by list order: b_session:2 given first still hashes after
    // a_session:1.
    EXPECT_EQ(AppModel::sessionSignature({cookie("b_session", "2"), cookie("a_session", "1")}),
              sha256("a_session:1;b_session:2"));
}

// setCookies calls the handler the model registered, so this runs the real observer path; while
// not connected, that path only stores the new signature and cancels nothing.
TEST_F(AppModelTest, CookieChangesWhileNotConnectedOnlyRecordTheSignature) {
    h.web->setCookies({cookie("pelloran_session", "one")});
    EXPECT_EQ(h->authSignature(), sha256("pelloran_session:one"));
    h.web->setCookies({cookie("pelloran_session", "two")});
    EXPECT_EQ(h->authSignature(), sha256("pelloran_session:two"));
    EXPECT_EQ(message(*h), "Connect your Pelloran account to begin.");
    EXPECT_EQ(h->generation(), 0) << "no scope was cancelled";
}

// The chooser has an answer ready, yet nothing is shown, and setAutomaticSync(true) leaves the
// toggle off, because each entry point checks for a connection first.
TEST_F(AppModelTest, WorkThatNeedsAConnectionDoesNothingWhileNotConnected) {
    h.chooser->answer = support;
    h->performReview(false);
    h->chooseFolder();
    h->setAutomaticSync(true);
    h->sync();
    h->retry();
    EXPECT_EQ(h.chooser->shown, 0);
    EXPECT_EQ(h.alerts->shown, 0);
    EXPECT_FALSE(h->busy());
    EXPECT_FALSE(h->automaticSync());
    EXPECT_EQ(message(*h), "Connect your Pelloran account to begin.");
    EXPECT_EQ(h->generation(), 0);
}

// connect returns at once with busy set; the refused request's result arrives only through the
// event loop, which waitUntil pumps in 5 ms slices.
TEST_F(AppModelTest, FailedConnectSaysTheServiceCannotBeReachedAndKeepsTheBrowser) {
    h->connect();
    EXPECT_TRUE(h->busy());
    EXPECT_EQ(message(*h), "Checking your Pelloran sign-in…");
    ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    EXPECT_FALSE(h->connected());
    EXPECT_TRUE(h->showBrowser());
    EXPECT_FALSE(h->accountId().has_value());
    // Nothing listens at the service's address: the user's words, libcurl's own text beside.
    EXPECT_EQ(message(*h), "Cannot reach the Pelloran service (connection refused).");
    // The detail keeps the network library's own text, which names the address the request went
    // to.
    EXPECT_NE(h->messageDetail().toStdString().find("127.0.0.1"), std::string::npos)
        << h->messageDetail().toStdString();
    EXPECT_TRUE(h->messageFile().isEmpty());
    // The next message of the model's own clears the detail.
    h->setMessage(QStringLiteral("Stopped."));
    EXPECT_TRUE(h->messageDetail().isEmpty());
}

TEST_F(AppModelTest, SignOutStaysBusyUntilWebsiteDataIsGoneAndThePageReloaded) {
    // With immediate completion off, the fake keeps the done callback in pendingRemoval, so the
    // test decides when the website data is gone.
    h.web->completeRemovalAtOnce = false;
    h.web->store = {cookie("pelloran_session", "one")};
    h->setAutomaticReview(true);
    ASSERT_TRUE(h->timerActive());

    h->signOut();
    EXPECT_TRUE(h->signingOut());
    EXPECT_TRUE(h->busy());
    EXPECT_FALSE(h->automaticReview());
    EXPECT_FALSE(h->timerActive());
    EXPECT_EQ(message(*h), "Signed out on this Mac. Your local folder was preserved.");

    // While signing out, a second sign-out, a connect and Stop do nothing.
    const auto generation = h->generation();
    // Because the generation is unchanged, none of these calls cancelled a scope while signing
    // out.
    h->signOut();
    h->connect();
    h->stop();
    h->openServicePage("/app#cloud-files");
    EXPECT_EQ(h->generation(), generation);
    EXPECT_EQ(message(*h), "Signed out on this Mac. Your local folder was preserved.");

    // The service cannot be reached: that failure is ignored and the local part goes on.
    ASSERT_TRUE(waitUntil([&] { return h.web->removals == 1; }));
    // Removal has started, but the model stays busy until the web engine reports completion.
    EXPECT_TRUE(h->busy());
    EXPECT_TRUE(h->signingOut());
    const auto loadsBefore = h.web->loads.size();
    // Running the held callback stands for completion; only then does the model leave the busy
    // state and reload the sign-in page exactly once.
    h.web->pendingRemoval();
    EXPECT_FALSE(h->busy());
    EXPECT_FALSE(h->signingOut());
    ASSERT_EQ(h.web->loads.size(), loadsBefore + 1);
    EXPECT_EQ(h.web->loads.back(), "https://pelloran.localhost/sign-in");
    EXPECT_TRUE(h.web->store.empty());
    EXPECT_EQ(message(*h), "Signed out on this Mac. Your local folder was preserved.");
}

TEST_F(AppModelTest, TimerExistsExactlyWhileAToggleIsOn) {
    h->setAutomaticReview(true);
    EXPECT_TRUE(h->timerActive());
    EXPECT_EQ(h->generation(), 0);
    h->setAutomaticReview(false);
    EXPECT_FALSE(h->timerActive());
    h->setAutomaticReview(true);
    // cancelScope turns the toggle off, stops the timer and raises the generation from 0 to 1.
    h->cancelScope();
    EXPECT_FALSE(h->automaticReview());
    EXPECT_FALSE(h->timerActive());
    EXPECT_EQ(h->generation(), 1);
    // Ticks while not connected start nothing.
    h->setAutomaticReview(true);
    // Several ticks fire during this spin, but a tick while not connected neither sets busy nor
    // changes the message.
    spin(std::chrono::milliseconds(350));
    EXPECT_FALSE(h->busy());
    EXPECT_EQ(message(*h), "Connect your Pelloran account to begin.");
}

// stop cancels the scope just as cancelScope does, raising the generation from 0 to 1, and then
// sets its own message.
TEST_F(AppModelTest, StopEndsTheScopeWithItsMessage) {
    h->setAutomaticReview(true);
    h->stop();
    EXPECT_FALSE(h->timerActive());
    EXPECT_EQ(h->generation(), 1);
    EXPECT_EQ(message(*h),
              "Sync stopped. Files already transferred remain. Review again; unconfirmed uploads "
              "stay in the recovery journal.");
}

// The returned check can be called after the model is destroyed and then reports false.
TEST_F(AppModelTest, CurrentCheckIsFalseWhileNotConnectedAndOnceTheModelIsGone) {
    auto check = h->currentCheck();
    EXPECT_FALSE(check()) << "not connected";
    h.model.reset();
    EXPECT_FALSE(check());
}

// A grant pairs a path with a device:inode identity; isStale holds when the path is missing, is a
// link even to the same directory, or names another directory.
TEST(FolderGrantTest, StaleUnlessThePathLeadsToTheSameDirectory) {
    const TempFolder temp("grant");
    const auto& root = temp.path();
    const auto folder = root / "paired";
    fs::create_directory(folder);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The identity comes from stat on the directory itself, in the form st_dev:st_ino.
    const FolderGrant grant{folder,
                            std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)};

    const auto decoded = decodeFolderGrant(encodeFolderGrant(grant));
    EXPECT_EQ(decoded.path, grant.path);
    EXPECT_EQ(decoded.identity, grant.identity);
    EXPECT_FALSE(isStale(grant));

    // A newline in a path survives the stored form.
    const FolderGrant odd{root / "a\nb", "1:2"};
    EXPECT_EQ(decodeFolderGrant(encodeFolderGrant(odd)).path, odd.path);
    // Each string is rejected with invalid_argument: empty text, text without the header, a header
    // with nothing after it, an empty identity line, and a relative path.
    for (const char* bad :
         {"", "garbage", "pelloran-folder-grant-1\n", "pelloran-folder-grant-1\n\n/x",
          "pelloran-folder-grant-1\n1:2\nrelative"})
        EXPECT_THROW(decodeFolderGrant(bad), std::invalid_argument) << bad;

    fs::rename(folder, root / "moved");
    EXPECT_TRUE(isStale(grant)) << "missing";
    // The link resolves to the original directory, yet the grant still counts as stale.
    fs::create_directory_symlink(root / "moved", folder);
    EXPECT_TRUE(isStale(grant)) << "a link to the same directory";
    fs::remove(folder);
    // The original directory still exists as "moved", so its inode stays in use and the new
    // directory must have a different identity.
    fs::create_directory(folder);
    EXPECT_TRUE(isStale(grant)) << "another directory at the same path";
}

}  // namespace
}  // namespace pelloran::testing
