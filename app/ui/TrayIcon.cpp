#include "app/ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/model/AppModel.h"
#include "app/ui/MainWindow.h"

namespace pelloran {

TrayIcon::TrayIcon(AppModel& model, MainWindow& window, QObject* parent)
    : QObject(parent), model_(model), window_(window), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    lastRun_ = menu_->addAction(QStringLiteral("No run yet"));
    lastRun_->setObjectName(QStringLiteral("trayLastRun"));
    lastRun_->setEnabled(false);
    menu_->addSeparator();
    QAction* open = menu_->addAction(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("trayOpen"));
    connect(open, &QAction::triggered, this, [this] {
        window_.show();
        window_.raise();
        window_.activateWindow();
    });
    review_ = menu_->addAction(QStringLiteral("Review sync"));
    review_->setObjectName(QStringLiteral("trayReview"));
    connect(review_, &QAction::triggered, this, [this] { model_.performReview(false); });
    QAction* quit = menu_->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    icon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/pelloran-icon.svg")), this);
    icon_->setToolTip(QStringLiteral("Pelloran Driver"));
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [open](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) open->trigger();
    });

    window_.setCloseKeepsRunning([this] { return shown_; });
    connect(&model_, &AppModel::changed, this, &TrayIcon::refresh);
    connect(&model_, &AppModel::activityChanged, this, &TrayIcon::refresh);
    refresh();
}

TrayIcon::~TrayIcon() {
    window_.setCloseKeepsRunning({});
}

void TrayIcon::refresh() {
    if (const auto& last = model_.lastActivity())
        lastRun_->setText(QStringLiteral("Last run: ") + QString::fromStdString(describe(*last)));
    review_->setEnabled(model_.connected() && !model_.busy());
    const bool wanted = (model_.automaticReview() || model_.automaticSync()) &&
                        QSystemTrayIcon::isSystemTrayAvailable();
    if (wanted == shown_) return;
    shown_ = wanted;
    icon_->setVisible(shown_);
    // With the icon, the application outlives its window; without it, closing the window ends it.
    QApplication::setQuitOnLastWindowClosed(!shown_);
    if (!shown_ && !window_.isVisible()) window_.show();
}

}  // namespace pelloran
