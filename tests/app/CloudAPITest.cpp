#include "app/service/CloudAPI.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/service/FailureReport.h"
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

// What the user reads of a failed request: the text, and the detail with the file and the cause
// (libcurl's own text for a transport failure).
struct Told {
    std::string text;
    std::string detail;
};

template <typename Make>
Told toldOf(Make make) {
    try {
        runTask<void>([&](std::stop_token stop) -> QCoro::Task<void> { co_await make(stop); });
    } catch (...) {
        const FailureReport report = reportCurrentFailure();
        return {report.text, report.detail};
    }
    return {"no error", ""};
}

TEST_F(CloudAPITest, FailedRequestsSayWhatFailedInTheUsersWords) {
    const std::string lostUpload =
        "The connection to Pelloran was lost during the upload of notes/report.txt. The upload may "
        "have arrived; it will be confirmed with \"Retry pending upload\" (retry in the "
        "command-line client).";
    auto impatient =
        makeClient(*cloud, {sessionCookie(session)}, session.account, TransportTimeouts{1s, 3s});
    // Nothing listens on port 1; the system's store does not trust the local cloud's CA.
    auto unreachable = std::make_unique<CloudAPI>(LocalCloudProcess::origin, "127.0.0.1:1",
                                                  cloud->caFile().string(), nullptr, std::nullopt);
    auto untrusting = std::make_unique<CloudAPI>(
        LocalCloudProcess::origin, "127.0.0.1:" + std::to_string(cloud->httpsPort()),
        (cloud->caFile().parent_path() / "no-such-ca.pem").string(), nullptr, std::nullopt);
    struct Case {
        const char* name;
        nlohmann::json fault;  // null: none
        std::function<Told()> act;
        std::string text;
        std::vector<std::string> detail;  // every piece must appear in the detail
    };
    const auto list = [&](CloudAPI& client) {
        return toldOf([&](auto stop) { return client.list(stop); });
    };
    const auto upload = [&] {
        return toldOf([&](auto stop) {
            return api->upload("report", "notes/report.txt", randomUuidLower(), stop);
        });
    };
    const Case cases[] = {
        {"service stopped",
         nullptr,
         [&] { return list(*unreachable); },
         "Cannot reach the Pelloran service (connection refused).",
         {"127.0.0.1"}},
        {"certificate not trusted",
         nullptr,
         [&] { return list(*untrusting); },
         "The service's certificate is not trusted.",
         {}},
        {"listing cut off",
         {{"method", "GET"}, {"path", "/api/files"}, {"action", "close-before"}},
         [&] { return list(*api); },
         "The connection to Pelloran was lost during the cloud file listing.",
         {}},
        {"upload's answer lost",
         {{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "close-after"}},
         upload,
         lostUpload,
         {"notes/report.txt: "}},
        {"no answer in time",
         {{"method", "GET"}, {"path", "/api/account"}, {"action", "delay"}, {"delayMs", 2500}},
         [&] { return toldOf([&](auto stop) { return impatient->currentAccount(stop); }); },
         "Pelloran did not answer within 1 second.",
         {"Operation"}},
        {"status refused",
         {{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "status"}, {"status", 503}},
         upload,
         "Pelloran returned HTTP 503. Nothing was deleted.",
         {"notes/report.txt: the service answered HTTP 503 to the upload"}},
        {"signed out",
         {{"method", "GET"}, {"path", "/api/files"}, {"action", "status"}, {"status", 401}},
         [&] { return list(*api); },
         "Connect your verified Pelloran account again.",
         {"the service answered HTTP 401 to the cloud file listing"}},
    };
    for (const Case& c : cases) {
        cloud->clearFaults();
        if (!c.fault.is_null()) cloud->addFault(c.fault);
        const Told told = c.act();
        EXPECT_EQ(told.text, c.text) << c.name;
        EXPECT_FALSE(told.detail.empty()) << c.name;
        for (const std::string& piece : c.detail)
            EXPECT_NE(told.detail.find(piece), std::string::npos)
                << c.name << ": \"" << told.detail << "\" lacks \"" << piece << "\"";
    }
    cloud->clearFaults();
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
