#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

#include "core/records/DriverError.h"

namespace pelloran::testing {

namespace fs = std::filesystem;

// Content whose bytes vary, so that a digest check means something.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

inline int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The DriverError case `f` throws, as its name; "none" when it returns normally.
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DriverError& e) {
        return kindName(e.kind());
    }
    return "none";
}

// Runs `f` as an unprivileged user (root ignores the permission bits that these cases are
// about) and returns its errorOf() text, or "fd-leak" when it left a descriptor open.
// "skip" when the process cannot drop its privileges.
inline std::string errorAsNobody(const fs::path& tree, const std::function<void()>& f) {
    auto measured = [&] {
        const int before = openDescriptors();
        std::string result = errorOf(f);
        return openDescriptors() == before ? result : std::string("fd-leak");
    };
    if (::geteuid() != 0) return measured();
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        ::lchown(entry.path().c_str(), 65534, 65534);
    ::lchown(tree.c_str(), 65534, 65534);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "skip";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result = "skip";
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
            result = measured();
        [[maybe_unused]] auto n = ::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[64];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result.empty() ? "child-crashed" : result;
}

// Every test starts in an empty folder and must leave the count of open descriptors as it
// found it, whichever way its operations ended. A watchdog ends a test that hangs (a read
// that blocked on a named pipe, say) instead of letting it block the run.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        descriptors_ = openDescriptors();
        ::alarm(60);
    }
    void TearDown() override {
        ::alarm(0);
        EXPECT_EQ(openDescriptors(), descriptors_) << "a descriptor was left open";
    }

    TempFolder folder_;

private:
    int descriptors_ = 0;
};

}  // namespace pelloran::testing
