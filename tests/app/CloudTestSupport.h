#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "app/service/CloudAPI.h"
#include "core/records/DriverError.h"
#include "tests/localcloud/LocalCloudProcess.h"
#include "tests/support/RunTask.h"

namespace pelloran::testing {

// Runs a task to its end (see run()) with a stop token. A watchdog triggers the token after
// `seconds`, so a hang ends with Cancelled and a failure instead of blocking the suite; a task
// that ignores even that aborts the test program ten seconds later.
template <typename T, typename Make>
T runTask(Make make, int seconds = 60, std::stop_source stop = {}) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "watchdog: the task did not finish in " << seconds << " s";
        stop.request_stop();
    });
    watchdog.start(seconds * 1000);
    return run<T>(make(stop.get_token()), std::chrono::seconds(seconds + 10));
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
