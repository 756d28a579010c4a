/*
 * Builds the window's File, Sync and Help menus from actions that call the model directly, and
 * keeps their enabled states in step with the model. Each action gets an object name and, when one
 * is given, a shortcut scoped to the window; the shortcut actions are also added to the window
 * itself. The constructor connects the model's changed signal to refresh and runs refresh once, so
 * the states hold before any change arrives. The About box is made on demand and deletes itself
 * when closed.
 */
#include "app/ui/MainMenus.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "app/model/AppModel.h"
#include "pelloran/Version.h"

namespace pelloran {

namespace {

// An empty shortcut leaves the action without one, and its shortcut context is then left unset
// too.
QAction* addAction(QMenu* menu, const QString& text, const char* name,
                   const QKeySequence& shortcut = {}) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromUtf8(name));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

}  // namespace

QString aboutText() {
    // The placeholders are filled in order: the program's version and licence strings, then the Qt
    // version it was compiled against and the one loaded at run time, which can differ.
    return QStringLiteral(
               "<h3>Pelloran Driver %1</h3>"
               "<p>Keeps one folder and your Pelloran cloud area in step. It never deletes and "
               "never overwrites, on either side.</p>"
               "<p>Licence: %2. This program comes with no warranty.</p>"
               "<p>Built with Qt %3, running on Qt %4. Qt is used under the GNU Lesser General "
               "Public License, version 3 (LGPL-3.0-only); its web engine includes Chromium, "
               "under its own open-source licences.</p>")
        .arg(QString::fromUtf8(version), QString::fromUtf8(licence), QStringLiteral(QT_VERSION_STR),
             QString::fromUtf8(qVersion()));
}

MainMenus::MainMenus(AppModel& model, QMainWindow& window)
    : QObject(&window), model_(model), window_(window) {
    QMenuBar* bar = window.menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    chooseFolder_ = addAction(file, QStringLiteral("Choose folder…"), "chooseFolderAction");
    connect(chooseFolder_, &QAction::triggered, this, [this] { model_.chooseFolder(); });
    file->addSeparator();
    quit_ = addAction(file, QStringLiteral("&Quit"), "quitAction",
                      QKeySequence(QStringLiteral("Ctrl+Q")));
    // The menu roles let platforms that move quit and about items into an application menu find
    // these actions.
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [] { QApplication::quit(); });

    QMenu* sync = bar->addMenu(QStringLiteral("&Sync"));
    sync->setObjectName(QStringLiteral("syncMenu"));
    review_ = addAction(sync, QStringLiteral("Review sync"), "reviewSyncAction",
                        QKeySequence(QStringLiteral("Ctrl+R")));
    connect(review_, &QAction::triggered, this, [this] { model_.performReview(false); });
    syncNow_ = addAction(sync, QStringLiteral("Sync now"), "syncNowAction");
    connect(syncNow_, &QAction::triggered, this, [this] { model_.sync(); });
    stop_ = addAction(sync, QStringLiteral("Stop"), "stopAction");
    connect(stop_, &QAction::triggered, this, [this] { model_.stop(); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    about_ = addAction(help, QStringLiteral("About Pelloran Driver"), "aboutAction");
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, &MainMenus::showAbout);
    QAction* aboutQt = addAction(help, QStringLiteral("About Qt"), "aboutQtAction");
    aboutQt->setMenuRole(QAction::AboutQtRole);
    connect(aboutQt, &QAction::triggered, this, [] { QApplication::aboutQt(); });

    // Shortcuts of a menu bar's actions reach the window only when the window holds them too.
    window.addActions({chooseFolder_, quit_, review_, syncNow_, stop_});

    // The actions hold their own states, so this object refreshes on each model change
    // independently of the window's refresh.
    connect(&model_, &AppModel::changed, this, &MainMenus::refresh);
    refresh();
}

void MainMenus::refresh() {
    const bool connected = model_.connected();
    const bool busy = model_.busy();
    const auto& plan = model_.plan();
    // Folder choice and review need a connected, idle model. Sync now needs a plan with at least
    // one action; with no plan, the check stops before reading actions. Stop needs work that is
    // not a sign-out. Example: connected, busy and not signing out leaves only Stop enabled among
    // these four.
    chooseFolder_->setEnabled(connected && !busy);
    review_->setEnabled(connected && !busy);
    syncNow_->setEnabled(plan && !plan->actions.empty() && !busy);
    stop_->setEnabled(busy && !model_.signingOut());
}

// Not modal: the window (and a sync it runs) stays usable while the box is open.
void MainMenus::showAbout() {
    // Parenting to the window places the box over it. WA_DeleteOnClose frees it on close, so each
    // trigger makes a new box.
    auto* box = new QMessageBox(&window_);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About Pelloran Driver"));
    // The icon is the application's window icon, drawn at 64 by 64.
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setTextFormat(Qt::RichText);
    box->setText(aboutText());
    box->setStandardButtons(QMessageBox::Close);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

}  // namespace pelloran
