#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/platform/SignInWebView.h"

class QNetworkCookie;
class QWebEngineProfile;

namespace pelloran {

// True for a URL on the service origin itself: scheme "https", exactly `serviceHost`, and no
// explicit port. Everything else is another site, however close it looks.
bool isServiceUrl(const QUrl& url, const QString& serviceHost);

// The page of the sign-in browser. Script-opened windows are refused, and every navigation is
// put to the navigation policy (without one, only the service origin is allowed). A window a
// link asks for is never made: its navigation goes to the policy as a link click instead.
class SignInPage : public QWebEnginePage {
    Q_OBJECT
public:
    using NavigationPolicy =
        std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;

    SignInPage(QWebEngineProfile* profile, QString serviceHost, QObject* parent = nullptr);

    void setNavigationPolicy(NavigationPolicy policy) { policy_ = std::move(policy); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QString serviceHost_;
    NavigationPolicy policy_;
};

// Stands in for a new window that a page of the sign-in browser asked for: never shown, it puts
// the window's first navigation to the policy as a link click, refuses it and deletes itself.
class NewWindowRequest : public QWebEnginePage {
    Q_OBJECT
public:
    NewWindowRequest(QWebEngineProfile* profile, SignInPage::NavigationPolicy policy,
                     QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    SignInPage::NavigationPolicy policy_;
    bool handled_ = false;
};

// The sign-in browser over Qt WebEngine: one view over one named, persistent profile (the
// session survives a restart of the application as far as the service's cookies say so). The
// cookie store has no synchronous read, so an in-memory mirror follows its cookieAdded and
// cookieRemoved signals (HttpOnly cookies included) and is what the service client reads. The
// mirror starts from the persistent cookies the profile kept from the last run.
class QtSignInWebView : public QObject, public SignInWebView {
    Q_OBJECT
public:
    // `serviceOrigin` is "https://host"; `storageName` names the profile on disk.
    explicit QtSignInWebView(const QString& serviceOrigin,
                             const QString& storageName = QStringLiteral("pelloran"),
                             QObject* parent = nullptr);
    ~QtSignInWebView() override;

    std::vector<ServiceCookie> cookies() const override { return mirror_; }
    void setCookiesChangedHandler(std::function<void()> handler) override;
    void removeAllWebsiteData(std::function<void()> done) override;
    void load(const std::string& url) override;

    // The widget that shows the page; the window places it (and must hand it back, unparented,
    // before it goes: this object deletes it).
    QWebEngineView* view() const { return view_; }
    SignInPage* page() const { return page_; }
    QWebEngineProfile* profile() const { return profile_; }

    // How long a page may take to load before it is stopped.
    void setLoadTimeout(std::chrono::milliseconds timeout) { loadTimeout_ = timeout; }

private:
    void seedMirror();
    void cookieAdded(const QNetworkCookie& cookie);
    void cookieRemoved(const QNetworkCookie& cookie);
    void scheduleNotification();
    void removeStorage();
    void checkRemoval();

    QString origin_;

    QWebEngineProfile* profile_ = nullptr;
    SignInPage* page_ = nullptr;
    QPointer<QWebEngineView> view_;
    std::vector<ServiceCookie> mirror_;
    std::function<void()> handler_;
    bool notificationQueued_ = false;
    QTimer loadTimer_;
    std::chrono::milliseconds loadTimeout_{std::chrono::seconds(60)};
    // Website-data removals waiting for the store to report every cookie gone.
    std::vector<std::function<void()>> removals_;
    QTimer removalTimer_;
    int removalChecks_ = 0;
    // The hidden page that removes the origin's storage, and whether its script has finished.
    QPointer<QWebEnginePage> storagePage_;
    bool storageRemoved_ = true;
};

}  // namespace pelloran
