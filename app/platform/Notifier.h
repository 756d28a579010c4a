#pragma once

#include <string>

namespace pelloran {

// The desktop's notification service: short messages that reach the user while the window is
// closed or in the background.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Shows one notification with a title and a body (plain text). A desktop without a
    // notification service shows nothing; that is not an error. Never blocks.
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace pelloran
