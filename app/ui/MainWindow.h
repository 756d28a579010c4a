#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ByteCount.h"
#include "app/ui/PlanRowsWidget.h"
#include "core/records/SyncAction.h"

class QAction;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pelloran {

class AppModel;
class FailureDetailLabel;
class MainMenus;
class UpdateThrottle;

// The application's one window, a pure view of the model: a sidebar with the account and
// navigation controls, and a detail area that shows either the sign-in browser or the sync view.
// Every text, enabled and shown state is derived again from the model on each of its changes
// (its run progress at most once a frame: reports come per file; the last one is always shown);
// every control calls one model operation or sets one model property. Controls carry object
// names (tests and accessibility tools find them by these).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `browser` is the sign-in browser's view (placed in the detail area and handed back,
    // unparented, when the window goes: the model owns it); without one the area stays empty.
    explicit MainWindow(AppModel& model, QWidget* browser = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The menu bar's commands; "Review sync" (Ctrl+R) among them.
    MainMenus& menus() const { return *menus_; }
    QAction* reviewAction() const;

    // Asked when the window is closed: true hides it instead, and the application keeps
    // running (the status icon reopens it). None: closing closes.
    void setCloseKeepsRunning(std::function<bool()> keepsRunning) {
        keepsRunning_ = std::move(keepsRunning);
    }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildSidebar(QWidget* sidebar);
    QWidget* buildSyncView();
    void refresh();
    void renderPlan();
    // The progress lines and the plan rows' states, from the model's run progress.
    void refreshProgress();

    AppModel& model_;
    QPointer<QWidget> browser_;
    std::function<bool()> keepsRunning_;
    bool activated_ = false;

    MainMenus* menus_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* useAccountButton_ = nullptr;
    QPushButton* signOutButton_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QWidget* browserPage_ = nullptr;
    QWidget* syncPage_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    QPushButton* reviewButton_ = nullptr;
    QPushButton* syncNowButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    FailureDetailLabel* messageDetail_ = nullptr;
    QLabel* activityLabel_ = nullptr;
    QLabel* overallLabel_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    PlanRowsWidget* planView_ = nullptr;
    QCheckBox* reviewToggle_ = nullptr;
    QCheckBox* syncToggle_ = nullptr;
    // Progress reports come per file read and per chunk sent: shown at most once a frame.
    UpdateThrottle* progressUpdates_ = nullptr;
};

}  // namespace pelloran
