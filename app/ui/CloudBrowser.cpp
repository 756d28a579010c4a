#include "app/ui/CloudBrowser.h"

#include <QDesktopServices>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineView>

#include "app/platform/Alerts.h"
#include "app/platform/QtSignInWebView.h"
#include "app/ui/Logging.h"

namespace pelloran {

namespace {

// How long after the user's input in the view a navigation still counts as following it: the
// engine turns a click into a navigation within milliseconds, a busy machine within a second.
constexpr std::chrono::milliseconds userActivationWindow{2000};

}  // namespace

CloudBrowser::CloudBrowser(QtSignInWebView& webView, const QString& serviceOrigin,
                           std::string caFile, Alerts& alerts, OpenExternal openExternal,
                           ModalQuestion modal, QObject* parent)
    : QObject(parent),
      webView_(webView),
      serviceHost_(QUrl(serviceOrigin).host()),
      alerts_(alerts),
      openExternal_(std::move(openExternal)),
      modal_(std::move(modal)),
      trust_(std::move(caFile), serviceHost_),
      activation_(webView.view(), userActivationWindow) {
    if (!openExternal_) openExternal_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!modal_) modal_ = [](const std::function<bool()>& ask) { return ask(); };
    webView_.page()->setNavigationPolicy([this](const QUrl& url,
                                                QWebEnginePage::NavigationType type,
                                                bool) { return decide(url, type); });
    // Bound to this object, so the answers stop when the browser goes.
    connect(webView_.page(), &QWebEnginePage::certificateError, this,
            [this](QWebEngineCertificateError error) {
                const bool trusted = trust_.trusts(error.url().host(), error.certificateChain());
                logTrustOnce(error, trusted);
                if (trusted)
                    error.acceptCertificate();
                else
                    error.rejectCertificate();
            });
}

// The engine asks again for each connection; the log says it once per host, certificate and
// answer.
void CloudBrowser::logTrustOnce(const QWebEngineCertificateError& error, bool trusted) {
    const auto& chain = error.certificateChain();
    const QString key = error.url().host() + QLatin1Char(' ') +
                        (chain.isEmpty() ? QString() : chain.front().digest().toHex()) +
                        (trusted ? QStringLiteral(" trusted") : QStringLiteral(" refused"));
    if (loggedTrust_.contains(key)) return;
    loggedTrust_.insert(key);
    if (trusted)
        qCDebug(browserLog).noquote()
            << "The certificate of" << error.url().host()
            << "verifies against the service's CA file; the page may load.";
    else
        qCDebug(browserLog).noquote()
            << "The certificate of" << error.url().host() << "was refused:" << error.description();
}

// Without the browser the page falls back to its own rule: the service origin only.
CloudBrowser::~CloudBrowser() {
    webView_.page()->setNavigationPolicy({});
}

QWebEngineView* CloudBrowser::widget() const {
    return webView_.view();
}

bool CloudBrowser::decide(const QUrl& url, QWebEnginePage::NavigationType type) {
    if (url.isEmpty()) return false;
    if (isServiceUrl(url, serviceHost_)) return true;

    // Redirects, form submissions, typed and other navigations and other schemes end here
    // silently.
    const QString scheme = url.scheme();
    if (type != QWebEnginePage::NavigationTypeLinkClicked ||
        (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")))
        return false;
    // So does a "link click" that no input of the user's preceded: a page script's navigation.
    if (!activation_.consume()) return false;

    // The navigation is cancelled first; the question comes once this callback has returned
    // (a modal loop inside the engine's navigation callback would hold the engine up).
    QTimer::singleShot(0, this, [this, url] {
        const QString host = url.host();
        const bool open = modal_([&] {
            return alerts_.confirm(
                "Open this link in your browser?",
                host.isEmpty() ? std::string("External website") : host.toStdString(),
                "Open in Safari", "Cancel");
        });
        if (open) openExternal_(url);
    });
    return false;
}

}  // namespace pelloran
