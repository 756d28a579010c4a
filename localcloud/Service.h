#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "localcloud/Faults.h"
#include "localcloud/Options.h"
#include "localcloud/Store.h"

namespace pelloran::localcloud {

inline constexpr const char* sessionCookieName = "pelloran_session";

// The HTTPS side of the service: the sign-in page, the "Cloud drive" page and the API that the
// client uses. Every route first consults the fault rules, then the rate limit, then the
// session; API routes also demand the service origin in "Origin" and, when the client sends
// "x-pelloran-account", that it names the session's user.
class Service {
public:
    Service(const Options& options, Store& store, Faults& faults);

    // Registers the routes and handlers on `server`. `port` is the port it listens on (the web
    // pages also accept the origin with that port, for a browser pointed at it by hand).
    void install(httplib::Server& server, int port);

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using UserHandler =
        std::function<void(const httplib::Request&, httplib::Response&, const User&)>;

    Handler guarded(Handler handler);
    Handler api(UserHandler handler);
    Handler page(UserHandler handler);

    std::optional<std::string> sessionToken(const httplib::Request& req) const;
    std::optional<User> sessionUser(const httplib::Request& req);
    bool pageOriginAllowed(const httplib::Request& req) const;
    bool rateLimited(const httplib::Request& req);

    void signIn(const httplib::Request& req, httplib::Response& res);
    void upload(const httplib::Request& req, httplib::Response& res, const User& user);

    const Options& options_;
    Store& store_;
    Faults& faults_;
    int port_ = 0;
    std::mutex rateMutex_;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> requests_;
};

}  // namespace pelloran::localcloud
