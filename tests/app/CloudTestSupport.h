#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

#include "app/service/CloudAPI.h"
#include "core/records/DriverError.h"
#include "tests/localcloud/LocalCloudProcess.h"

namespace pelloran::testing {

// Runs a task on a nested event loop to its end and returns its result or rethrows its error
// (QCoro 0.8's waitFor never returns when the task throws). A watchdog triggers the task's stop
// token after `seconds`, so a hang ends with Cancelled and a failure instead of blocking the
// suite; a task that ignores even that aborts the test program.
template <typename T, typename Make>
T runTask(Make make, int seconds = 60, std::stop_source stop = {}) {
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await make(stop.get_token());
                result = true;
            } else {
                result = co_await make(stop.get_token());
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "watchdog: the task did not finish in " << seconds << " s";
        stop.request_stop();
        QTimer::singleShot(10'000, [] {
            std::fprintf(stderr, "watchdog: the task ignored its stop token\n");
            std::abort();
        });
    });
    watchdog.start(seconds * 1000);
    auto task = body();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The kind of the DriverError a task throws; fails the test for any other outcome.
template <typename Make>
DriverError::Kind errorKindOf(Make make, std::int64_t* status = nullptr) {
    try {
        runTask<void>([&](std::stop_token stop) -> QCoro::Task<void> { co_await make(stop); });
    } catch (const DriverError& error) {
        if (status) *status = error.status();
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a DriverError: " << error.what();
        return DriverError::Kind::invalidResponse;
    }
    ADD_FAILURE() << "no error";
    return DriverError::Kind::invalidResponse;
}

inline ServiceCookie sessionCookie(const LocalCloudProcess::Session& session) {
    return ServiceCookie{session.name, session.value, LocalCloudProcess::host, "/", true,
                         true,         std::nullopt};
}

inline std::unique_ptr<CloudAPI> makeClient(const LocalCloudProcess& cloud,
                                            std::vector<ServiceCookie> cookies,
                                            std::optional<std::string> expectedAccount,
                                            TransportTimeouts timeouts = {}) {
    return std::make_unique<CloudAPI>(
        LocalCloudProcess::origin, "127.0.0.1:" + std::to_string(cloud.httpsPort()),
        cloud.caFile().string(), [cookies] { return cookies; }, std::move(expectedAccount),
        timeouts);
}

}  // namespace pelloran::testing
