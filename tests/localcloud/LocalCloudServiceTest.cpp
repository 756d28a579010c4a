// The local cloud's HTTPS service against a real server process: sign-in, sessions and the
// request checks, listing pages, uploads with idempotency keys and limits, reconcile,
// download, persistence, and bad input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/records/Sha256.h"
#include "core/records/Uuid.h"
#include "tests/localcloud/LocalCloudTestSupport.h"

namespace pelloran::testing {
namespace {

class LocalCloudService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cloud_ = new LocalCloudProcess({"--delete-after", "0.2"}); }
    static void TearDownTestSuite() {
        delete cloud_;
        cloud_ = nullptr;
    }
    static LocalCloudProcess& cloud() { return *cloud_; }
    HttpReply raw(HttpRequest r) const {
        return https(cloud_->httpsPort(), cloud_->caFile().string(), r);
    }
    static LocalCloudProcess* cloud_;
};
LocalCloudProcess* LocalCloudService::cloud_ = nullptr;

TEST_F(LocalCloudService, SignInSetsAHostOnlySecureSessionCookieAndOpensTheCloudDrive) {
    auto form = raw(request("GET", "/sign-in"));
    ASSERT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("<form"), std::string::npos);
    EXPECT_NE(form.body.find("pelloran-demo"), std::string::npos) << "demo credentials shown";

    auto wrong =
        raw(request("POST", "/sign-in", {"Content-Type: application/x-www-form-urlencoded"},
                    "email=demo%40pelloran.localhost&password=nope"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.body.find("wrong"), std::string::npos);
    EXPECT_NE(wrong.body.find("<form"), std::string::npos);
    EXPECT_EQ(wrong.header("set-cookie"), "");

    auto right = raw(request(
        "POST", "/sign-in",
        {"Content-Type: application/x-www-form-urlencoded", "Origin: https://pelloran.localhost"},
        "email=demo%40pelloran.localhost&password=pelloran-demo"));
    ASSERT_EQ(right.status, 303);
    EXPECT_EQ(right.header("location"), "/app#cloud-files");
    auto cookie = right.header("set-cookie");
    auto nameValue = cookie.substr(0, cookie.find(';'));
    EXPECT_NE(nameValue.substr(0, nameValue.find('=')).find("session"), std::string::npos);
    // Persistent for 30 days, still secure, script-proof and host-only.
    for (const char* attribute :
         {"; Secure", "; HttpOnly", "; Path=/", "; SameSite=Lax", "; Max-Age=2592000"})
        EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
    for (const char* absent : {"Domain", "Expires"})
        EXPECT_EQ(cookie.find(absent), std::string::npos) << absent << " in " << cookie;

    // A browser that is still signed in is sent on from the sign-in page to its cloud drive.
    auto again = raw(request("GET", "/sign-in", {"Cookie: " + nameValue}));
    EXPECT_EQ(again.status, 303);
    EXPECT_EQ(again.header("location"), "/app#cloud-files");

    auto page = raw(request("GET", "/app", {"Cookie: " + nameValue}));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Cloud drive"), std::string::npos);
    auto account = raw(request("GET", "/api/account",
                               {"Cookie: " + nameValue, "Origin: https://pelloran.localhost"}));
    ASSERT_EQ(account.status, 200);
    EXPECT_EQ(json(account)["user"]["emailVerified"], true);

    auto signedOut = raw(request("GET", "/app"));
    EXPECT_EQ(signedOut.status, 303);
    EXPECT_EQ(signedOut.header("location"), "/sign-in");
}

TEST_F(LocalCloudService, AccountReportsTheUserAndWhetherTheEmailIsVerified) {
    ApiUser user(cloud(), uniqueEmail("account"));
    auto reply = user.get("/api/account");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json(reply)["user"]["id"], user.session().account);
    EXPECT_EQ(json(reply)["user"]["emailVerified"], true);

    auto email = uniqueEmail("unverified");
    cloud().addUser(email, "pw", false);
    ApiUser unverified(cloud(), email);
    cloud().addUser(email, "pw", false);  // ApiUser made it verified; make it unverified again
    EXPECT_EQ(json(unverified.get("/api/account"))["user"]["emailVerified"], false);
}

TEST_F(LocalCloudService, RequestsWithoutAValidSessionOriginOrAccountAreRefused) {
    ApiUser user(cloud(), uniqueEmail("checks"));
    auto session = user.session();
    const std::string origin = "Origin: https://pelloran.localhost";
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {"no cookie", {origin}, 401},
        {"garbage cookie", {origin, "Cookie: pelloran_session=%%%;;=="}, 401},
        {"unknown token", {origin, "Cookie: pelloran_session=" + std::string(64, 'a')}, 401},
        {"truncated token", {origin, "Cookie: " + session.cookieHeader().substr(0, 40)}, 401},
        {"cookie without value", {origin, "Cookie: pelloran_session"}, 401},
        {"no origin", {"Cookie: " + session.cookieHeader()}, 403},
        {"other origin",
         {"Origin: https://evil.example", "Cookie: " + session.cookieHeader()},
         403},
        {"origin with port",
         {"Origin: https://pelloran.localhost:443", "Cookie: " + session.cookieHeader()},
         403},
        {"other account",
         {origin, "Cookie: " + session.cookieHeader(), "x-pelloran-account: " + randomUuidLower()},
         403},
        {"own account",
         {origin, "Cookie: " + session.cookieHeader(), "x-pelloran-account: " + session.account},
         200},
        {"no account header", {origin, "Cookie: other=1; " + session.cookieHeader()}, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw(request("GET", "/api/account", c.headers)).status, c.status) << c.name;

    ASSERT_EQ(user.post("/api/auth/sign-out").status, 200);
    EXPECT_EQ(user.get("/api/account").status, 401) << "the session ended";
}

TEST_F(LocalCloudService, ListingPagesHoldAtMostFiftyFilesInAStableOrderWithUuidCursors) {
    ApiUser user(cloud(), uniqueEmail("paging"));
    for (int i = 0; i < 120; ++i)
        cloud().seedFile({{"path", "f" + std::to_string(i)}, {"content", std::to_string(i)}},
                         user.email());
    std::vector<std::string> paths;
    std::string next;
    int pages = 0;
    do {
        auto reply = user.get(next.empty() ? "/api/files" : "/api/files?after=" + next);
        ASSERT_EQ(reply.status, 200) << reply.body;
        auto page = json(reply);
        EXPECT_LE(page["files"].size(), 50u);
        for (const auto& f : page["files"]) paths.push_back(f["path"]);
        next = page["next"].is_null() ? "" : page["next"].get<std::string>();
        if (!next.empty()) {
            EXPECT_TRUE(isUuidText(next)) << next;
        }
        ++pages;
    } while (!next.empty() && pages < 10);
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(paths.size(), 120u);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(paths[i], "f" + std::to_string(i));

    // A cursor that is no UUID, unknown, or another user's is refused.
    auto first = json(user.get("/api/files"));
    ApiUser other(cloud(), uniqueEmail("paging-other"));
    EXPECT_EQ(user.get("/api/files?after=42").status, 400);
    EXPECT_EQ(user.get("/api/files?after=" + randomUuidLower()).status, 400);
    EXPECT_EQ(other.get("/api/files?after=" + first["next"].get<std::string>()).status, 400);
    EXPECT_EQ(json(other.get("/api/files"))["files"].size(), 0u) << "areas are separate";
}

TEST_F(LocalCloudService, UploadIsIdempotentPerKeyAndRefusesTakenPathsAndReusedKeys) {
    ApiUser user(cloud(), uniqueEmail("upload"));
    auto key = randomUuidLower();
    auto first = user.upload("dir/a%20b.txt", "hello", key);
    ASSERT_EQ(first.status, 201) << first.body;
    auto file = json(first)["file"];
    EXPECT_EQ(file["path"], "dir/a b.txt");
    EXPECT_EQ(file["sha256"], sha256("hello"));
    EXPECT_EQ(file["bytes"], 5);
    EXPECT_EQ(file["state"], "active");
    EXPECT_TRUE(isUuidText(file["id"].get<std::string>()));

    auto again = user.upload("dir/a%20b.txt", "hello", key);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(json(again)["file"], file);
    EXPECT_EQ(cloud().files(user.email()).size(), 1u);

    EXPECT_EQ(user.upload("dir/other.txt", "hello", key).status, 422) << "same key, other path";
    EXPECT_EQ(user.upload("dir/a%20b.txt", "hello!", key).status, 422) << "same key, other content";
    EXPECT_EQ(user.upload("dir/a%20b.txt", "x", randomUuidLower()).status, 409) << "taken path";
    // "é" composed (NFC) against "e" + combining acute: the same place.
    ASSERT_EQ(user.upload("caf%C3%A9", "1", randomUuidLower()).status, 201);
    EXPECT_EQ(user.upload("cafe%CC%81", "2", randomUuidLower()).status, 409);

    for (const char* path : {"", "..%2Fescape", "%2Fabsolute", ".hidden", "a%2F%2Fb", "a%5Cb",
                             "c%3A", "trailing%20", "x%0Ay", "%FF%FE", "a%2F.%2Fb"}) {
        auto reply = user.upload(path, "bad", randomUuidLower());
        EXPECT_EQ(reply.status, 400) << path << " " << reply.body;
    }
    EXPECT_EQ(user.send("POST", "/api/files/upload?path=k", std::string("x"), "", {}).status, 400)
        << "no key";
    EXPECT_EQ(user.upload("k", "x", "not-a-uuid").status, 400);
    EXPECT_EQ(
        user.send("POST", "/api/files/upload", std::string("x"), randomUuidLower(), {}).status, 400)
        << "no path";
    EXPECT_EQ(cloud().files(user.email()).size(), 2u) << "nothing of the refusals stored";
}

TEST_F(LocalCloudService, UploadLimitsPerFileCountAndTotal) {
    ApiUser user(cloud(), uniqueEmail("limits"));
    std::string eightMiB(8 * 1024 * 1024, 'x');
    EXPECT_EQ(user.upload("big", eightMiB, randomUuidLower()).status, 201);
    EXPECT_EQ(user.upload("bigger", eightMiB + "y", randomUuidLower()).status, 413);

    // Seven more files announced at 8 MiB fill the 64 MiB.
    for (int i = 0; i < 7; ++i)
        cloud().seedFile({{"path", "s" + std::to_string(i)}, {"content", "s"}, {"bytes", 8388608}},
                         user.email());
    EXPECT_EQ(user.upload("one-more", "1", randomUuidLower()).status, 507);

    ApiUser many(cloud(), uniqueEmail("count"));
    for (int i = 0; i < 199; ++i)
        cloud().seedFile({{"path", "n" + std::to_string(i)}, {"content", "n"}}, many.email());
    EXPECT_EQ(many.upload("200th", "1", randomUuidLower()).status, 201);
    EXPECT_EQ(many.upload("201st", "1", randomUuidLower()).status, 507);
    EXPECT_EQ(cloud().files(many.email()).size(), 200u);
}

TEST_F(LocalCloudService, DownloadAnswersTheContentWithItsLengthAndOnlyForActiveFiles) {
    ApiUser user(cloud(), uniqueEmail("download"));
    std::string content = "some\0bytes\xff", full(content.data(), 11);
    auto file = json(user.upload("d.bin", full, randomUuidLower()))["file"];
    auto reply = user.get("/api/files/" + file["id"].get<std::string>() + "/download");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, full);
    EXPECT_EQ(reply.header("content-length"), "11");

    auto pending =
        cloud().seedFile({{"path", "p"}, {"content", "p"}, {"state", "pending"}}, user.email());
    EXPECT_EQ(user.get("/api/files/" + pending["id"].get<std::string>() + "/download").status, 409);
    EXPECT_EQ(user.get("/api/files/" + randomUuidLower() + "/download").status, 404);
    ApiUser other(cloud(), uniqueEmail("download-other"));
    EXPECT_EQ(other.get("/api/files/" + file["id"].get<std::string>() + "/download").status, 404);
}

TEST_F(LocalCloudService, SeededEntriesAreServedAsSeededAndStatesChangeByHand) {
    ApiUser user(cloud(), uniqueEmail("seed"));
    auto id = randomUuidUpper();
    cloud().seedFile({{"id", id},
                      {"path", "../evil"},
                      {"content", "abc"},
                      {"sha256", "ABC"},
                      {"bytes", -5},
                      {"state", "weird"}},
                     user.email());
    auto listed = json(user.get("/api/files"))["files"][0];
    EXPECT_EQ(listed, (nlohmann::json{{"id", id},
                                      {"path", "../evil"},
                                      {"sha256", "ABC"},
                                      {"state", "weird"},
                                      {"bytes", -5}}));
    cloud().setState(id, "active");
    EXPECT_EQ(json(user.post("/api/files/" + id + "/reconcile"))["file"]["state"], "active");
    EXPECT_EQ(user.get("/api/files/" + id + "/download").body, "abc");
}

TEST_F(LocalCloudService, RemovedFilesAreDeletingThenGone) {
    ApiUser user(cloud(), uniqueEmail("remove"));
    auto id = json(user.upload("r", "r", randomUuidLower()))["file"]["id"].get<std::string>();
    auto reply = user.post("/app/files/" + id + "/remove");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json(reply)["file"]["state"], "deleting");
    EXPECT_EQ(
        raw(request("POST", "/app/files/" + id + "/remove",
                    {"Origin: https://evil.example", "Cookie: " + user.session().cookieHeader()},
                    "{}"))
            .status,
        403);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cloud().files(user.email()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(cloud().files(user.email()).empty());
    EXPECT_EQ(user.post("/api/files/" + id + "/reconcile").status, 404);
}

TEST_F(LocalCloudService, BadInputGetsAClearErrorAndTheServerCarriesOn) {
    ApiUser user(cloud(), uniqueEmail("bad"));
    EXPECT_EQ(raw(request("GET", "/no/such/page")).status, 404);
    EXPECT_NE(raw(request("GET", "/no/such/page")).body.find("error"), std::string::npos);
    EXPECT_EQ(user.post("/api/files/not-a-uuid/reconcile").status, 404);
    EXPECT_EQ(user.get("/api/files?after=%00%FF").status, 400);
    EXPECT_EQ(raw(request("POST", "/sign-in", {}, "%%%&&&==")).status, 401);
    EXPECT_EQ(user.send("POST", "/api/files/upload?path=huge", std::nullopt, randomUuidLower(),
                        {"Content-Length: 100000000"})
                  .status,
              413);
    // Garbage, a request line only, and plain HTTP on the TLS port.
    for (std::string bytes : {std::string("\x16\x03\x01garbage", 11), std::string("GET\r\n\r\n"),
                              std::string("NOT HTTP AT ALL\r\n\r\n")}) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(cloud().httpsPort()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_GT(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 0);
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char sink[256];
        (void)::recv(fd, sink, sizeof sink, 0);
        ::close(fd);
    }
    EXPECT_EQ(user.get("/api/account").status, 200) << "still serving";
}

TEST(LocalCloudPending, UploadsStayPendingForTheConfiguredTimeThenReconcileActivates) {
    LocalCloudProcess cloud({"--pending", "0.5"});
    ApiUser user(cloud, uniqueEmail("pending"));
    auto file = json(user.upload("p", "p", randomUuidLower()))["file"];
    EXPECT_EQ(file["state"], "pending");
    auto id = file["id"].get<std::string>();
    EXPECT_EQ(user.get("/api/files/" + id + "/download").status, 409);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string state = "pending";
    while (state == "pending" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state = json(user.post("/api/files/" + id + "/reconcile"))["file"]["state"];
    }
    EXPECT_EQ(state, "active");
    EXPECT_EQ(user.get("/api/files/" + id + "/download").body, "p");
}

TEST(LocalCloudRestart, FilesSessionsAndIdempotencyKeysSurviveARestart) {
    LocalCloudProcess cloud;
    ApiUser user(cloud, uniqueEmail("restart"));
    auto key = randomUuidLower();
    auto file = json(user.upload("kept.txt", "kept", key))["file"];
    auto ca = [&] {
        std::ifstream in(cloud.caFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto caBefore = ca();

    cloud.restart();
    EXPECT_EQ(ca(), caBefore) << "the CA is made once";
    EXPECT_EQ(json(user.get("/api/account"))["user"]["id"], user.session().account);
    EXPECT_EQ(json(user.get("/api/files"))["files"][0], file);
    EXPECT_EQ(user.get("/api/files/" + file["id"].get<std::string>() + "/download").body, "kept");
    auto replay = user.upload("kept.txt", "kept", key);
    EXPECT_EQ(replay.status, 200);
    EXPECT_EQ(json(replay)["file"], file);
}

TEST(LocalCloudRestart, AKilledServerNeverLeavesARecordWithoutItsContent) {
    LocalCloudProcess cloud;
    ApiUser user(cloud, uniqueEmail("crash"));
    std::atomic<bool> stop = false;
    std::thread uploader([&] {
        for (int i = 0; !stop && i < 500; ++i)
            user.upload("u" + std::to_string(i),
                        std::string(200'000, char('a' + i % 26)) + std::to_string(i),
                        randomUuidLower());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cloud.crash();
    stop = true;
    uploader.join();
    cloud.start();
    auto files = cloud.files(user.email());
    EXPECT_FALSE(files.empty());
    for (const auto& f : files) {
        auto reply = user.get("/api/files/" + f["id"].get<std::string>() + "/download");
        EXPECT_EQ(reply.status, 200) << f.dump();
        EXPECT_EQ(sha256(reply.body), f["sha256"]) << f.dump();
    }
}

TEST(LocalCloudRateLimit, TooManyRequestsAnswer429) {
    LocalCloudProcess cloud({"--rate-limit", "3"});
    ApiUser user(cloud, uniqueEmail("rate"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(user.get("/api/account").status, 200);
    auto limited = user.get("/api/account");
    EXPECT_EQ(limited.status, 429);
    EXPECT_FALSE(limited.header("retry-after").empty());
}

// A second instance on a port the first one listens on must not start: with a shared port the
// kernel would split the connections between the two.
TEST(LocalCloudPorts, AnOccupiedPortFailsAtStartWithAClearMessage) {
    LocalCloudProcess first;
    const struct {
        const char* option;
        int port;
    } cases[] = {{"--listen", first.httpsPort()}, {"--control-port", first.controlPort()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string port = std::to_string(c.port);
        try {
            LocalCloudProcess second(
                {c.option, std::string(c.option) == "--listen" ? "127.0.0.1:" + port : port});
            ADD_FAILURE() << "a second instance started on port " << port;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what())
                          .find("cannot listen on 127.0.0.1:" + port +
                                ": the port is in use by another program"),
                      std::string::npos)
                << error.what();
        }
    }
    // The first instance still answers.
    EXPECT_NO_THROW(first.createSession());
}

}  // namespace
}  // namespace pelloran::testing
