#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace pelloran::folder {

// Calls work(i) once for every i in [0, count), spread over up to `threads` threads (the
// calling one included), and returns when every call has returned. Calls take the next index as
// they finish, so slow items do not hold the others back. After a call has thrown, no further
// call starts (the calls already running finish) and the exception of the lowest index that
// threw is rethrown: the same failure a loop in index order would have met first among those
// that ran.
template <typename Work>
void parallelFor(std::size_t count, std::size_t threads, Work&& work) {
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::exception_ptr> failures(count);
    const auto drain = [&] {
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < count;) {
            try {
                work(i);
            } catch (...) {
                failures[i] = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t extra = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
        helpers.reserve(extra);
        for (std::size_t t = 0; t < extra; ++t) {
            try {
                helpers.emplace_back(drain);
            } catch (const std::system_error&) {
                break;  // Fewer threads only make it slower.
            }
        }
        drain();
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// How many threads file work may use: the machine's cores, at most four (beyond that the
// disk, not the processor, sets the pace).
inline std::size_t fileWorkThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

}  // namespace pelloran::folder
