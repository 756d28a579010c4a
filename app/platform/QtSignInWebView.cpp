#include "app/platform/QtSignInWebView.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/platform/ProfileCookies.h"

namespace pelloran {

namespace {

ServiceCookie fromQt(const QNetworkCookie& cookie) {
    ServiceCookie result;
    result.name = cookie.name().toStdString();
    result.value = cookie.value().toStdString();
    result.domain = cookie.domain().toStdString();
    result.path = cookie.path().toStdString();
    result.secure = cookie.isSecure();
    result.httpOnly = cookie.isHttpOnly();
    if (!cookie.isSessionCookie())
        result.expiry = clampedTimePoint(
            std::chrono::milliseconds(cookie.expirationDate().toMSecsSinceEpoch()));
    return result;
}

// The store names a cookie by name, domain and path; a cookie added again under the same three
// replaces the earlier one.
bool sameCookie(const ServiceCookie& mirrored, const QNetworkCookie& cookie) {
    return mirrored.name == cookie.name().toStdString() &&
           mirrored.domain == cookie.domain().toStdString() &&
           mirrored.path == cookie.path().toStdString();
}

// Removes the service origin's local storage, IndexedDB databases, Cache Storage and service
// workers, then sets window.storageRemoved.
constexpr const char* removeStorageScript = R"js(
    localStorage.clear();
    sessionStorage.clear();
    Promise.allSettled([
      indexedDB.databases().then(all => Promise.allSettled(all.map(db => new Promise(done => {
        const request = indexedDB.deleteDatabase(db.name);
        request.onsuccess = request.onerror = request.onblocked = done;
      })))),
      caches.keys().then(names => Promise.allSettled(names.map(name => caches.delete(name)))),
      navigator.serviceWorker.getRegistrations().then(
          all => Promise.allSettled(all.map(registration => registration.unregister()))),
    ]).then(() => { window.storageRemoved = true; });
)js";

// Removal of website data reports no completion of its own; the store's cookieRemoved signals
// do. Checked this often, for at most this many times.
constexpr int removalCheckMs = 20;
constexpr int removalChecksMax = 250;

}  // namespace

bool isServiceUrl(const QUrl& url, const QString& serviceHost) {
    return url.isValid() && url.scheme() == QStringLiteral("https") && url.host() == serviceHost &&
           !serviceHost.isEmpty() && url.port() == -1;
}

SignInPage::SignInPage(QWebEngineProfile* profile, QString serviceHost, QObject* parent)
    : QWebEnginePage(profile, parent), serviceHost_(std::move(serviceHost)) {
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

bool SignInPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (policy_) return policy_(url, type, isMainFrame);
    return isServiceUrl(url, serviceHost_);
}

// A window that a link asks for (target=_blank) never comes into being. Its first navigation
// is caught by a page that is never shown and put to the policy as a link click, so a link to
// another site is asked about like any other; the catching page then goes.
QWebEnginePage* SignInPage::createWindow(WebWindowType) {
    if (!policy_) return nullptr;
    return new NewWindowRequest(profile(), policy_, this);
}

NewWindowRequest::NewWindowRequest(QWebEngineProfile* profile, SignInPage::NavigationPolicy policy,
                                   QObject* parent)
    : QWebEnginePage(profile, parent), policy_(std::move(policy)) {}

bool NewWindowRequest::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (!handled_) {
        handled_ = true;
        policy_(url, NavigationTypeLinkClicked, true);
        deleteLater();
    }
    return false;
}

QtSignInWebView::QtSignInWebView(const QString& serviceOrigin, const QString& storageName,
                                 QObject* parent)
    : QObject(parent), origin_(serviceOrigin) {
    profile_ = new QWebEngineProfile(storageName);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    seedMirror();
    page_ = new SignInPage(profile_, QUrl(serviceOrigin).host());
    view_ = new QWebEngineView;
    view_->setObjectName(QStringLiteral("webView"));
    page_->setParent(view_);
    view_->setPage(page_);

    QWebEngineCookieStore* store = profile_->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &QtSignInWebView::cookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &QtSignInWebView::cookieRemoved);
    store->loadAllCookies();

    // A page that does not finish loading in time is stopped, as a request with a timeout would.
    loadTimer_.setSingleShot(true);
    connect(&loadTimer_, &QTimer::timeout, this, [this] {
        if (view_) page_->triggerAction(QWebEnginePage::Stop);
    });
    connect(page_, &QWebEnginePage::loadFinished, this, [this] { loadTimer_.stop(); });

    removalTimer_.setInterval(removalCheckMs);
    connect(&removalTimer_, &QTimer::timeout, this, &QtSignInWebView::checkRemoval);
}

// The store reports the cookies it loads from the profile's disk through none of its signals, so
// the mirror starts from what the profile kept (a session that outlived the last run), read
// before the engine opens its database. Later changes reach the mirror through the signals.
void QtSignInWebView::seedMirror() {
    if (profile_->isOffTheRecord()) return;
    try {
        mirror_ = readProfileCookies(profile_->persistentStoragePath().toStdString(),
                                     std::chrono::system_clock::now());
    } catch (const std::exception& error) {
        // Without them the user signs in again; the reason goes to the log.
        qWarning("%s", error.what());
    }
}

// The page (a child of the view) must go before the profile it was made with.
QtSignInWebView::~QtSignInWebView() {
    if (view_) {
        delete view_;
    }
    delete storagePage_;
    delete profile_;
}

void QtSignInWebView::setCookiesChangedHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
}

void QtSignInWebView::cookieAdded(const QNetworkCookie& cookie) {
    std::erase_if(mirror_, [&](const ServiceCookie& c) { return sameCookie(c, cookie); });
    mirror_.push_back(fromQt(cookie));
    scheduleNotification();
}

void QtSignInWebView::cookieRemoved(const QNetworkCookie& cookie) {
    std::erase_if(mirror_, [&](const ServiceCookie& c) { return sameCookie(c, cookie); });
    scheduleNotification();
}

// Several changes in one turn of the event loop (a sign-in sets a few cookies) give one call.
void QtSignInWebView::scheduleNotification() {
    if (notificationQueued_) return;
    notificationQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        notificationQueued_ = false;
        if (handler_) handler_();
    });
}

void QtSignInWebView::removeAllWebsiteData(std::function<void()> done) {
    profile_->cookieStore()->deleteAllCookies();
    profile_->clearHttpCache();
    profile_->clearAllVisitedLinks();
    removeStorage();
    removals_.push_back(std::move(done));
    removalChecks_ = 0;
    removalTimer_.start();
}

// The profile offers no call for the origin's storage, so it is removed by the origin itself:
// a script in a blank document of the service origin that is never shown (it needs no network
// and works whatever the view shows). Session storage belongs to the view's own page, so that
// page clears its part too when it shows the service. The scripts run in their own world: the
// page's scripts cannot change what they call.
void QtSignInWebView::removeStorage() {
    storageRemoved_ = false;
    if (isServiceUrl(page_->url(), QUrl(origin_).host()))
        page_->runJavaScript(QStringLiteral("sessionStorage.clear();"),
                             QWebEngineScript::ApplicationWorld);
    delete storagePage_;
    storagePage_ = new QWebEnginePage(profile_, this);
    connect(storagePage_, &QWebEnginePage::loadFinished, this, [this] {
        storagePage_->runJavaScript(QString::fromUtf8(removeStorageScript),
                                    QWebEngineScript::ApplicationWorld);
    });
    storagePage_->setHtml(QString(), QUrl(origin_ + QStringLiteral("/")));
}

// Completes the waiting removals once the store has reported every cookie gone and the storage
// script has finished (or after a few seconds, when a page set a new cookie meanwhile: the
// mirror then holds exactly that one).
void QtSignInWebView::checkRemoval() {
    if (!storageRemoved_ && storagePage_)
        storagePage_->runJavaScript(QStringLiteral("window.storageRemoved === true"),
                                    QWebEngineScript::ApplicationWorld,
                                    [self = QPointer<QtSignInWebView>(this)](const QVariant& done) {
                                        if (self && done.toBool()) self->storageRemoved_ = true;
                                    });
    if ((!mirror_.empty() || !storageRemoved_) && ++removalChecks_ < removalChecksMax) return;
    removalTimer_.stop();
    auto waiting = std::move(removals_);
    removals_.clear();
    for (auto& done : waiting) done();
}

void QtSignInWebView::load(const std::string& url) {
    if (!view_) return;
    page_->load(QUrl(QString::fromStdString(url)));
    loadTimer_.start(loadTimeout_);
}

}  // namespace pelloran
