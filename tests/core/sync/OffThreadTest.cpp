#include <gtest/gtest.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "core/records/DriverError.h"
#include "core/sync/OffThread.h"
#include "tests/support/RunTask.h"

namespace pelloran {
namespace {

using testing::run;

// Awaits one piece of work the way the engine does: the future in a named outcome, then take().
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> await(Work work) {
    static QThreadPool pool;
    auto future = offThread(pool, std::move(work));
    auto outcome = co_await future;
    co_return outcome.take();
}

TEST(OffThreadTest, WorkRunsOnAnotherThreadWhileTheEventLoopGoesOn) {
    // The work waits for a timer of the awaiting thread's loop: on that thread it would wait for
    // ever (the watchdog of run() would end the test).
    std::atomic<bool> ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    QThread* const loopThread = QThread::currentThread();
    const bool elsewhere = run(await([&] {
        while (!ticked) QThread::msleep(1);
        return QThread::currentThread() != loopThread;
    }));
    EXPECT_TRUE(elsewhere);
}

// File work yields the processor to the event loop's thread, and so do the threads it starts.
TEST(OffThreadTest, WorkRunsAtALowerPriorityThanTheEventLoop) {
    const auto niceOfThisThread = [] {
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    };
    const int loop = niceOfThisThread();
    const auto [worker, started] = run(await([&] {
        int ofStarted = 0;
        std::thread([&] { ofStarted = niceOfThisThread(); }).join();
        return std::pair(niceOfThisThread(), ofStarted);
    }));
    EXPECT_GE(worker, 10);
    EXPECT_GE(started, 10);
    EXPECT_EQ(niceOfThisThread(), loop) << "the event loop's thread keeps its priority";
}

TEST(OffThreadTest, ValuesAndErrorsArriveAsTheWorkMadeThem) {
    EXPECT_EQ(run(await([] { return std::string(3'000'000, 'x'); })).size(), 3'000'000u);
    run(await([] {}));

    try {
        run(await([]() -> int { throw DriverError::changedFile(); }));
        ADD_FAILURE() << "no error";
    } catch (const DriverError& e) {
        EXPECT_EQ(e, DriverError::changedFile());
    }
    try {
        run(await([] { throw std::system_error(ENOSPC, std::generic_category(), "write"); }));
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    }
}

// The work's value is handed over, never copied: a read holds a whole file.
TEST(OffThreadTest, TheValueIsMovedNotCopied) {
    struct Counted {
        explicit Counted(std::shared_ptr<int> copies) : copies(std::move(copies)) {}
        Counted(const Counted& other) : copies(other.copies) { ++*copies; }
        Counted(Counted&&) = default;
        Counted& operator=(const Counted&) = delete;
        Counted& operator=(Counted&&) = default;
        std::shared_ptr<int> copies;
    };
    auto copies = std::make_shared<int>(0);
    const Counted got = run(await([copies] { return Counted(copies); }));
    EXPECT_EQ(*got.copies, 0);
}

}  // namespace
}  // namespace pelloran
