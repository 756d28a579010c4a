#pragma once

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace pelloran {

// An open file descriptor (or -1), closed when it goes. close() closes it earlier, so that the
// caller can report a failing close instead of losing it. Used by the files the application and
// the command-line client keep in their state directory (manifests, the activity log).
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Throws the failure of the system call that just set errno, on `path`: a std::system_error
// whose text is "<what> <path>" followed by the system's own words.
[[noreturn]] inline void failWithErrno(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

}  // namespace pelloran
