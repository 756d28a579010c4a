#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMainWindow;
class QMessageBox;

namespace pelloran {

class AppModel;

// The text of the About box: the program's name, version and licence, and the version and
// licence of the Qt it runs on.
QString aboutText();

// The window's menu bar, as on other Linux desktop applications:
//   File: "Choose folder…", "Quit" (Ctrl+Q)
//   Sync: "Review sync" (Ctrl+R), "Sync now", "Stop"
//   Help: "About Pelloran Driver", "About Qt"
// Each command does what the window's button of the same name does, and is enabled exactly when
// that button is; the states are derived again from the model on each of its changes. Shortcuts
// work wherever the focus is in the window. Actions carry object names (tests find them).
class MainMenus : public QObject {
    Q_OBJECT
public:
    MainMenus(AppModel& model, QMainWindow& window);

    QAction* chooseFolderAction() const { return chooseFolder_; }
    QAction* quitAction() const { return quit_; }
    QAction* reviewAction() const { return review_; }
    QAction* syncNowAction() const { return syncNow_; }
    QAction* stopAction() const { return stop_; }
    QAction* aboutAction() const { return about_; }

private:
    void refresh();
    void showAbout();

    AppModel& model_;
    QMainWindow& window_;
    QAction* chooseFolder_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* review_ = nullptr;
    QAction* syncNow_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* about_ = nullptr;
};

}  // namespace pelloran
