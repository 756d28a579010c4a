#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace pelloran {

class AppModel;
class MainWindow;

// The status icon while automatic review or sync is on, so that they go on with the window
// closed. Its menu shows the last run ("Last run: …") and offers "Open" (shows the window),
// "Review sync" and "Quit". It is shown only where the desktop has a status-icon host; while it
// is shown, closing the window hides it and the application keeps running, otherwise closing
// the window quits as before.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(AppModel& model, MainWindow& window, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The icon is on screen (a host exists and automatic review or sync is on).
    bool shown() const { return shown_; }
    QMenu& menu() const { return *menu_; }

private:
    void refresh();

    AppModel& model_;
    MainWindow& window_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QAction* lastRun_ = nullptr;
    QAction* review_ = nullptr;
    bool shown_ = false;
};

}  // namespace pelloran
