#pragma once

#include <string>

#include "app/platform/Notifier.h"

namespace pelloran {

// Notifications through the desktop's freedesktop.org notification service
// (org.freedesktop.Notifications on the session bus). The call is asynchronous: the answer, and
// a desktop without the service or without a session bus, are not waited for, so a notification
// never holds the application up; such a desktop simply shows nothing.
class DesktopNotifier : public Notifier {
public:
    explicit DesktopNotifier(std::string applicationName)
        : applicationName_(std::move(applicationName)) {}
    void notify(const std::string& title, const std::string& body) override;

private:
    std::string applicationName_;
};

}  // namespace pelloran
