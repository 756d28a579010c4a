#pragma once

#include <cerrno>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace pelloran {

// The outcome of work run by offThread: its value, or the very exception it threw. A QFuture
// carries only QException across threads, so everything else travels here. The future hands
// out copies of its result: the value is shared, never copied (a read holds a whole file).
template <typename T>
class OffThreadOutcome {
public:
    OffThreadOutcome() = default;
    // On the awaiting thread: the value, or the work's exception thrown again.
    T take() {
        if (failure_) std::rethrow_exception(failure_);
        if constexpr (!std::is_void_v<T>) return std::move(*value_);
    }

    template <typename Work>
    void runOn(Work& work) {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                value_ = std::make_shared<T>(work());
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

private:
    std::shared_ptr<std::conditional_t<std::is_void_v<T>, bool, T>> value_;
    std::exception_ptr failure_;
};

// Lowers the calling thread's scheduling priority (nice 10), unless it is lower already. File
// work runs on as many threads as there are cores; at equal priority the event loop's thread
// would queue behind them for tens of milliseconds, a visible stall. Threads started from this
// one (a scan's helpers) inherit the priority; a thread of file work keeps it for its life.
inline void yieldToTheEventLoop() {
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && now < 10) ::setpriority(PRIO_PROCESS, self, 10);
}

// Runs `work` (file work: a scan, a verified read, a create-only write or a manifest write, with
// their fsyncs) on a thread of `pool`, so that the event loop goes on repainting and taking
// input meanwhile. The caller co_awaits the future (QCoro resumes it on its own thread) and
// calls take(). Only the work itself leaves the thread: the caller decides what is written and
// checks cancellation and currency before and after, as it does around a request. `work`
// owns what it uses (captured by value), except data the awaiting coroutine keeps in its own
// frame until the future has finished; it must not touch anything the awaiting thread may
// change meanwhile.
template <typename Work>
auto offThread(QThreadPool& pool, Work work) {
    using Result = std::invoke_result_t<Work&>;
    return QtConcurrent::run(&pool, [work = std::move(work)]() mutable {
        yieldToTheEventLoop();
        OffThreadOutcome<Result> outcome;
        outcome.runOn(work);
        return outcome;
    });
}

}  // namespace pelloran
