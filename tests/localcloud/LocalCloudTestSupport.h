#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/localcloud/HttpsClient.h"
#include "tests/localcloud/LocalCloudProcess.h"

namespace pelloran::testing {

// A signed-in API client of one test user: sends the headers the real client sends.
class ApiUser {
public:
    ApiUser(const LocalCloudProcess& cloud, std::string email) : cloud_(cloud), email_(email) {
        cloud.addUser(email, "secret-password");
        session_ = cloud.createSession(email);
    }
    const std::string& email() const { return email_; }
    const LocalCloudProcess::Session& session() const { return session_; }

    HttpReply get(const std::string& path, std::vector<std::string> extra = {}) const {
        return send("GET", path, std::nullopt, {}, std::move(extra));
    }
    HttpReply post(const std::string& path, const std::string& body = "{}",
                   std::vector<std::string> extra = {}) const {
        return send("POST", path, body, {}, std::move(extra));
    }
    HttpReply upload(const std::string& encodedPath, const std::string& body,
                     const std::string& key) const {
        return send("POST", "/api/files/upload?path=" + encodedPath, body, key, {});
    }
    HttpReply send(const std::string& method, const std::string& path,
                   std::optional<std::string> body, const std::string& key,
                   std::vector<std::string> extra) const {
        HttpRequest r;
        r.method = method;
        r.path = path;
        r.headers = {"Origin: https://pelloran.localhost", "Accept: application/json",
                     "x-pelloran-account: " + session_.account,
                     "Cookie: " + session_.cookieHeader()};
        if (!key.empty()) {
            r.headers.push_back("idempotency-key: " + key);
            r.headers.push_back("Content-Type: application/octet-stream");
        } else if (method == "POST") {
            r.headers.push_back("Content-Type: application/json");
        }
        r.headers.insert(r.headers.end(), extra.begin(), extra.end());
        if (body) {
            r.body = *body;
            r.hasBody = true;
        }
        return https(cloud_.httpsPort(), cloud_.caFile().string(), r);
    }

private:
    const LocalCloudProcess& cloud_;
    std::string email_;
    LocalCloudProcess::Session session_;
};

inline nlohmann::json json(const HttpReply& reply) {
    return nlohmann::json::parse(reply.body);
}

// A fresh e-mail address per call, so tests sharing one server never see each other's files.
inline std::string uniqueEmail(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(++counter) + "@example.test";
}

}  // namespace pelloran::testing
