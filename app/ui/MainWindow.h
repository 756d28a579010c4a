#pragma once

#include <QMainWindow>

#include "app/ui/ServiceCertificateTrust.h"

class QWebEngineProfile;
class QWebEngineView;

namespace pelloran {

// The application's one window: a sidebar with the account and navigation controls, and a
// detail area that shows the service's sign-in page in an embedded browser (or, once connected,
// the sync view).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    QWebEngineView* webView() const { return webView_; }

private:
    ServiceCertificateTrust trust_;
    QWebEngineProfile* profile_;
    QWebEngineView* webView_;
};

}  // namespace pelloran
