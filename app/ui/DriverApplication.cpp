/*
 * Builds the configuration from build-time values and assembles the application's objects in
 * dependency order. The platform pieces go into the model, the browser is built on the model's web
 * view, the window on the browser's widget, and the tray on the window.
 */
#include "app/ui/DriverApplication.h"

#include <QCoreApplication>
#include <QDir>

#include "app/platform/DesktopNotifier.h"
#include "app/service/ServiceCaFile.h"
#include "app/ui/BuildConfig.h"

namespace pelloran {

AppModelConfig buildConfiguration() {
    AppModelConfig config;
    config.origin = build::serviceOrigin;
    config.connectTo = build::connectTo;
    // The CA file setting is resolved against the executable's directory and the home directory.
    config.caFile =
        resolveServiceCaFile(build::caFile, QCoreApplication::applicationDirPath().toStdString(),
                             QDir::homePath().toStdString());
    config.appId = build::appId;
    return config;
}

DriverApplication::DriverApplication(AppModelConfig config,
                                     CloudBrowser::OpenExternal openExternal) {
    // These are copied out now because `config` is moved into the model below and must not be read
    // after that.
    const QString origin = QString::fromStdString(config.origin);
    const std::string caFile = config.caFile;
    const QString appId = QString::fromStdString(config.appId);

    auto webView = std::make_unique<QtSignInWebView>(origin);
    auto folderChooser = std::make_unique<QtFolderChooser>(appId);
    auto alerts = std::make_unique<QtAlerts>();
    // Raw pointers are taken before ownership moves into AppPlatform. They stay valid only while
    // model_ holds those objects.
    webView_ = webView.get();
    folderChooser_ = folderChooser.get();
    alerts_ = alerts.get();
    model_ = std::make_unique<AppModel>(
        std::move(config),
        AppPlatform{std::move(webView), std::move(folderChooser), std::move(alerts),
                    std::make_unique<QtFolderGrantStore>(appId),
                    std::make_unique<QtApplicationSupport>(),
                    std::make_unique<DesktopNotifier>("Pelloran Driver")});
    // Link questions go through linkAlerts_, not the model's alerts, and each one runs inside
    // model->whileModal. The model is captured by raw pointer.
    browser_ = std::make_unique<CloudBrowser>(
        *webView_, origin, caFile, linkAlerts_, std::move(openExternal),
        [model = model_.get()](const std::function<bool()>& ask) {
            return model->whileModal(ask);
        });
    // The window places the browser's view, so the browser must exist first.
    window_ = std::make_unique<MainWindow>(*model_, browser_->widget());
    tray_ = std::make_unique<TrayIcon>(*model_, *window_);
}

DriverApplication::~DriverApplication() = default;

}  // namespace pelloran
