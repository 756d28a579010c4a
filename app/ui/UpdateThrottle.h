#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

namespace pelloran {

// Runs a view's update at most once per interval, however often it is asked for, so that a burst
// of reports (a progress report for every file read) costs one relayout and repaint per frame
// instead of one each. The first request runs at once; requests during the interval after a run
// are folded into one run at its end, so the last state asked for is always shown, no later than
// one interval after it was asked for. Runs on the thread that made it, from its event loop.
class UpdateThrottle : public QObject {
public:
    UpdateThrottle(std::function<void()> update,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(16),
                   QObject* parent = nullptr);

    // The update is due: run now, or at the end of the current interval.
    void request();

private:
    void intervalEnded();

    std::function<void()> update_;
    QTimer timer_;
    bool pending_ = false;
};

}  // namespace pelloran
