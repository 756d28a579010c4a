#pragma once

#include <QWidget>

class QListWidget;

namespace pelloran {

class AppModel;

// The "Activity" section of the sync view ("activityView"): the history of reviews, syncs and
// retries from the model's activity log, newest first, one line each (time, manual or automatic,
// outcome, and the summary or the message with its detail). Read again whenever the model adds
// an entry; a log that cannot be read shows its error as the only line.
class ActivityView : public QWidget {
    Q_OBJECT
public:
    explicit ActivityView(AppModel& model, QWidget* parent = nullptr);

    // Reads the log again.
    void reload();

private:
    AppModel& model_;
    QListWidget* list_ = nullptr;
};

}  // namespace pelloran
