#include "app/ui/MainWindow.h"

#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/ui/BuildConfig.h"

namespace pelloran {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      trust_(build::caFile, QUrl(QString::fromUtf8(build::serviceOrigin)).host()) {
    setWindowTitle(QStringLiteral("Pelloran Driver"));
    setMinimumSize(940, 640);

    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(210);
    auto* sideLayout = new QVBoxLayout(sidebar);
    sideLayout->setContentsMargins(22, 22, 22, 22);
    sideLayout->setSpacing(18);
    auto* title = new QLabel(QStringLiteral("Pelloran Driver"));
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    sideLayout->addWidget(title);
    auto* status = new QLabel(QStringLiteral("Sign in to your Pelloran account."));
    status->setObjectName(QStringLiteral("status"));
    status->setWordWrap(true);
    sideLayout->addWidget(status);
    sideLayout->addStretch(1);

    // One named, persistent profile, so the service's session survives a restart.
    profile_ = new QWebEngineProfile(QStringLiteral("pelloran"), this);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    webView_ = new QWebEngineView;
    webView_->setObjectName(QStringLiteral("webView"));
    auto* page = new QWebEnginePage(profile_, webView_);
    trust_.attach(page);
    webView_->setPage(page);
    webView_->setUrl(QUrl(QString::fromUtf8(build::serviceOrigin) + QStringLiteral("/sign-in")));

    auto* detail = new QStackedWidget;
    detail->setObjectName(QStringLiteral("detail"));
    detail->addWidget(webView_);

    auto* split = new QSplitter;
    split->addWidget(sidebar);
    split->addWidget(detail);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    setCentralWidget(split);
}

// The page must go before the profile it was made with.
MainWindow::~MainWindow() {
    delete webView_;
}

}  // namespace pelloran
