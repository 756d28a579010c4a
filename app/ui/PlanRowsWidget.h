#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/model/RunProgress.h"
#include "core/records/SyncAction.h"

class QVBoxLayout;

namespace pelloran {

// A plan row's title: "Upload → remotePath" or "Download → localPath" (always the destination).
QString planRowTitle(const SyncAction& action);
// A plan row's detail: the size, and " · Conflict copy; original preserved" for a conflict copy.
QString planRowDetail(const SyncAction& action);
// A row's state text: "Waiting", "" while running (its bar and bytes show instead), "Done",
// "Failed".
QString planRowStateText(RunProgress::State state);

// The plan area of the sync view ("planView"): the plan's warnings in orange (with the number
// of changes the transfer cap left beside them), then one row ("planRow") per action in plan
// order. While and after a run every row also shows its state ("waiting", "running" with a
// progress bar and its bytes, "done", "failed"; the row's "state" property carries the name).
// Its layout holds exactly those lines, top to bottom.
class PlanRowsWidget : public QWidget {
    Q_OBJECT
public:
    explicit PlanRowsWidget(QWidget* parent = nullptr);

    // Shows these lines; rebuilds only when they differ from what is shown.
    void showPlan(const std::vector<std::string>& warnings, std::size_t deferred,
                  const std::vector<SyncAction>& actions);
    // Marks every row with the state of the run row at the same place; with no run rows (or
    // rows of another plan) the rows show no state.
    void showStates(const std::vector<RunProgress::Row>& rows);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Shown {
        std::vector<std::string> warnings;
        std::size_t deferred = 0;
        std::vector<SyncAction> actions;
        bool operator==(const Shown&) const = default;
    };
    QWidget* buildRow(const SyncAction& action);
    // The style's arrow for the row's symbol, drawn once per style (drawing it took nine
    // tenths of the time a row takes to build, with the window waiting).
    const QPixmap& arrow(bool upload);

    QVBoxLayout* layout_ = nullptr;
    std::optional<Shown> shown_;
    std::vector<QWidget*> rows_;
    QPixmap uploadArrow_, downloadArrow_;
};

}  // namespace pelloran
