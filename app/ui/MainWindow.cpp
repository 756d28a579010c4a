/*
 * Builds the main window from a sidebar and a stacked detail area, which holds either the browser
 * page or a scrolling sync view, and maps each model state onto its controls. Construction makes
 * the menus, the sidebar and both pages. It then connects the model's changed signal to refresh
 * and its progress signal, through a throttle, to renderPlan, and ends with a first refresh.
 * refresh re-derives labels, enabled and visible states and toggles, then calls renderPlan;
 * renderPlan fills the plan rows and calls refreshProgress for the row states and run lines.
 * Control handlers only call the model, and the view follows when the model reports a change.
 */
#include "app/ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/ui/ActivityView.h"
#include "app/ui/FailureDetailLabel.h"
#include "app/ui/MainMenus.h"
#include "app/ui/UpdateThrottle.h"
#include "app/ui/WindowStyle.h"

namespace pelloran {

using namespace style;

MainWindow::MainWindow(AppModel& model, QWidget* browser, QWidget* parent)
    : QMainWindow(parent), model_(model), browser_(browser) {
    setWindowTitle(QStringLiteral("Pelloran Driver"));
    setMinimumSize(940, 640);
    // Highlight and Link take the accent colour on the window's palette, which child widgets
    // inherit unless they set their own.
    QPalette accent = palette();
    accent.setColor(QPalette::Highlight, purple);
    accent.setColor(QPalette::Link, purple);
    setPalette(accent);

    // The menus are a child object of the window and follow the model on their own; reviewAction
    // reads from them, so they exist from the start.
    menus_ = new MainMenus(model_, *this);

    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    buildSidebar(sidebar);

    detail_ = new QStackedWidget;
    detail_->setObjectName(QStringLiteral("detail"));
    // Without a browser, a named empty widget fills the first page, so refresh switches pages the
    // same way either way.
    if (browser_) {
        browserPage_ = browser_;
    } else {
        browserPage_ = new QWidget;
        browserPage_->setObjectName(QStringLiteral("browserPlaceholder"));
    }
    detail_->addWidget(browserPage_);

    // The sync view sits in a resizable scroll area, so it scrolls vertically when its content is
    // taller than the window.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("syncScroll"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildSyncView());
    syncPage_ = scroll;
    detail_->addWidget(syncPage_);

    auto* split = new QSplitter;
    split->setObjectName(QStringLiteral("split"));
    split->addWidget(sidebar);
    split->addWidget(detail_);
    // Only the detail area, at index 1, takes extra width on resize, and neither side can be
    // dragged to nothing.
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    setCentralWidget(split);

    connect(&model_, &AppModel::changed, this, &MainWindow::refresh);
    // Progress reports only make a request to the throttle, a child of the window. The throttle
    // runs renderPlan rather than the full refresh, so a burst of per-file reports does not
    // re-derive every control.
    progressUpdates_ =
        new UpdateThrottle([this] { renderPlan(); }, std::chrono::milliseconds(16), this);
    connect(&model_, &AppModel::progressChanged, progressUpdates_, &UpdateThrottle::request);
    // The first refresh sets every state from the model without waiting for a model change.
    refresh();
}

// The browser's view belongs to the model, which outlives the window: hand it back.
MainWindow::~MainWindow() {
    // browser_ is a QPointer, so it is null here if the view was already destroyed. Removing and
    // unparenting it before the base destructor runs keeps the stack from deleting the model's
    // widget.
    if (browser_) {
        detail_->removeWidget(browser_);
        browser_->setParent(nullptr);
    }
}

QAction* MainWindow::reviewAction() const {
    return menus_->reviewAction();
}

void MainWindow::buildSidebar(QWidget* sidebar) {
    sidebar->setMinimumWidth(210);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    const QIcon icon(QStringLiteral(":/pelloran-icon.svg"));
    const QPixmap image = icon.pixmap(32, 32);
    if (!image.isNull()) {  // without the image the header keeps its text alone
        auto* picture = new QLabel;
        picture->setObjectName(QStringLiteral("headerImage"));
        picture->setPixmap(image);
        picture->setFixedSize(32, 32);
        header->addWidget(picture, 0, Qt::AlignVCenter);
    }
    auto* headerText = label(QStringLiteral("pelloran"), QStringLiteral("headerText"));
    // No wrapping keeps the short header text on one line beside the icon.
    headerText->setWordWrap(false);
    scaleFont(headerText, 1.5, true);
    header->addWidget(headerText, 0, Qt::AlignVCenter);
    header->addStretch(1);
    layout->addLayout(header);

    auto* title = label(QStringLiteral("Driver"), QStringLiteral("titleLabel"));
    scaleFont(title, 2.2, true);
    layout->addWidget(title);

    statusLabel_ = label(QString(), QStringLiteral("statusLabel"));
    secondary(statusLabel_);
    layout->addWidget(statusLabel_);

    auto* openSignIn = button(QStringLiteral("Open sign-in"), QStringLiteral("openSignInButton"));
    // The model opens the service's sign-in page; which page the detail area then shows is decided
    // by the model's showBrowser flag.
    connect(openSignIn, &QPushButton::clicked, this,
            [this] { model_.openServicePage("/sign-in"); });
    layout->addWidget(openSignIn);

    useAccountButton_ =
        button(QStringLiteral("Use signed-in account"), QStringLiteral("useSignedInAccountButton"));
    connect(useAccountButton_, &QPushButton::clicked, this, [this] { model_.connect(); });
    layout->addWidget(useAccountButton_);

    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* cloudDrive = button(QStringLiteral("Cloud drive"), QStringLiteral("cloudDriveButton"));
    connect(cloudDrive, &QPushButton::clicked, this,
            [this] { model_.openServicePage("/app#cloud-files"); });
    layout->addWidget(cloudDrive);

    auto* macSync = button(QStringLiteral("Mac sync"), QStringLiteral("macSyncButton"));
    // This only switches the detail area back to the sync view, through the showBrowser flag that
    // refresh reads.
    connect(macSync, &QPushButton::clicked, this, [this] { model_.setShowBrowser(false); });
    layout->addWidget(macSync);

    layout->addStretch(1);

    signOutButton_ = button(QStringLiteral("Sign out"), QStringLiteral("signOutButton"));
    connect(signOutButton_, &QPushButton::clicked, this, [this] { model_.signOut(); });
    layout->addWidget(signOutButton_);

    auto* footer =
        label(QStringLiteral("Private files. Your account."), QStringLiteral("footerLabel"));
    caption(footer);
    layout->addWidget(footer);
}

QWidget* MainWindow::buildSyncView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("syncView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(22);

    auto* heading = label(QStringLiteral("Your files, together."), QStringLiteral("headingLabel"));
    scaleFont(heading, 2.2, true);
    layout->addWidget(heading);

    auto* intro = label(QStringLiteral("Review each sync before transferring. Existing files are "
                                       "preserved; changed versions get a conflict copy."),
                        QStringLiteral("introLabel"));
    secondary(intro);
    layout->addWidget(intro);

    auto* folderBox = new QFrame;
    folderBox->setObjectName(QStringLiteral("folderBox"));
    folderBox->setStyleSheet(QStringLiteral(
        "#folderBox { background: rgba(127, 127, 127, 0.12); border-radius: 12px; }"));
    auto* folderRow = new QHBoxLayout(folderBox);
    auto* folderIcon = new QLabel;
    folderIcon->setObjectName(QStringLiteral("folderIcon"));
    // The folder icon comes from the current style, so it follows the desktop's theme.
    folderIcon->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16));
    folderRow->addWidget(folderIcon);
    folderLabel_ = label(QString(), QStringLiteral("folderLabel"));
    folderLabel_->setWordWrap(false);
    folderRow->addWidget(folderLabel_);
    folderRow->addStretch(1);
    chooseFolderButton_ =
        button(QStringLiteral("Choose folder"), QStringLiteral("chooseFolderButton"));
    connect(chooseFolderButton_, &QPushButton::clicked, this, [this] { model_.chooseFolder(); });
    folderRow->addWidget(chooseFolderButton_);
    layout->addWidget(folderBox);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    reviewButton_ = button(QStringLiteral("Review sync"), QStringLiteral("reviewSyncButton"));
    // The prominent button: the accent colour behind its text.
    // Disabled, it fades to the palette's own disabled look, so it visibly is.
    QPalette prominent = reviewButton_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        prominent.setColor(group, QPalette::Button, purple);
        prominent.setColor(group, QPalette::ButtonText, Qt::white);
    }
    reviewButton_->setPalette(prominent);
    connect(reviewButton_, &QPushButton::clicked, this, [this] { model_.performReview(false); });
    actions->addWidget(reviewButton_);
    syncNowButton_ = button(QStringLiteral("Sync now"), QStringLiteral("syncNowButton"));
    connect(syncNowButton_, &QPushButton::clicked, this, [this] { model_.sync(); });
    actions->addWidget(syncNowButton_);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    progress_->setRange(0, 0);  // indeterminate
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(80);
    progress_->setMaximumHeight(12);
    actions->addWidget(progress_);
    stopButton_ = button(QStringLiteral("Stop"), QStringLiteral("stopButton"));
    connect(stopButton_, &QPushButton::clicked, this, [this] { model_.stop(); });
    actions->addWidget(stopButton_);
    retryButton_ = button(QStringLiteral("Retry pending upload"), QStringLiteral("retryButton"));
    connect(retryButton_, &QPushButton::clicked, this, [this] { model_.retry(); });
    actions->addWidget(retryButton_);
    actions->addStretch(1);
    layout->addLayout(actions);

    messageLabel_ = label(QString(), QStringLiteral("messageLabel"));
    // Selectable only, so the status can be copied; nothing in it is a link.
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    layout->addWidget(messageLabel_);
    messageDetail_ = new FailureDetailLabel;
    layout->addWidget(messageDetail_);

    // What the review or run is doing, and what the last run did.
    activityLabel_ = label(QString(), QStringLiteral("reviewActivity"));
    caption(activityLabel_);
    layout->addWidget(activityLabel_);
    overallLabel_ = label(QString(), QStringLiteral("runOverall"));
    layout->addWidget(overallLabel_);
    summaryLabel_ = label(QString(), QStringLiteral("runSummary"));
    summaryLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    layout->addWidget(summaryLabel_);

    // The plan rows get their content and visibility in renderPlan, not here.
    planView_ = new PlanRowsWidget;
    layout->addWidget(planView_);

    reviewToggle_ = new QCheckBox(QStringLiteral("Prepare a review every 5 minutes"));
    reviewToggle_->setObjectName(QStringLiteral("automaticReviewToggle"));
    // clicked: the user's change only (re-deriving the state must not call back).
    connect(reviewToggle_, &QCheckBox::clicked, this,
            [this](bool on) { model_.setAutomaticReview(on); });
    layout->addWidget(reviewToggle_);

    syncToggle_ = new QCheckBox(QStringLiteral("Automatically sync this paired folder"));
    syncToggle_->setObjectName(QStringLiteral("automaticSyncToggle"));
    // Unlike the review toggle, this handler refreshes straight after the model call, so the box
    // cannot keep a check that the model did not accept.
    connect(syncToggle_, &QCheckBox::clicked, this, [this](bool on) {
        model_.setAutomaticSync(on);
        refresh();  // a refused or cancelled grant shows the model's value again
    });
    layout->addWidget(syncToggle_);

    auto* finePrint = label(
        QStringLiteral("Review-only mode does not transfer files. Automatic sync is off by default "
                       "and requires separate permission for the paired account and folder. "
                       "Confirm each review with Sync now. Maximum 10 transfers per review, 8 MiB "
                       "per file, 64 MiB and 200 files. Hidden files, symbolic links and hard "
                       "links are excluded. No automatic deletions."),
        QStringLiteral("finePrint"));
    caption(finePrint);
    layout->addWidget(finePrint);

    // Adding the activity view to the layout reparents it into the sync view, which then owns it.
    layout->addWidget(new ActivityView(model_));
    layout->addStretch(1);
    return view;
}

// Reads the model's flags once at the top and applies them to every control. Any model change
// reruns the whole method, so no control keeps a state of its own.
void MainWindow::refresh() {
    const bool connected = model_.connected();
    const bool busy = model_.busy();
    const bool pending = model_.hasPending();
    const auto& plan = model_.plan();

    statusLabel_->setText(connected ? QStringLiteral("Connected")
                                    : QStringLiteral("Not connected"));
    // Use signed-in account stays enabled while not connected; only busy work disables it.
    useAccountButton_->setEnabled(!busy);
    signOutButton_->setVisible(connected);

    detail_->setCurrentWidget(model_.showBrowser() ? browserPage_ : syncPage_);

    folderLabel_->setText(model_.folderName());
    chooseFolderButton_->setEnabled(connected && !busy);

    reviewButton_->setEnabled(connected && !busy);
    // A plan that exists but has no actions leaves Sync now disabled, as the menu's Sync now is.
    syncNowButton_->setEnabled(plan && !plan->actions.empty() && !busy);
    progress_->setVisible(busy);
    stopButton_->setVisible(busy);
    // Stop is shown whenever the model is busy, but it is disabled during a sign-out, matching the
    // menu's Stop.
    stopButton_->setEnabled(!model_.signingOut());
    retryButton_->setVisible(pending);
    // Retry is shown while an upload is pending, but it can be clicked only when the model is
    // idle.
    retryButton_->setEnabled(!busy);

    const QString message = model_.message();
    messageLabel_->setText(message);
    messageLabel_->setAccessibleName(QStringLiteral("Sync status: ") + message);
    // The detail, the path it begins with and the local file together decide whether the path
    // becomes a link.
    messageDetail_->showDetail(model_.messageDetail(), model_.messagePath(), model_.messageFile());

    renderPlan();

    // setChecked does not emit clicked, so setting the toggles from the model here never calls
    // back into the model.
    reviewToggle_->setChecked(model_.automaticReview());
    reviewToggle_->setEnabled(connected);
    syncToggle_->setChecked(model_.automaticSync());
    // Automatic sync can be changed only when connected, idle and with no pending upload; the
    // review toggle needs only a connection.
    syncToggle_->setEnabled(connected && !busy && !pending);
}

void MainWindow::renderPlan() {
    // The plan waiting for "Sync now" (and running), or else the rows of the last run.
    const auto& plan = model_.plan();
    const auto& run = model_.runProgress();
    // Example: with no plan and a finished run of three rows, the three rows' actions show with no
    // warnings and zero deferred, and the view stays visible. With neither a plan nor a run, the
    // view is cleared and hidden.
    if (plan) {
        planView_->showPlan(plan->warnings, plan->deferred, plan->actions);
    } else if (run.hasRun()) {
        // Only the actions are copied out of the rows; their states are applied afterwards by
        // refreshProgress.
        std::vector<SyncAction> actions;
        for (const auto& row : run.rows()) actions.push_back(row.action);
        planView_->showPlan({}, 0, actions);
    } else {
        planView_->showPlan({}, 0, {});
    }
    planView_->setVisible(plan.has_value() || run.hasRun());
    // Called from both refresh and the throttle, so the row states and progress lines follow every
    // render.
    refreshProgress();
}

void MainWindow::refreshProgress() {
    const auto& run = model_.runProgress();
    planView_->showStates(run.rows());
    // The activity line shows only while the model is busy; an idle model hides it even if the run
    // still holds an activity text.
    const QString activity = model_.busy() ? run.activity() : QString();
    activityLabel_->setText(activity);
    activityLabel_->setVisible(!activity.isEmpty());
    overallLabel_->setText(run.overall());
    // The overall line and the summary each show only when there is something to show: a run for
    // the first, a summary for the second.
    overallLabel_->setVisible(run.hasRun());
    const auto& summary = model_.lastSummary();
    summaryLabel_->setText(summary ? summary->text() : QString());
    summaryLabel_->setVisible(summary.has_value());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // With no callback, or when it returns false, the base class handles the event and the window
    // closes. Otherwise the event is ignored and the window is only hidden.
    if (keepsRunning_ && keepsRunning_()) {
        event->ignore();
        hide();
        return;
    }
    QMainWindow::closeEvent(event);
}

// The first time the window shows, it comes to the front as the application's main window.
void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // activated_ stays true after the first show, so later shows, such as reopening from the
    // status icon, do not raise the window again.
    if (activated_) return;
    activated_ = true;
    raise();
    activateWindow();
}

}  // namespace pelloran
