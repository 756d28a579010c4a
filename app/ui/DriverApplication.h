#pragma once

#include <memory>

#include "app/model/AppModel.h"
#include "app/platform/QtDialogs.h"
#include "app/platform/QtSignInWebView.h"
#include "app/ui/CloudBrowser.h"
#include "app/ui/MainWindow.h"
#include "app/ui/TrayIcon.h"

namespace pelloran {

// The configuration this build was made for (the service origin, how to reach it, the CA it may
// be certified by, the application identifier).
AppModelConfig buildConfiguration();

// The application's parts, made in this order and kept for its life: the one model over the
// real desktop facilities (which loads the sign-in page), the sign-in browser over the model's
// web view, and the window. They go in the reverse order.
class DriverApplication {
public:
    explicit DriverApplication(AppModelConfig config, CloudBrowser::OpenExternal openExternal = {});
    ~DriverApplication();

    AppModel& model() const { return *model_; }
    MainWindow& window() const { return *window_; }
    TrayIcon& trayIcon() const { return *tray_; }
    CloudBrowser& browser() const { return *browser_; }
    QtSignInWebView& webView() const { return *webView_; }
    // The model's folder chooser and alerts, and the browser's own alerts (tests answer them).
    QtFolderChooser& folderChooser() const { return *folderChooser_; }
    QtAlerts& alerts() const { return *alerts_; }
    QtAlerts& linkAlerts() { return linkAlerts_; }

private:
    QtSignInWebView* webView_ = nullptr;
    QtFolderChooser* folderChooser_ = nullptr;
    QtAlerts* alerts_ = nullptr;
    std::unique_ptr<AppModel> model_;
    QtAlerts linkAlerts_;
    std::unique_ptr<CloudBrowser> browser_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<TrayIcon> tray_;
};

}  // namespace pelloran
