#include "app/service/CloudAPI.h"

#include <gtest/gtest.h>

#include "app/service/TransportError.h"
#include "core/records/Limits.h"
#include "core/records/Sha256.h"
#include "core/records/Uuid.h"
#include "core/sync/Cancelled.h"
#include "tests/app/CloudTestSupport.h"

namespace pelloran::testing {
namespace {

using Kind = DriverError::Kind;
using namespace std::chrono_literals;

class CloudAPITest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cloud = new LocalCloudProcess(); }
    static void TearDownTestSuite() {
        delete cloud;
        cloud = nullptr;
    }
    void SetUp() override {
        cloud->clearFaults();
        session = cloud->createSession();
        api = makeClient(*cloud, {sessionCookie(session)}, session.account);
    }

    int fileCount() const { return static_cast<int>(cloud->files().size()); }

    static LocalCloudProcess* cloud;
    LocalCloudProcess::Session session;
    std::unique_ptr<CloudAPI> api;
};

LocalCloudProcess* CloudAPITest::cloud = nullptr;

TEST_F(CloudAPITest, AccountIsTheVerifiedSignedInUserOrSignInIsRequired) {
    EXPECT_EQ(runTask<std::string>([&](auto stop) { return api->currentAccount(stop); }),
              session.account);
    auto unexpected = makeClient(*cloud, {sessionCookie(session)}, std::nullopt);
    EXPECT_EQ(runTask<std::string>([&](auto stop) { return unexpected->currentAccount(stop); }),
              session.account);

    cloud->addUser("unverified@pelloran.localhost", "secret-pass", false);
    const auto unverified = cloud->createSession("unverified@pelloran.localhost");
    auto other = cloud->addUser("other@pelloran.localhost", "secret-pass", true);
    const auto otherSession = cloud->createSession("other@pelloran.localhost");
    struct Case {
        const char* name;
        std::vector<ServiceCookie> cookies;
        std::optional<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"no cookies", {}, std::nullopt},
             {"unverified e-mail", {sessionCookie(unverified)}, std::nullopt},
             {"another account than expected", {sessionCookie(otherSession)}, session.account},
         }) {
        auto client = makeClient(*cloud, c.cookies, c.expected);
        EXPECT_EQ(errorKindOf([&](auto stop) { return client->currentAccount(stop); }),
                  Kind::signInRequired)
            << c.name;
    }
}

// Only the cookies that pass every rule reach the service: each row offers the real session
// value in a cookie that breaks exactly one rule.
TEST_F(CloudAPITest, CookieSelectionDecidesWhatTheServiceSees) {
    const auto good = sessionCookie(session);
    auto with = [&](auto change) {
        auto c = good;
        change(c);
        return c;
    };
    struct Case {
        const char* name;
        std::vector<ServiceCookie> cookies;
        bool signedIn;
    };
    const std::vector<Case> cases{
        {"secure session cookie", {good}, true},
        {"not secure", {with([](auto& c) { c.secure = false; })}, false},
        {"sub-domain", {with([](auto& c) { c.domain = "www.pelloran.localhost"; })}, false},
        {"dotted host", {with([](auto& c) { c.domain = ".pelloran.localhost"; })}, true},
        {"expired",
         {with([](auto& c) { c.expiry = std::chrono::system_clock::now() - 1s; })},
         false},
        {"path /app", {with([](auto& c) { c.path = "/app"; })}, false},
        {"path /ap (text prefix)", {with([](auto& c) { c.path = "/ap"; })}, true},
        {"refused cookies do not hide a good one",
         {with([](auto& c) { c.secure = false; }), with([](auto& c) { c.path = "/app"; }), good},
         true},
    };
    for (const auto& c : cases) {
        auto client = makeClient(*cloud, c.cookies, std::nullopt);
        if (c.signedIn) {
            EXPECT_EQ(runTask<std::string>([&](auto stop) { return client->currentAccount(stop); }),
                      session.account)
                << c.name;
        } else {
            EXPECT_EQ(errorKindOf([&](auto stop) { return client->currentAccount(stop); }),
                      Kind::signInRequired)
                << c.name;
        }
    }
}

TEST_F(CloudAPITest, EveryInjectedStatusReachesTheCallerMapped) {
    struct Case {
        int status;
        Kind kind;
    };
    for (auto [status, kind] : std::vector<Case>{{401, Kind::signInRequired},
                                                 {403, Kind::signInRequired},
                                                 {404, Kind::requestFailed},
                                                 {429, Kind::requestFailed},
                                                 {500, Kind::requestFailed},
                                                 {503, Kind::requestFailed}}) {
        cloud->addFault({{"method", "GET"},
                         {"path", "/api/account"},
                         {"action", "status"},
                         {"status", status}});
        std::int64_t seen = 0;
        EXPECT_EQ(errorKindOf([&](auto stop) { return api->currentAccount(stop); }, &seen), kind)
            << status;
        if (kind == Kind::requestFailed) {
            EXPECT_EQ(seen, status);
        }
    }
}

TEST_F(CloudAPITest, RedirectIsAFailureAndItsTargetIsNeverContacted) {
    // The redirect points back at the service itself, where the same request would succeed
    // (the rule fires once): following it would turn the failure into a result.
    cloud->addFault({{"method", "GET"},
                     {"path", "/api/account"},
                     {"action", "redirect"},
                     {"status", 302},
                     {"location", LocalCloudProcess::origin}});
    std::int64_t status = 0;
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->currentAccount(stop); }, &status),
              Kind::requestFailed);
    EXPECT_EQ(status, 302);
    EXPECT_EQ(runTask<std::string>([&](auto stop) { return api->currentAccount(stop); }),
              session.account);
}

TEST_F(CloudAPITest, TransportFaultsPassThroughAsTransportErrors) {
    for (const char* action : {"close-before", "close-after", "long-length"}) {
        cloud->addFault({{"method", "GET"}, {"path", "/api/files"}, {"action", action}});
        try {
            runTask<std::vector<RemoteFile>>([&](auto stop) { return api->list(stop); });
            ADD_FAILURE() << action << ": no error";
        } catch (const TransportError& error) {
            EXPECT_STRNE(error.what(), "") << action;
        }
    }
    // A stall longer than the idle limit is a timeout, not a hang.
    auto impatient =
        makeClient(*cloud, {sessionCookie(session)}, session.account, TransportTimeouts{1s, 3s});
    cloud->addFault(
        {{"method", "GET"}, {"path", "/api/account"}, {"action", "delay"}, {"delayMs", 2500}});
    EXPECT_THROW(runTask<std::string>([&](auto stop) { return impatient->currentAccount(stop); }),
                 TransportError);
}

TEST_F(CloudAPITest, ContentFaultsOnDownloadsAreDigestMismatches) {
    const auto record = cloud->seedFile({{"path", "faults/a.txt"}, {"content", "hello, cloud"}});
    RemoteFile file = record.get<RemoteFile>();
    for (const char* action : {"truncate", "corrupt"}) {
        cloud->addFault({{"method", "GET"}, {"path", "/api/files/*/download"}, {"action", action}});
        EXPECT_EQ(errorKindOf([&](auto stop) { return api->download(file, stop); }),
                  Kind::digestMismatch)
            << action;
    }
    EXPECT_EQ(runTask<std::string>([&](auto stop) { return api->download(file, stop); }),
              "hello, cloud");

    file.state = "pending";
    const auto before = cloud->log();
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->download(file, stop); }),
              Kind::invalidResponse);
    EXPECT_EQ(cloud->log(), before) << "a pending file must not be requested";
}

TEST_F(CloudAPITest, BodiesAreBoundedAtEachLimit) {
    // File content: exactly 8 MiB passes; a declared length one byte more fails with quota.
    const std::string content(Limits::fileBytes, 'x');
    const auto file =
        cloud->seedFile({{"path", "limits/full.bin"}, {"content", content}}).get<RemoteFile>();
    EXPECT_EQ(runTask<std::string>([&](auto stop) { return api->download(file, stop); }).size(),
              content.size());
    cloud->addFault({{"method", "GET"},
                     {"path", "/api/files/*/download"},
                     {"action", "long-length"},
                     {"bytes", 1}});
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->download(file, stop); }), Kind::quota);

    // Without a declared length the limit holds while the body streams in: exactly 8 MiB
    // passes, one byte more fails with quota.
    cloud->addFault({{"method", "GET"}, {"path", "/api/files/*/download"}, {"action", "chunked"}});
    EXPECT_EQ(runTask<std::string>([&](auto stop) { return api->download(file, stop); }), content);
    cloud->addFault({{"method", "GET"},
                     {"path", "/api/files/*/download"},
                     {"action", "chunked"},
                     {"bytes", 1}});
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->download(file, stop); }), Kind::quota);
    cloud->addFault({{"method", "GET"},
                     {"path", "/api/account"},
                     {"action", "chunked"},
                     {"bytes", CloudAPI::jsonLimit}});
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->currentAccount(stop); }), Kind::quota);
    cloud->addFault(
        {{"method", "GET"}, {"path", "/api/account"}, {"action", "chunked"}, {"bytes", 1000}});
    EXPECT_EQ(runTask<std::string>([&](auto stop) { return api->currentAccount(stop); }),
              session.account);

    // JSON answers: a declared length above 1 MiB fails with quota before the body is read.
    cloud->addFault({{"method", "GET"},
                     {"path", "/api/account"},
                     {"action", "long-length"},
                     {"bytes", CloudAPI::jsonLimit}});
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->currentAccount(stop); }), Kind::quota);
}

TEST_F(CloudAPITest, UploadSendsThePathExactlyAndIsIdempotent) {
    const std::string path = "up/a b+c&d=é%20 longer than the small-string buffer.txt";
    const std::string key = randomUuidLower();
    const std::string content = "content that lives on the heap, not in the string itself";
    const auto first =
        runTask<RemoteFile>([&](auto stop) { return api->upload(content, path, key, stop); });
    EXPECT_EQ(first.path, path);
    EXPECT_EQ(first.sha256, sha256(content));
    EXPECT_EQ(first.state, "active");
    const int count = fileCount();
    const auto again =
        runTask<RemoteFile>([&](auto stop) { return api->upload(content, path, key, stop); });
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(fileCount(), count);
}

TEST_F(CloudAPITest, UploadRefusesBeforeSendingAnything) {
    const int count = fileCount();
    const auto before = cloud->log();
    EXPECT_EQ(errorKindOf([&](auto stop) {
                  return api->upload(std::string(Limits::fileBytes + 1, 'x'), "big.bin",
                                     randomUuidLower(), stop);
              }),
              Kind::quota);
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->upload("x", "k.bin", "42", stop); }),
              Kind::quota);
    EXPECT_EQ(
        errorKindOf([&](auto stop) { return api->upload("x", "../x", randomUuidLower(), stop); }),
        Kind::unsafePath);
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->reconcile("not-a-uuid", stop); }),
              Kind::invalidResponse);
    EXPECT_EQ(cloud->log(), before);
    EXPECT_EQ(fileCount(), count);

    // The largest file that may be sent is sent.
    const auto full = runTask<RemoteFile>([&](auto stop) {
        return api->upload(std::string(Limits::fileBytes, 'y'), "limit/full.bin", randomUuidLower(),
                           stop);
    });
    EXPECT_EQ(full.bytes, Limits::fileBytes);
    EXPECT_EQ(full.sha256, sha256(std::string(Limits::fileBytes, 'y')))
        << "the body arrived intact";
}

TEST_F(CloudAPITest, PendingUploadIsConfirmedByReconcile) {
    cloud->addFault({{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "pending"}});
    const auto pending = runTask<RemoteFile>(
        [&](auto stop) { return api->upload("later", "pending/p.txt", randomUuidLower(), stop); });
    EXPECT_EQ(pending.state, "pending");
    EXPECT_EQ(
        runTask<RemoteFile>([&](auto stop) { return api->reconcile(pending.id, stop); }).state,
        "pending");
    cloud->setState(pending.id, "active");
    EXPECT_EQ(
        runTask<RemoteFile>([&](auto stop) { return api->reconcile(pending.id, stop); }).state,
        "active");
}

TEST_F(CloudAPITest, ListingFollowsPagesInServiceOrder) {
    const auto dedicated = "pages@pelloran.localhost";
    cloud->addUser(dedicated, "secret-pass", true);
    const auto pagesSession = cloud->createSession(dedicated);
    auto client = makeClient(*cloud, {sessionCookie(pagesSession)}, pagesSession.account);
    std::vector<std::string> seeded;
    for (int i = 0; i < 120; ++i) {
        const std::string path = "p/" + std::to_string(i) + ".txt";
        cloud->seedFile({{"path", path}, {"content", path}}, dedicated);
        seeded.push_back(path);
    }
    const auto files =
        runTask<std::vector<RemoteFile>>([&](auto stop) { return client->list(stop); });
    std::vector<std::string> listed;
    for (const auto& f : files) listed.push_back(f.path);
    EXPECT_EQ(listed, seeded);

    for (int i = 120; i < 201; ++i)
        cloud->seedFile({{"path", "p/" + std::to_string(i) + ".txt"}, {"content", "x"}}, dedicated);
    EXPECT_EQ(errorKindOf([&](auto stop) { return client->list(stop); }), Kind::quota);
}

TEST_F(CloudAPITest, StopTokenAndInvalidationEndRequestsWithCancelled) {
    cloud->addFault(
        {{"method", "GET"}, {"path", "/api/account"}, {"action", "delay"}, {"delayMs", 3000}});
    std::stop_source source;
    QTimer::singleShot(100, [&] { source.request_stop(); });
    EXPECT_THROW(
        runTask<std::string>([&](auto stop) { return api->currentAccount(stop); }, 60, source),
        Cancelled);

    cloud->addFault(
        {{"method", "GET"}, {"path", "/api/account"}, {"action", "delay"}, {"delayMs", 3000}});
    QTimer::singleShot(100, [&] { api->invalidateAndCancel(); });
    EXPECT_THROW(runTask<std::string>([&](auto stop) { return api->currentAccount(stop); }),
                 Cancelled);
    EXPECT_THROW(runTask<std::string>([&](auto stop) { return api->currentAccount(stop); }),
                 Cancelled);
}

TEST_F(CloudAPITest, SignOutEndsTheSession) {
    runTask<void>([&](auto stop) { return api->signOut(stop); });
    EXPECT_EQ(errorKindOf([&](auto stop) { return api->currentAccount(stop); }),
              Kind::signInRequired);
}

}  // namespace
}  // namespace pelloran::testing
