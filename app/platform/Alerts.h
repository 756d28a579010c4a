#pragma once

#include <string>

namespace pelloran {

// Modal questions to the user.
class Alerts {
public:
    virtual ~Alerts() = default;

    // Shows a modal alert with `message` as its main text, `informative` below it and two
    // buttons, `confirmButton` first and `cancelButton` second, and blocks until it is answered.
    // True only when the first button was chosen (closing the alert otherwise counts as no).
    virtual bool confirm(const std::string& message, const std::string& informative,
                         const std::string& confirmButton, const std::string& cancelButton) = 0;
};

}  // namespace pelloran
