#pragma once

#include <string>

#include "app/platform/Notifier.h"

namespace pelloran {

// Notifications through the desktop's freedesktop.org notification service
// (org.freedesktop.Notifications on the session bus, method Notify). The call is asynchronous:
// notify() returns at once and the answer is handled later on the event loop, so a notification
// never holds the application up. A desktop without a session bus, without the service, or with
// a service that does not answer within a few seconds shows nothing; each such case leaves a
// warning in the application's log with the bus's reason.
class DesktopNotifier : public Notifier {
public:
    explicit DesktopNotifier(std::string applicationName)
        : applicationName_(std::move(applicationName)) {}
    void notify(const std::string& title, const std::string& body) override;

private:
    std::string applicationName_;
};

}  // namespace pelloran
