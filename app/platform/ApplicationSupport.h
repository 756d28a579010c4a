#pragma once

#include <filesystem>

namespace pelloran {

// Where the application keeps per-user data (on Linux $XDG_DATA_HOME, without the application
// identifier: the model appends that itself).
class ApplicationSupport {
public:
    virtual ~ApplicationSupport() = default;

    // The per-user application-support directory, created when missing. Throws
    // std::system_error (or another std::exception) when it is unavailable or not creatable.
    virtual std::filesystem::path directory() = 0;
};

}  // namespace pelloran
