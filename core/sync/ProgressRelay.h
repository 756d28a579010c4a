#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/sync/SyncProgress.h"

namespace pelloran {

// Carries progress reports made by file work on a worker thread to the handler, which runs on
// the event loop's thread. Reports wait in a queue; one posted call delivers whatever has
// gathered, so a busy loop gets them in bursts but never out of order. The awaiting coroutine
// calls drain() once the work is back, so that every report of the work reaches the handler
// before anything the coroutine reports next.
//
// A handler that throws is not called again; its failure is kept for rethrowFailure(). Once the
// operation's stop token is triggered nothing more is delivered, and the next post() throws
// Cancelled on the worker, which ends the work there.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
public:
    ProgressRelay(SyncProgressHandler handler, std::stop_token stop);

    // On the worker: queues one report. Throws Cancelled once the stop token was triggered.
    void post(SyncProgress event);

    // On the event loop's thread: hands every queued report to the handler, in order.
    void drain();

    // On the event loop's thread, after drain(): the handler's failure, if it threw.
    void rethrowFailure() const;

private:
    SyncProgressHandler handler_;
    std::stop_token stop_;
    std::exception_ptr failure_;

    std::mutex mutex_;
    std::vector<SyncProgress> queued_;
    bool drainPosted_ = false;
};

}  // namespace pelloran
