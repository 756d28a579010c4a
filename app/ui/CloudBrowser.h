#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#include <functional>
#include <string>

#include "app/ui/ServiceCertificateTrust.h"
#include "app/ui/UserActivation.h"

class QWebEngineView;

namespace pelloran {

class Alerts;
class QtSignInWebView;

// Puts the model's sign-in web view into the window and keeps it on the service origin: every
// navigation to the origin is shown inside; every other one is cancelled, and a link the user
// clicked to another http(s) site (in the page or in a new window) is offered for the default
// browser after a question. A navigation that no user input in the view preceded (a page
// script's) is cancelled without a question, so a page cannot prompt the user in a loop. The
// browser never reads cookies or pages, and never makes or copies a web view, so the page and
// its history survive switching to the sync view and back.
class CloudBrowser : public QObject {
    Q_OBJECT
public:
    using OpenExternal = std::function<void(const QUrl&)>;
    // Runs a modal question (`ask`) and returns its answer; lets the application hold its
    // automatic work while the question is open.
    using ModalQuestion = std::function<bool(const std::function<bool()>& ask)>;

    // `alerts` asks the question, through `modal` when given; `openExternal` hands a URL to the
    // default browser (QDesktopServices::openUrl when not given). `caFile` is the CA the service
    // may be certified by beyond the system's store (empty: none).
    CloudBrowser(QtSignInWebView& webView, const QString& serviceOrigin, std::string caFile,
                 Alerts& alerts, OpenExternal openExternal = {}, ModalQuestion modal = {},
                 QObject* parent = nullptr);
    ~CloudBrowser() override;

    // The view to place in the window's detail area.
    QWebEngineView* widget() const;

    // The navigation policy: true shows `url` inside, false cancels the navigation. For a link
    // to another http(s) site that follows the user's input in the view, the question follows
    // from the event loop.
    bool decide(const QUrl& url, QWebEnginePage::NavigationType type);

private:
    void logTrustOnce(const QWebEngineCertificateError& error, bool trusted);

    QtSignInWebView& webView_;
    QString serviceHost_;
    Alerts& alerts_;
    OpenExternal openExternal_;
    ModalQuestion modal_;
    ServiceCertificateTrust trust_;
    UserActivation activation_;
    QSet<QString> loggedTrust_;
};

}  // namespace pelloran
