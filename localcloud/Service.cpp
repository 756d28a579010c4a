#include "localcloud/Service.h"

#include <sys/socket.h>

#include <iostream>
#include <thread>

#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

#include "core/records/Limits.h"
#include "core/records/Uuid.h"
#include "localcloud/Pages.h"

namespace pelloran::localcloud {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Set by the fault rule "pending" for the upload handled on this thread. A request is handled
// from routing to answer on one thread, so the flag cannot leak into another request.
thread_local bool t_leavePending = false;

void answerJson(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void answerError(Response& res, int status, const std::string& message) {
    answerJson(res, status, {{"error", message}});
}

// Ends the connection under the request without an answer. httplib then fails to write its
// response and drops the connection, so the client sees the connection close.
void closeConnection(const Request& req) {
    if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

// The faults that act on an answer that has been prepared.
void applyAfter(const FaultRule& rule, const Request& req, Response& res) {
    switch (rule.action) {
        case FaultAction::closeAfter:
            closeConnection(req);
            break;
        case FaultAction::truncate: {
            auto keep =
                rule.bytes >= 0 ? static_cast<std::size_t>(rule.bytes) : res.body.size() / 2;
            if (keep < res.body.size()) res.body.resize(keep);
            res.set_header("Content-Length", std::to_string(res.body.size()));
            break;
        }
        case FaultAction::corrupt:
            if (!res.body.empty()) res.body[res.body.size() / 2] ^= 0x20;
            break;
        case FaultAction::longLength: {
            auto body = std::make_shared<std::string>(std::move(res.body));
            res.body.clear();
            auto extra = rule.bytes >= 0 ? static_cast<std::size_t>(rule.bytes) : 16;
            auto type = res.get_header_value("Content-Type");
            res.headers.erase("Content-Type");
            // Declares more than it sends: after the real bytes the provider reports failure,
            // which makes httplib close the connection.
            res.set_content_provider(
                body->size() + extra, type,
                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset >= body->size()) return false;
                    sink.write(body->data() + offset, std::min(length, body->size() - offset));
                    return true;
                });
            break;
        }
        case FaultAction::chunked: {
            // No declared length: the client learns the size only as the bytes arrive. Spaces
            // keep a JSON answer valid while making it as large as a test needs.
            auto body = std::make_shared<std::string>(std::move(res.body));
            if (rule.bytes > 0) body->append(static_cast<std::size_t>(rule.bytes), ' ');
            res.body.clear();
            auto type = res.get_header_value("Content-Type");
            res.headers.erase("Content-Type");
            res.headers.erase("Content-Length");
            res.set_chunked_content_provider(
                type,
                [body, offset = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                    if (offset < body->size()) {
                        const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
                        sink.write(body->data() + offset, n);
                        offset += n;
                    } else {
                        sink.done();
                    }
                    return true;
                });
            break;
        }
        default:
            break;
    }
}

}  // namespace

Service::Service(const Options& options, Store& store, Faults& faults)
    : options_(options), store_(store), faults_(faults) {}

Service::Handler Service::guarded(Handler handler) {
    return [this, handler](const Request& req, Response& res) {
        t_leavePending = false;
        auto fault = faults_.take(req.method, req.path);
        if (fault) {
            switch (fault->action) {
                case FaultAction::status:
                    return answerError(res, fault->status, "Injected fault.");
                case FaultAction::redirect:
                    res.status = fault->status;
                    res.set_header("Location", fault->location + req.target);
                    return;
                case FaultAction::closeBefore:
                    return closeConnection(req);
                case FaultAction::delay:
                    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
                    break;
                case FaultAction::pending:
                    t_leavePending = true;
                    break;
                default:
                    break;
            }
        }
        try {
            handler(req, res);
        } catch (const ServiceError& e) {
            answerError(res, e.status, e.what());
        }
        if (fault) applyAfter(*fault, req, res);
    };
}

Service::Handler Service::api(UserHandler handler) {
    return guarded([this, handler](const Request& req, Response& res) {
        if (rateLimited(req)) {
            res.set_header("Retry-After", "60");
            return answerError(res, 429, "Too many requests; try again in a minute.");
        }
        auto user = sessionUser(req);
        if (!user) return answerError(res, 401, "Sign in first.");
        if (req.get_header_value("Origin") != options_.origin)
            return answerError(res, 403, "The request does not come from the service's origin.");
        if (req.has_header("x-pelloran-account") &&
            req.get_header_value("x-pelloran-account") != user->id)
            return answerError(res, 403, "The request names another account.");
        handler(req, res, *user);
    });
}

Service::Handler Service::page(UserHandler handler) {
    return guarded([this, handler](const Request& req, Response& res) {
        auto user = sessionUser(req);
        if (!user) {
            if (req.method == "GET") {
                res.status = 303;
                res.set_header("Location", "/sign-in");
                return;
            }
            return answerError(res, 401, "Sign in first.");
        }
        if (req.method != "GET" && !pageOriginAllowed(req))
            return answerError(res, 403, "The request does not come from the service's origin.");
        handler(req, res, *user);
    });
}

std::optional<std::string> Service::sessionToken(const Request& req) const {
    // Every Cookie header, split at ";"; the first well-formed session cookie counts.
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        auto header = req.get_header_value("Cookie", i);
        std::size_t pos = 0;
        while (pos <= header.size()) {
            auto end = header.find(';', pos);
            if (end == std::string::npos) end = header.size();
            auto pair = header.substr(pos, end - pos);
            pos = end + 1;
            auto first = pair.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            pair = pair.substr(first);
            auto eq = pair.find('=');
            if (eq == std::string::npos || pair.substr(0, eq) != sessionCookieName) continue;
            auto value = pair.substr(eq + 1);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            if (value.size() == 64 &&
                value.find_first_not_of("0123456789abcdef") == std::string::npos)
                return value;
        }
    }
    return std::nullopt;
}

std::optional<User> Service::sessionUser(const Request& req) {
    auto token = sessionToken(req);
    if (!token) return std::nullopt;
    return store_.sessionUser(*token);
}

bool Service::pageOriginAllowed(const Request& req) const {
    auto origin = req.get_header_value("Origin");
    return origin == options_.origin || origin == options_.origin + ":" + std::to_string(port_);
}

bool Service::rateLimited(const Request& req) {
    if (options_.rateLimit <= 0) return false;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(rateMutex_);
    auto& times = requests_[req.remote_addr];
    while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) times.pop_front();
    if (static_cast<int>(times.size()) >= options_.rateLimit) return true;
    times.push_back(now);
    return false;
}

void Service::signIn(const Request& req, Response& res) {
    auto origin = req.get_header_value("Origin");
    if (req.has_header("Origin") && !pageOriginAllowed(req) && origin != "null")
        return answerError(res, 403, "The request does not come from the service's origin.");
    httplib::Params params;
    httplib::detail::parse_query_text(req.body, params);
    auto get = [&](const char* name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    auto email = get("email");
    auto user = store_.checkPassword(email, get("password"));
    if (!user) {
        res.status = 401;
        std::string hint;
        if (options_.demoUser)
            hint = std::string("Demo account: ") + demoEmail + ", password " + demoPassword;
        res.set_content(signInPage("The e-mail address or the password is wrong.", hint, email),
                        "text/html; charset=utf-8");
        return;
    }
    auto token = store_.createSession(user->id);
    // Host-only (no Domain), never sent over plain HTTP and never readable by scripts. It lasts
    // as long as the session (Max-Age), so a browser profile that keeps cookies stays signed in
    // across restarts; sign-out ends both.
    res.set_header("Set-Cookie", std::string(sessionCookieName) + "=" + token +
                                     "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=" +
                                     std::to_string(Store::sessionLifetimeSeconds));
    res.status = 303;
    res.set_header("Location", "/app#cloud-files");
}

void Service::upload(const Request& req, Response& res, const User& user) {
    auto key = req.get_header_value("idempotency-key");
    if (!isUuidText(key))
        return answerError(res, 400, "The idempotency-key is missing or not a UUID.");
    if (!req.has_param("path")) return answerError(res, 400, "The query item \"path\" is missing.");
    UploadRequest request{user.id, key, req.get_param_value("path"), req.body, std::nullopt};
    if (!t_leavePending) request.pendingMs = options_.pendingMs;
    auto result = store_.upload(request);
    answerJson(res, result.replayed ? 200 : 201, {{"file", result.file.toJson()}});
}

void Service::install(httplib::Server& server, int port) {
    port_ = port;
    server.set_payload_max_length(static_cast<std::size_t>(Limits::fileBytes));

    server.Get("/", guarded([](const Request&, Response& res) {
                   res.status = 303;
                   res.set_header("Location", "/app#cloud-files");
               }));
    // A browser that is still signed in (its profile kept the session cookie) is shown its
    // cloud drive instead of the form, as after a sign-in.
    server.Get("/sign-in", guarded([this](const Request& req, Response& res) {
                   if (sessionUser(req)) {
                       res.status = 303;
                       res.set_header("Location", "/app#cloud-files");
                       return;
                   }
                   std::string hint;
                   if (options_.demoUser)
                       hint =
                           std::string("Demo account: ") + demoEmail + ", password " + demoPassword;
                   res.set_content(signInPage("", hint, ""), "text/html; charset=utf-8");
               }));
    server.Post("/sign-in",
                guarded([this](const Request& req, Response& res) { signIn(req, res); }));

    server.Get("/app", page([this](const Request&, Response& res, const User& user) {
                   res.set_header("Cache-Control", "no-store");
                   res.set_content(cloudDrivePage(user, store_.allFiles(user.id)),
                                   "text/html; charset=utf-8");
               }));
    server.Post("/app/upload", page([this](const Request& req, Response& res, const User& user) {
                    upload(req, res, user);
                }));
    server.Post(R"(/app/files/([^/]+)/remove)",
                page([this](const Request& req, Response& res, const User& user) {
                    auto file =
                        store_.markDeleting(user.id, req.matches[1], options_.deleteAfterMs);
                    answerJson(res, 200, {{"file", file.toJson()}});
                }));
    // The page's sign-out and the API's end the session the same way.
    auto signOut = [this](const Request& req, Response& res, const User&) {
        store_.endSession(*sessionToken(req));
        res.set_header("Set-Cookie", std::string(sessionCookieName) +
                                         "=; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=0");
        answerJson(res, 200, json::object());
    };
    server.Post("/app/sign-out", page(signOut));

    server.Get(
        "/api/account", api([](const Request&, Response& res, const User& user) {
            answerJson(
                res, 200,
                {{"user",
                  {{"id", user.id}, {"email", user.email}, {"emailVerified", user.verified}}}});
        }));
    server.Get("/api/files", api([this](const Request& req, Response& res, const User& user) {
                   std::optional<std::string> after;
                   if (req.has_param("after")) after = req.get_param_value("after");
                   auto page = store_.list(user.id, after, options_.pageSize);
                   json files = json::array();
                   for (const auto& f : page.files) files.push_back(f.toJson());
                   answerJson(res, 200,
                              {{"files", files}, {"next", page.next ? json(*page.next) : json()}});
               }));
    server.Post("/api/files/upload", api([this](const Request& req, Response& res,
                                                const User& user) { upload(req, res, user); }));
    server.Post(
        R"(/api/files/([^/]+)/reconcile)",
        api([this](const Request& req, Response& res, const User& user) {
            answerJson(res, 200, {{"file", store_.reconcile(user.id, req.matches[1]).toJson()}});
        }));
    server.Get(R"(/api/files/([^/]+)/download)",
               api([this](const Request& req, Response& res, const User& user) {
                   auto [file, bytes] = store_.download(user.id, req.matches[1]);
                   res.status = 200;
                   res.set_content(std::move(bytes), "application/octet-stream");
               }));
    server.Post("/api/auth/sign-out", api(signOut));

    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
            if (!res.body.empty() || res.content_provider_)
                return httplib::Server::HandlerResponse::Unhandled;
            if (res.status == 404)
                answerError(res, 404, "There is nothing at this address.");
            else if (res.status == 413)
                answerError(res, 413, "The request body is too large.");
            else if (res.status == 400)
                answerError(res, 400, "The request is malformed.");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const Request& req, Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(ep);
        } catch (const ServiceError& e) {
            return answerError(res, e.status, e.what());
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "error: " << req.method << " " << req.path << ": " << what << std::endl;
        answerError(res, 500, "The service failed: " + what);
    });
}

}  // namespace pelloran::localcloud
