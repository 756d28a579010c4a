// Every fault rule of the local cloud's control interface, seen from a client over HTTPS.
#include <gtest/gtest.h>

#include <chrono>

#include "core/records/Sha256.h"
#include "core/records/Uuid.h"
#include "tests/localcloud/LocalCloudTestSupport.h"

namespace pelloran::testing {
namespace {

class LocalCloudFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cloud_ = new LocalCloudProcess(); }
    static void TearDownTestSuite() {
        delete cloud_;
        cloud_ = nullptr;
    }
    void SetUp() override {
        cloud_->clearFaults();
        user_ = std::make_unique<ApiUser>(*cloud_, uniqueEmail("faults"));
        content_ = std::string(1000, 'c') + "tail";
        auto reply = user_->upload("file.bin", content_, randomUuidLower());
        ASSERT_EQ(reply.status, 201);
        downloadPath_ = "/api/files/" + json(reply)["file"]["id"].get<std::string>() + "/download";
    }
    void TearDown() override { cloud_->clearFaults(); }

    static LocalCloudProcess* cloud_;
    std::unique_ptr<ApiUser> user_;
    std::string content_;
    std::string downloadPath_;
};
LocalCloudProcess* LocalCloudFaults::cloud_ = nullptr;

TEST_F(LocalCloudFaults, StatusAnswersTheGivenStatusForTheGivenNumberOfTimes) {
    cloud_->addFault({{"method", "GET"},
                      {"path", "/api/files"},
                      {"action", "status"},
                      {"status", 503},
                      {"times", 2}});
    EXPECT_EQ(user_->get("/api/account").status, 200) << "other paths are untouched";
    EXPECT_EQ(user_->post("/api/files").status, 404) << "other methods are untouched";
    EXPECT_EQ(user_->get("/api/files").status, 503);
    EXPECT_EQ(user_->get("/api/files").status, 503);
    EXPECT_EQ(user_->get("/api/files").status, 200);
}

TEST_F(LocalCloudFaults, DelayWaitsBeforeServing) {
    cloud_->addFault({{"path", "/api/account"}, {"action", "delay"}, {"delayMs", 300}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(user_->get("/api/account").status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(LocalCloudFaults, CloseBeforeProcessingStoresNothing) {
    cloud_->addFault(
        {{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "close-before"}});
    auto reply = user_->upload("lost", "x", randomUuidLower());
    EXPECT_NE(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(cloud_->files(user_->email()).size(), 1u);
}

TEST_F(LocalCloudFaults, CloseAfterProcessingKeepsTheUploadForTheSameKey) {
    cloud_->addFault(
        {{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "close-after"}});
    auto key = randomUuidLower();
    auto reply = user_->upload("kept", "x", key);
    EXPECT_NE(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(cloud_->files(user_->email()).size(), 2u);
    auto retry = user_->upload("kept", "x", key);
    EXPECT_EQ(retry.status, 200);
    EXPECT_EQ(json(retry)["file"]["path"], "kept");
}

TEST_F(LocalCloudFaults, TruncateAnswersAShorterConsistentBody) {
    cloud_->addFault({{"path", "/api/files/*/download"}, {"action", "truncate"}, {"bytes", 10}});
    auto reply = user_->get(downloadPath_);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, content_.substr(0, 10));
    EXPECT_EQ(reply.header("content-length"), "10");
}

TEST_F(LocalCloudFaults, CorruptChangesOneByteOfTheBody) {
    cloud_->addFault({{"path", "/api/files/*/download"}, {"action", "corrupt"}});
    auto reply = user_->get(downloadPath_);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), content_.size());
    EXPECT_NE(sha256(reply.body), sha256(content_));
    EXPECT_EQ(user_->get(downloadPath_).body, content_) << "once only";
}

TEST_F(LocalCloudFaults, LongLengthDeclaresMoreThanItSendsAndCloses) {
    cloud_->addFault({{"path", "/api/files/*/download"}, {"action", "long-length"}, {"bytes", 5}});
    auto reply = user_->get(downloadPath_);
    EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(reply.header("content-length"), std::to_string(content_.size() + 5));
    EXPECT_EQ(reply.body, content_);
}

TEST_F(LocalCloudFaults, ChunkedSendsNoLengthAndAppendsSpaces) {
    cloud_->addFault({{"path", "/api/files/*/download"}, {"action", "chunked"}, {"bytes", 3}});
    auto reply = user_->get(downloadPath_);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-length"), "");
    EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
    EXPECT_EQ(reply.body, content_ + "   ");
}

TEST_F(LocalCloudFaults, RedirectPointsAtAnotherHost) {
    cloud_->addFault({{"path", "/api/files"},
                      {"action", "redirect"},
                      {"location", "https://elsewhere.localhost"}});
    auto reply = user_->get("/api/files?after=x");
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("location"), "https://elsewhere.localhost/api/files?after=x");
}

TEST_F(LocalCloudFaults, PendingLeavesTheUploadPendingUntilItsStateIsChanged) {
    cloud_->addFault({{"path", "/api/files/upload"}, {"action", "pending"}});
    auto file = json(user_->upload("waiting", "w", randomUuidLower()))["file"];
    EXPECT_EQ(file["state"], "pending");
    auto id = file["id"].get<std::string>();
    EXPECT_EQ(json(user_->post("/api/files/" + id + "/reconcile"))["file"]["state"], "pending");
    cloud_->setState(id, "active");
    EXPECT_EQ(json(user_->post("/api/files/" + id + "/reconcile"))["file"]["state"], "active");
}

TEST_F(LocalCloudFaults, BadRulesAreRefused) {
    for (auto rule : {nlohmann::json{{"path", "/x"}, {"action", "explode"}},
                      nlohmann::json{{"action", "status"}},
                      nlohmann::json{{"path", "/x"}, {"action", "status"}, {"status", 42}}})
        EXPECT_THROW(cloud_->addFault(rule), std::runtime_error) << rule.dump();
}

}  // namespace
}  // namespace pelloran::testing
