#include "localcloud/Control.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "localcloud/Service.h"

namespace pelloran::localcloud {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

void answer(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::string decodeBase64(const std::string& text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ') clean += c;
    if (clean.size() % 4 != 0) throw std::invalid_argument("contentBase64 is not base64");
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) throw std::invalid_argument("contentBase64 is not base64");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    if (!clean.empty() && clean.back() == '=') ++padding;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

json fullRecord(const FileRecord& f) {
    auto j = f.toJson();
    j["content"] = f.content;
    j["createdMs"] = f.createdMs;
    return j;
}

User requireUser(Store& store, const json& body) {
    auto email = body.at("email").get<std::string>();
    auto user = store.userByEmail(email);
    if (!user) throw ServiceError(404, "no user " + email);
    return *user;
}

// Control handlers take a JSON body (may be empty) and report their refusals as JSON.
using JsonHandler = std::function<void(const Request&, Response&, const json&)>;

httplib::Server::Handler handle(JsonHandler handler) {
    return [handler](const Request& req, Response& res) {
        try {
            json body = req.body.empty() ? json::object() : json::parse(req.body);
            handler(req, res, body);
        } catch (const ServiceError& e) {
            answer(res, e.status, {{"error", e.what()}});
        } catch (const std::invalid_argument& e) {  // json::parse_error is one, too
            answer(res, 400, {{"error", e.what()}});
        } catch (const json::exception& e) {
            answer(res, 400, {{"error", e.what()}});
        }
    };
}

}  // namespace

void installControl(httplib::Server& server, Store& store, Faults& faults) {
    // Seeds may be larger than the service's own limit, to test the client's.
    server.set_payload_max_length(256u << 20);

    server.Get("/control/health", handle([](const Request&, Response& res, const json&) {
                   answer(res, 200, {{"ok", true}});
               }));

    server.Get("/control/faults", handle([&faults](const Request&, Response& res, const json&) {
                   json list = json::array();
                   for (const auto& rule : faults.rules()) list.push_back(toJson(rule));
                   answer(res, 200, {{"faults", list}});
               }));
    server.Post("/control/faults",
                handle([&faults](const Request&, Response& res, const json& body) {
                    answer(res, 201, {{"id", faults.add(faultRuleFromJson(body))}});
                }));
    server.Delete("/control/faults", handle([&faults](const Request&, Response& res, const json&) {
                      faults.clear();
                      answer(res, 200, json::object());
                  }));

    server.Post(
        "/control/users", handle([&store](const Request&, Response& res, const json& body) {
            auto user =
                store.putUser(body.at("email").get<std::string>(),
                              body.at("password").get<std::string>(), body.value("verified", true));
            answer(res, 200,
                   {{"id", user.id}, {"email", user.email}, {"emailVerified", user.verified}});
        }));

    server.Post("/control/sessions",
                handle([&store](const Request&, Response& res, const json& body) {
                    auto user = requireUser(store, body);
                    answer(res, 201,
                           {{"name", sessionCookieName},
                            {"value", store.createSession(user.id)},
                            {"account", user.id}});
                }));

    server.Get("/control/files", handle([&store](const Request& req, Response& res, const json&) {
                   auto user = requireUser(store, {{"email", req.get_param_value("email")}});
                   json files = json::array();
                   for (const auto& f : store.allFiles(user.id)) files.push_back(fullRecord(f));
                   answer(res, 200, {{"files", files}});
               }));
    server.Post("/control/files", handle([&store](const Request&, Response& res, const json& body) {
                    SeedRequest seed;
                    seed.userId = requireUser(store, body).id;
                    seed.path = body.at("path").get<std::string>();
                    if (body.contains("contentBase64"))
                        seed.content = decodeBase64(body.at("contentBase64").get<std::string>());
                    else
                        seed.content = body.value("content", std::string());
                    if (body.contains("id")) seed.id = body.at("id").get<std::string>();
                    if (body.contains("sha256")) seed.sha256 = body.at("sha256").get<std::string>();
                    if (body.contains("state")) seed.state = body.at("state").get<std::string>();
                    if (body.contains("bytes")) seed.bytes = body.at("bytes").get<std::int64_t>();
                    answer(res, 201, {{"file", fullRecord(store.seed(seed))}});
                }));
    server.Post(R"(/control/files/([^/]+)/state)",
                handle([&store](const Request& req, Response& res, const json& body) {
                    auto file = store.setState(req.matches[1], body.at("state").get<std::string>());
                    answer(res, 200, {{"file", fullRecord(file)}});
                }));

    server.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        answer(res, 500, {{"error", what}});
    });
}

}  // namespace pelloran::localcloud
