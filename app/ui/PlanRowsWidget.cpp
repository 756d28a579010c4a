#include "app/ui/PlanRowsWidget.h"

#include <QEvent>
#include <QHBoxLayout>

#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/model/ByteCount.h"
#include "app/model/RunSummary.h"
#include "app/ui/WindowStyle.h"

namespace pelloran {

namespace {

using namespace style;

QLabel* warningLabel(const QString& text, const QString& name) {
    auto* line = label(text, name);
    warning(line);
    line->setContentsMargins(0, 0, 0, 6);
    return line;
}

// The bar counts in thousandths, so that byte counts above int's range still fit.
int permille(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 1000;
    return static_cast<int>(done * 1000 / total);
}

}  // namespace

QString planRowTitle(const SyncAction& action) {
    if (action.kind == SyncAction::Kind::upload)
        return QStringLiteral("Upload → ") + QString::fromStdString(action.remotePath);
    return QStringLiteral("Download → ") + QString::fromStdString(action.localPath);
}

QString planRowDetail(const SyncAction& action) {
    QString detail = formatByteCount(action.bytes);
    if (action.conflict) detail += QStringLiteral(" · Conflict copy; original preserved");
    return detail;
}

QString planRowStateText(RunProgress::State state) {
    switch (state) {
        case RunProgress::State::waiting:
            return QStringLiteral("Waiting");
        case RunProgress::State::running:
            return {};
        case RunProgress::State::done:
            return QStringLiteral("Done");
        case RunProgress::State::failed:
            return QStringLiteral("Failed");
    }
    return {};
}

PlanRowsWidget::PlanRowsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("planView"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void PlanRowsWidget::showPlan(const std::vector<std::string>& warnings, std::size_t deferred,
                              const std::vector<SyncAction>& actions) {
    Shown wanted{warnings, deferred, actions};
    if (shown_ == wanted) return;
    shown_ = std::move(wanted);

    rows_.clear();
    while (QLayoutItem* item = layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const std::string& text : shown_->warnings)
        layout_->addWidget(
            warningLabel(QString::fromStdString(text), QStringLiteral("planWarning")));
    // Beside the cap's warning, not instead of it: how many changes wait for a later review.
    if (shown_->deferred > 0)
        layout_->addWidget(warningLabel(RunSummary::deferredText(shown_->deferred),
                                        QStringLiteral("planDeferred")));
    for (const SyncAction& action : shown_->actions) {
        QWidget* row = buildRow(action);
        rows_.push_back(row);
        layout_->addWidget(row);
    }
}

QWidget* PlanRowsWidget::buildRow(const SyncAction& action) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("planRow"));
    row->setProperty("actionId", QString::fromStdString(action.id()));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 6, 0, 6);
    rowLayout->setAlignment(Qt::AlignTop);

    const bool upload = action.kind == SyncAction::Kind::upload;
    auto* symbol = new QLabel;
    symbol->setObjectName(upload ? QStringLiteral("uploadSymbol")
                                 : QStringLiteral("downloadSymbol"));
    symbol->setPixmap(arrow(upload));
    symbol->setAccessibleName(upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
    rowLayout->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = label(planRowTitle(action), QStringLiteral("planRowTitle"));
    QFont medium = title->font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    texts->addWidget(title);
    auto* detail = label(planRowDetail(action), QStringLiteral("planRowDetail"));
    caption(detail);
    texts->addWidget(detail);
    rowLayout->addLayout(texts, 1);

    auto* status = new QVBoxLayout;
    status->setSpacing(2);
    auto* state = label(QString(), QStringLiteral("planRowState"));
    state->setWordWrap(false);
    state->setAlignment(Qt::AlignRight);
    caption(state);
    status->addWidget(state);
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("planRowProgress"));
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    bar->setMaximumHeight(10);
    bar->hide();
    status->addWidget(bar);
    auto* bytes = label(QString(), QStringLiteral("planRowBytes"));
    bytes->setWordWrap(false);
    bytes->setAlignment(Qt::AlignRight);
    caption(bytes);
    bytes->hide();
    status->addWidget(bytes);
    rowLayout->addLayout(status);
    return row;
}

const QPixmap& PlanRowsWidget::arrow(bool upload) {
    QPixmap& drawn = upload ? uploadArrow_ : downloadArrow_;
    if (drawn.isNull())
        drawn = style()
                    ->standardIcon(upload ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown)
                    .pixmap(20, 20);
    return drawn;
}

void PlanRowsWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange) {
        uploadArrow_ = {};
        downloadArrow_ = {};
    }
    QWidget::changeEvent(event);
}

void PlanRowsWidget::showStates(const std::vector<RunProgress::Row>& rows) {
    const bool matching = shown_ && rows.size() == rows_.size() &&
                          std::equal(rows.begin(), rows.end(), shown_->actions.begin(),
                                     [](const RunProgress::Row& row, const SyncAction& action) {
                                         return row.action == action;
                                     });
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        QWidget* row = rows_[i];
        auto* state = row->findChild<QLabel*>(QStringLiteral("planRowState"));
        auto* bar = row->findChild<QProgressBar*>(QStringLiteral("planRowProgress"));
        auto* bytes = row->findChild<QLabel*>(QStringLiteral("planRowBytes"));
        if (!matching) {
            row->setProperty("state", QVariant());
            state->clear();
            bar->hide();
            bytes->hide();
            continue;
        }
        const RunProgress::Row& run = rows[i];
        const bool running = run.state == RunProgress::State::running;
        row->setProperty("state", QString::fromUtf8(stateName(run.state)));
        state->setText(planRowStateText(run.state));
        state->setVisible(!running);
        bar->setValue(permille(run.done, run.action.bytes));
        bar->setVisible(running);
        bytes->setText(QStringLiteral("%1 of %2")
                           .arg(formatByteCount(run.done), formatByteCount(run.action.bytes)));
        bytes->setVisible(running);
    }
}

}  // namespace pelloran
