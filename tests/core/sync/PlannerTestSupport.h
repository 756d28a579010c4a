#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/DriverError.h"
#include "core/sync/Planner.h"

namespace pelloran {

// Opens the planner's private conflict-copy naming to the tests.
class PlannerTestAccess {
public:
    static std::string copyPath(std::string_view path, std::string_view source,
                                std::string_view digest) {
        return Planner::copyPath(path, source, digest);
    }
};

namespace planner_test {

// A digest of 64 copies of one hexadecimal digit.
inline std::string digest(char c) {
    return std::string(64, c);
}

// A UUID text numbered n.
inline std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

inline RemoteFile cloud(std::string path, std::string sha, int id, std::string state = "active",
                        std::int64_t bytes = 10) {
    return RemoteFile(uuid(id), std::move(path), std::move(sha), std::move(state), bytes);
}

inline Manifest emptyManifest() {
    return Manifest("account-1", "2049:77");
}

// The DriverError kind a call throws, none when it returns; any other exception passes through
// and fails the test.
inline std::optional<DriverError::Kind> thrownKind(const std::function<void()>& call) {
    try {
        call();
    } catch (const DriverError& e) {
        return e.kind();
    }
    return std::nullopt;
}

}  // namespace planner_test
}  // namespace pelloran
