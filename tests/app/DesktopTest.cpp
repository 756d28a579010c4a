// The habits of a Linux desktop application, on the real window: its menu bar (commands, shortcuts,
// enabled states, the About box), the remembered window geometry, and one running copy per user
// (a second start, also of the real program, brings the first window forward).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/MainMenus.h"
#include "app/ui/MainWindow.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/WindowGeometry.h"
#include "pelloran/Version.h"
#include "tests/app/AppModelFakes.h"
#include "tests/app/CloudTestSupport.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

QString withoutMnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}

class MainMenusTest : public ::testing::Test {
protected:
    MainMenusTest() {
        sharedCloud().addUser(email, "menus-password");
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    }

    void connect() {
        h.web->setCookies({sessionCookie(sharedCloud().createSession(email))});
        click(window, "useSignedInAccountButton");
        ASSERT_TRUE(idle());
        ASSERT_TRUE(h->connected()) << message(*h);
    }
    bool idle() {
        return waitUntil([&] { return !h->busy(); });
    }

    static std::string freshEmail() {
        static std::atomic<int> next{0};
        return "menus-" + std::to_string(next++) + "@pelloran.localhost";
    }

    MainMenus& menus() { return window.menus(); }

    std::string email = freshEmail();
    TempFolder support{"menus-support"};
    TempFolder folder{"menus-folder"};
    ModelHarness h{cloudConfig(), support.path()};
    MainWindow window{*h};
};

TEST_F(MainMenusTest, TheMenuBarHoldsFileSyncAndHelpWithTheirCommands) {
    struct Item {
        const char* text;
        const char* shortcut;  // "": none
    };
    struct Menu {
        const char* title;
        std::vector<Item> items;
    };
    const std::vector<Menu> expected = {
        {"File", {{"Choose folder…", ""}, {"Quit", "Ctrl+Q"}}},
        {"Sync", {{"Review sync", "Ctrl+R"}, {"Sync now", ""}, {"Stop", ""}}},
        {"Help", {{"About Pelloran Driver", ""}, {"About Qt", ""}}},
    };
    const QList<QAction*> bar = window.menuBar()->actions();
    ASSERT_EQ(bar.size(), static_cast<qsizetype>(expected.size()));
    for (size_t m = 0; m < expected.size(); ++m) {
        EXPECT_EQ(withoutMnemonic(bar[m]->text()).toStdString(), expected[m].title);
        std::vector<QAction*> items;
        for (QAction* action : bar[m]->menu()->actions())
            if (!action->isSeparator()) items.push_back(action);
        ASSERT_EQ(items.size(), expected[m].items.size()) << expected[m].title;
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& want = expected[m].items[i];
            EXPECT_EQ(withoutMnemonic(items[i]->text()).toStdString(), want.text);
            EXPECT_EQ(items[i]->shortcut(), QKeySequence(QString::fromUtf8(want.shortcut)))
                << want.text;
        }
    }
    EXPECT_EQ(window.reviewAction(), menus().reviewAction());
}

TEST_F(MainMenusTest, CommandsAreEnabledExactlyWhenTheirButtonsAreAndDoWhatTheyDo) {
    const auto states = [&] {
        return std::vector<bool>{
            menus().chooseFolderAction()->isEnabled(), menus().reviewAction()->isEnabled(),
            menus().syncNowAction()->isEnabled(), menus().stopAction()->isEnabled()};
    };
    const auto buttons = [&] {
        return std::vector<bool>{child(window, "chooseFolderButton")->isEnabled(),
                                 child(window, "reviewSyncButton")->isEnabled(),
                                 child(window, "syncNowButton")->isEnabled(),
                                 child(window, "stopButton")->isVisible()};
    };
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(states(), buttons());
    EXPECT_TRUE(menus().quitAction()->isEnabled());
    EXPECT_TRUE(menus().aboutAction()->isEnabled());

    connect();
    EXPECT_EQ(states(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(states(), buttons());

    h.chooser->answer = folder.path();
    menus().chooseFolderAction()->trigger();
    EXPECT_EQ(h.chooser->shown, 1);
    EXPECT_EQ(h->folderName().toStdString(), folder.path().filename().string());

    writeFile(folder / "menu.txt", "from the menu");
    menus().reviewAction()->trigger();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(h->hasPlan()) << message(*h);
    ASSERT_EQ(h->plan()->actions.size(), 1u);
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(states(), buttons());

    // While the sync runs, Stop is the one command left, and it stops it.
    sharedCloud().addFault({{"method", "POST"},
                            {"path", "/api/files/upload"},
                            {"action", "delay"},
                            {"delayMs", 5000}});
    menus().syncNowAction()->trigger();
    ASSERT_TRUE(h->busy());
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(states(), buttons());
    menus().stopAction()->trigger();
    sharedCloud().clearFaults();
    ASSERT_TRUE(idle());
    EXPECT_EQ(message(*h),
              "Sync stopped. Files already transferred remain. Review again; unconfirmed uploads "
              "stay in the recovery journal.");
}

TEST_F(MainMenusTest, ReviewSyncLooksDisabledWhenItIs) {
    auto* button = child<QPushButton>(window, "reviewSyncButton");
    ASSERT_FALSE(button->isEnabled());
    const QImage disabled = button->grab().toImage();
    connect();
    ASSERT_TRUE(button->isEnabled());
    const QImage enabled = button->grab().toImage();
    ASSERT_EQ(disabled.size(), enabled.size());
    // The prominent colour is for the enabled button only: the middle of the face differs.
    const QPoint middle(enabled.width() / 2, enabled.height() / 4);
    EXPECT_NE(disabled.pixelColor(middle).name(), enabled.pixelColor(middle).name());
    EXPECT_NE(disabled, enabled);
}

TEST_F(MainMenusTest, AboutNamesTheVersionAndTheLicencesWithoutBlockingTheWindow) {
    menus().aboutAction()->trigger();
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    const QString text = box->text();
    for (const QString& part : {QStringLiteral("Pelloran Driver ") + QString::fromUtf8(version),
                                QString::fromUtf8(licence), QStringLiteral("Qt ") + qVersion(),
                                QStringLiteral("LGPL-3.0")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << " not in " << text.toStdString();
    box->close();
    QTRY_VERIFY(window.findChild<QMessageBox*>(QStringLiteral("aboutBox")) == nullptr);
}

TEST(WindowGeometryTest, SizeAndPositionComeBackInTheNextRun) {
    const QString appId = QStringLiteral("test.pelloran.geometry");
    const QRect placed(130, 90, 1000, 700);
    {
        QMainWindow window;
        WindowGeometry geometry(window, appId);
        EXPECT_FALSE(geometry.restore());  // nothing saved yet
        window.setGeometry(placed);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
        QTRY_COMPARE(window.geometry(), placed);
        window.close();
    }
    QMainWindow next;
    WindowGeometry geometry(next, appId);
    ASSERT_TRUE(geometry.restore());
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next, 10000));
    QTRY_COMPARE(next.geometry(), placed);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    TempFolder runtime{"single-instance"};
    const QString directory = QString::fromStdString(runtime.path().string());
};

TEST_F(SingleInstanceTest, ALaterCopyAsksTheFirstToShowItselfAndEnds) {
    auto first = std::make_unique<SingleInstance>(directory, QStringLiteral("test.instance"));
    QSignalSpy asked(first.get(), &SingleInstance::activationRequested);
    ASSERT_EQ(first->claim(), SingleInstance::Claim::first);

    SingleInstance second(directory, QStringLiteral("test.instance"));
    EXPECT_EQ(second.claim(), SingleInstance::Claim::notified);
    EXPECT_TRUE(asked.wait(5000));
    EXPECT_EQ(asked.size(), 1);

    // Another name is another application.
    SingleInstance other(directory, QStringLiteral("test.other"));
    EXPECT_EQ(other.claim(), SingleInstance::Claim::first);

    // Once the first has gone, the next start runs.
    first.reset();
    SingleInstance after(directory, QStringLiteral("test.instance"));
    EXPECT_EQ(after.claim(), SingleInstance::Claim::first);
}

TEST_F(SingleInstanceTest, WhatADeadCopyLeftBehindIsTakenOver) {
    // A lock of a process that no longer exists, and its socket file.
    const pid_t deadPid = ::fork();
    if (deadPid == 0) ::_exit(0);
    ASSERT_GT(deadPid, 0);
    ASSERT_EQ(::waitpid(deadPid, nullptr, 0), deadPid);
    std::ofstream(runtime / "test.dead.lock") << deadPid << "\npelloran-driver\n"
                                              << QSysInfo::machineHostName().toStdString() << "\n";
    std::ofstream(runtime / "test.dead.socket") << "left over";

    SingleInstance next(directory, QStringLiteral("test.dead"));
    EXPECT_EQ(next.claim(std::chrono::seconds(2)), SingleInstance::Claim::first);
    SingleInstance later(directory, QStringLiteral("test.dead"));
    EXPECT_EQ(later.claim(), SingleInstance::Claim::notified);
}

TEST_F(SingleInstanceTest, ASecondStartOfTheProgramBringsTheRunningWindowForward) {
    SingleInstance running(directory, QStringLiteral("org.pelloran.driver"));
    QSignalSpy asked(&running, &SingleInstance::activationRequested);
    ASSERT_EQ(running.claim(), SingleInstance::Claim::first);

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory);
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(PELLORAN_DRIVER_BINARY), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // Keep this side's event loop turning while the program connects and ends.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; },
                          std::chrono::seconds(60)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(second.readAllStandardOutput().contains("already running"));
    EXPECT_TRUE(asked.size() == 1 || asked.wait(5000));
}

// Runs the tour program (the real application's parts in a process of its own) and returns the
// names of the screenshots it took, in order, after checking that each is in `shots` and not
// empty. `home`, when given, holds the per-user directories of the start (its web profile).
std::vector<std::string> runTour(const TempFolder& shots, const std::filesystem::path& folder,
                                 const QStringList& extra = {}, const TempFolder* home = nullptr) {
    QProcess tour;
    if (home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            std::filesystem::create_directories(*home / variable);
            environment.insert(QString::fromUtf8(variable),
                               QString::fromStdString((*home / variable).string()));
        }
        tour.setProcessEnvironment(environment);
    }
    tour.start(
        QStringLiteral(PELLORAN_DRIVER_TOUR_BINARY),
        QStringList{QString::fromStdString(shots.path().string()),
                    QString::fromStdString(folder.string()), QStringLiteral("--connect-to"),
                    QString::fromStdString(cloudConfig().connectTo), QStringLiteral("--ca-file"),
                    QString::fromStdString(cloudConfig().caFile)} +
            extra);
    EXPECT_TRUE(tour.waitForStarted(10000));
    EXPECT_TRUE(tour.waitForFinished(240000));
    EXPECT_EQ(tour.exitCode(), 0) << tour.readAllStandardError().toStdString();

    const QStringList printed =
        QString::fromUtf8(tour.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    std::vector<std::string> steps;
    for (const QString& path : printed) {
        const std::filesystem::path shot(path.toStdString());
        EXPECT_EQ(shot.parent_path(), shots.path());
        EXPECT_GT(std::filesystem::file_size(shot), 1000u) << shot;
        steps.push_back(shot.filename().string());
    }
    return steps;
}

TEST(DriverTourTest, TheRealWindowGoesThroughTheWholeFlowWithAScreenshotPerStep) {
    TempFolder shots("tour-shots");
    TempFolder folder("tour-folder");
    writeFile(folder / "tour.txt", "shown in the tour");
    EXPECT_EQ(runTour(shots, folder.path()),
              (std::vector<std::string>{"1-sign-in.png", "2-sign-in-filled.png", "3-signed-in.png",
                                        "4-connected.png", "5-choose-folder.png",
                                        "6-folder-chosen.png", "7-review.png", "8-synced.png"}));
    bool uploaded = false;
    for (const auto& f : sharedCloud().files()) uploaded = uploaded || f.at("path") == "tour.txt";
    EXPECT_TRUE(uploaded);
}

// Three starts of the application, one after the other has ended, over one data directory: the
// first signs in with the password; the second finds the service page signed in and connects
// without one, then signs out; the third finds the sign-in form and nothing to connect.
TEST(DriverTourTest, ASecondStartStaysSignedInAndAStartAfterSignOutDoesNot) {
    const std::string email = "tour-restart@pelloran.localhost";
    sharedCloud().addUser(email, "restart-password");
    TempFolder home("tour-home");
    TempFolder unused("tour-unused");
    const auto start = [&](const char* part) {
        TempFolder shots("tour-shots");
        return runTour(shots, unused.path(),
                       {QStringLiteral("--part"), QString::fromUtf8(part),
                        QStringLiteral("--email"), QString::fromStdString(email),
                        QStringLiteral("--password"), QStringLiteral("restart-password")},
                       &home);
    };

    ASSERT_EQ(start("sign-in"), (std::vector<std::string>{"1-sign-in.png", "2-sign-in-filled.png",
                                                          "3-signed-in.png", "4-connected.png"}));
    // The web profile that the starts share lives in the data directory given to them.
    const auto profile = home / "XDG_DATA_HOME" / "Pelloran Driver" / "QtWebEngine" / "pelloran";
    EXPECT_TRUE(std::filesystem::is_regular_file(profile / "Cookies")) << profile;

    ASSERT_EQ(
        start("still-signed-in"),
        (std::vector<std::string>{"1-still-signed-in.png", "2-connected.png", "3-signed-out.png"}));
    EXPECT_EQ(start("signed-out"),
              (std::vector<std::string>{"1-sign-in.png", "2-not-connected.png"}));
}

}  // namespace
}  // namespace pelloran::testing
