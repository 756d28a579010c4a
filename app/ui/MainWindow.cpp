#include "app/ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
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

namespace pelloran {

namespace {

const QColor purple = QColor::fromRgbF(0.36f, 0.32f, 0.85f, 1.0f);
const QColor orange = QColor(255, 149, 0);

QLabel* label(const QString& text, const QString& name) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QPushButton* button(const QString& text, const QString& name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

void scaleFont(QWidget* widget, qreal factor, bool bold) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

// The secondary style: the palette's placeholder tone.
void secondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

void caption(QWidget* widget) {
    scaleFont(widget, 0.85, false);
    secondary(widget);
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

MainWindow::MainWindow(AppModel& model, QWidget* browser, QWidget* parent)
    : QMainWindow(parent), model_(model), browser_(browser) {
    setWindowTitle(QStringLiteral("Pelloran Driver"));
    setMinimumSize(940, 640);
    QPalette accent = palette();
    accent.setColor(QPalette::Highlight, purple);
    accent.setColor(QPalette::Link, purple);
    setPalette(accent);

    // The menu command; its shortcut works wherever the focus is in the window.
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Pelloran Driver"));
    menu->setObjectName(QStringLiteral("applicationMenu"));
    reviewAction_ = menu->addAction(QStringLiteral("Review sync"));
    reviewAction_->setObjectName(QStringLiteral("reviewSyncAction"));
    reviewAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    reviewAction_->setShortcutContext(Qt::WindowShortcut);
    connect(reviewAction_, &QAction::triggered, this, [this] { model_.performReview(false); });
    addAction(reviewAction_);

    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    buildSidebar(sidebar);

    detail_ = new QStackedWidget;
    detail_->setObjectName(QStringLiteral("detail"));
    if (browser_) {
        browserPage_ = browser_;
    } else {
        browserPage_ = new QWidget;
        browserPage_->setObjectName(QStringLiteral("browserPlaceholder"));
    }
    detail_->addWidget(browserPage_);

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
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    setCentralWidget(split);

    connect(&model_, &AppModel::changed, this, &MainWindow::refresh);
    refresh();
}

// The browser's view belongs to the model, which outlives the window: hand it back.
MainWindow::~MainWindow() {
    if (browser_) {
        detail_->removeWidget(browser_);
        browser_->setParent(nullptr);
    }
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
    QPalette prominent = reviewButton_->palette();
    prominent.setColor(QPalette::Button, purple);
    prominent.setColor(QPalette::ButtonText, Qt::white);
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
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    layout->addWidget(messageLabel_);

    planView_ = new QWidget;
    planView_->setObjectName(QStringLiteral("planView"));
    planLayout_ = new QVBoxLayout(planView_);
    planLayout_->setContentsMargins(0, 0, 0, 0);
    planLayout_->setSpacing(0);
    layout->addWidget(planView_);

    reviewToggle_ = new QCheckBox(QStringLiteral("Prepare a review every 5 minutes"));
    reviewToggle_->setObjectName(QStringLiteral("automaticReviewToggle"));
    // clicked: the user's change only (re-deriving the state must not call back).
    connect(reviewToggle_, &QCheckBox::clicked, this,
            [this](bool on) { model_.setAutomaticReview(on); });
    layout->addWidget(reviewToggle_);

    syncToggle_ = new QCheckBox(QStringLiteral("Automatically sync this paired folder"));
    syncToggle_->setObjectName(QStringLiteral("automaticSyncToggle"));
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
    layout->addStretch(1);
    return view;
}

void MainWindow::refresh() {
    const bool connected = model_.connected();
    const bool busy = model_.busy();
    const bool pending = model_.hasPending();
    const auto& plan = model_.plan();

    statusLabel_->setText(connected ? QStringLiteral("Connected")
                                    : QStringLiteral("Not connected"));
    useAccountButton_->setEnabled(!busy);
    signOutButton_->setVisible(connected);

    detail_->setCurrentWidget(model_.showBrowser() ? browserPage_ : syncPage_);

    folderLabel_->setText(model_.folderName());
    chooseFolderButton_->setEnabled(connected && !busy);

    reviewButton_->setEnabled(connected && !busy);
    reviewAction_->setEnabled(connected && !busy);
    syncNowButton_->setEnabled(plan && !plan->actions.empty() && !busy);
    progress_->setVisible(busy);
    stopButton_->setVisible(busy);
    stopButton_->setEnabled(!model_.signingOut());
    retryButton_->setVisible(pending);
    retryButton_->setEnabled(!busy);

    const QString message = model_.message();
    messageLabel_->setText(message);
    messageLabel_->setAccessibleName(QStringLiteral("Sync status: ") + message);

    renderPlan();

    reviewToggle_->setChecked(model_.automaticReview());
    reviewToggle_->setEnabled(connected);
    syncToggle_->setChecked(model_.automaticSync());
    syncToggle_->setEnabled(connected && !busy && !pending);
}

void MainWindow::renderPlan() {
    const auto& plan = model_.plan();
    std::optional<RenderedPlan> wanted;
    if (plan) wanted = RenderedPlan{plan->actions, plan->warnings};
    planView_->setVisible(plan.has_value());
    if (wanted == rendered_) return;
    rendered_ = std::move(wanted);

    while (QLayoutItem* item = planLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!rendered_) return;

    for (const std::string& text : rendered_->warnings) {
        auto* warning = label(QString::fromStdString(text), QStringLiteral("planWarning"));
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, orange);
        warning->setPalette(palette);
        warning->setContentsMargins(0, 0, 0, 6);
        planLayout_->addWidget(warning);
    }
    for (const SyncAction& action : rendered_->actions) {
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
        symbol->setPixmap(style()
                              ->standardIcon(upload ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown)
                              .pixmap(20, 20));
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
        planLayout_->addWidget(row);
    }
}

// The first time the window shows, it comes to the front as the application's main window.
void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (activated_) return;
    activated_ = true;
    raise();
    activateWindow();
}

}  // namespace pelloran
