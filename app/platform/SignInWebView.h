#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/service/ServiceCookie.h"

namespace pelloran {

// The embedded sign-in browser as the model sees it: a web view over one persistent website data
// store whose cookie store holds the service's session cookies. The model owns it for its whole
// life and never replaces it. All calls and callbacks happen on the main thread.
class SignInWebView {
public:
    virtual ~SignInWebView() = default;

    // Every cookie of the store right now, in the store's order, with domain, path, flags and
    // expiry, so the service client can pick the service's own.
    virtual std::vector<ServiceCookie> cookies() const = 0;

    // `handler` is called after any cookie of the store was added, changed or removed (one call
    // may stand for several changes). Set once by the model; a later call replaces it.
    virtual void setCookiesChangedHandler(std::function<void()> handler) = 0;

    // Removes all website data of all types (cookies included), whatever its age, and calls
    // `done` once it is gone. `done` may be called before this returns.
    virtual void removeAllWebsiteData(std::function<void()> done) = 0;

    // Loads `url` (an absolute https URL) with the default cache policy and a 60-second timeout.
    virtual void load(const std::string& url) = 0;
};

}  // namespace pelloran
