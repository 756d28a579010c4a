#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

namespace pelloran::testing {

// Runs a task to completion in a nested event loop and returns its result or rethrows its
// exception. (QCoro::waitFor of this QCoro version never returns when the task throws.)
// A watchdog aborts the test binary when the task hangs, so CI fails instead of blocking.
template <typename T>
T run(QCoro::Task<T>&& task, std::chrono::milliseconds watchdog = std::chrono::seconds(60)) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};

    auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await inner;
            else
                result.emplace(co_await inner);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper(std::move(task));

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] {
        std::fputs("watchdog: an asynchronous operation hung\n", stderr);
        std::abort();
    });
    timer.start(watchdog);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace pelloran::testing
