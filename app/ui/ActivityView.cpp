#include "app/ui/ActivityView.h"

#include <QListWidget>
#include <QVBoxLayout>

#include <exception>

#include "app/model/AppModel.h"
#include "app/ui/WindowStyle.h"

namespace pelloran {

namespace {

// At most this many lines are shown (and decoded: the view is read again as each run ends); the
// log itself keeps more.
constexpr std::size_t shownEntries = 200;

}  // namespace

ActivityView::ActivityView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("activityView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = style::label(QStringLiteral("Activity"), QStringLiteral("activityHeading"));
    style::scaleFont(heading, 1.3, true);
    layout->addWidget(heading);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("activityList"));
    // Its lines wrap, so every change of its size lays all of them out again (a few
    // milliseconds for a full history): a fixed height keeps the rest of the view, growing
    // and shrinking above it, from resizing it; the lines are laid out in batches between
    // other events, so that a new entry does not hold up the window either.
    list_->setFixedHeight(200);
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(20);
    list_->setWordWrap(true);
    list_->setAlternatingRowColors(true);
    layout->addWidget(list_);
    connect(&model_, &AppModel::activityChanged, this, &ActivityView::reload);
    reload();
}

void ActivityView::reload() {
    list_->clear();
    std::vector<ActivityEntry> entries;
    try {
        entries = model_.activity(shownEntries);
    } catch (const std::exception& error) {
        list_->addItem(QStringLiteral("The activity log could not be read: ") +
                       QString::fromStdString(error.what()));
        return;
    }
    if (entries.empty()) {
        list_->addItem(QStringLiteral("No reviews or syncs yet."));
        return;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        list_->addItem(QString::fromStdString(describe(*it)));
}

}  // namespace pelloran
