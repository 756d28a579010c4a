#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/sync/Cancelled.h"
#include "core/sync/ProgressRelay.h"

namespace pelloran {
namespace {

SyncProgress reading(std::size_t index) {
    SyncProgress event;
    event.kind = SyncProgress::Kind::readingFiles;
    event.index = index;
    return event;
}

// Reports made on another thread reach the handler on this one, all of them and in order,
// by drain() at the latest, whether or not the loop ran in between.
TEST(ProgressRelayTest, ReportsOfAWorkerArriveOnTheLoopThreadInOrder) {
    std::vector<std::size_t> seen;
    std::vector<bool> onLoopThread;
    QThread* const loop = QThread::currentThread();
    std::stop_source stop;
    const auto relay = std::make_shared<ProgressRelay>(
        [&](const SyncProgress& event) {
            seen.push_back(event.index);
            onLoopThread.push_back(QThread::currentThread() == loop);
        },
        stop.get_token());
    std::thread worker([&] {
        for (std::size_t i = 0; i < 500; ++i) relay->post(reading(i));
    });
    // Let part of them arrive through the loop while the worker still posts.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    worker.join();
    relay->drain();
    ASSERT_EQ(seen.size(), 500u);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    EXPECT_EQ(std::count(onLoopThread.begin(), onLoopThread.end(), false), 0);
    // A drain posted earlier and run later finds nothing more to deliver.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 500u);
    relay->rethrowFailure();
}

TEST(ProgressRelayTest, AStopEndsTheDeliveriesAndTheWork) {
    std::vector<std::size_t> seen;
    std::stop_source stop;
    const auto relay = std::make_shared<ProgressRelay>(
        [&](const SyncProgress& event) { seen.push_back(event.index); }, stop.get_token());
    relay->post(reading(0));
    relay->drain();
    relay->post(reading(1));
    stop.request_stop();
    relay->drain();
    EXPECT_EQ(seen, std::vector<std::size_t>{0}) << "nothing is delivered after the stop";
    EXPECT_THROW(relay->post(reading(2)), Cancelled) << "the work ends at its next report";
}

TEST(ProgressRelayTest, AFailingHandlerIsNotCalledAgainAndItsFailureIsKept) {
    int calls = 0;
    std::stop_source stop;
    const auto relay = std::make_shared<ProgressRelay>(
        [&](const SyncProgress&) {
            ++calls;
            throw std::runtime_error("the window is gone");
        },
        stop.get_token());
    relay->post(reading(0));
    relay->post(reading(1));
    relay->drain();
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(relay->rethrowFailure(), std::runtime_error);
    // Without a handler reports are simply dropped.
    const auto silent = std::make_shared<ProgressRelay>(nullptr, stop.get_token());
    silent->drain();
    silent->rethrowFailure();
}

}  // namespace
}  // namespace pelloran
