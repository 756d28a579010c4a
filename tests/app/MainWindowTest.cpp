// The real main window over a model with fakes of the desktop facilities and the real local
// cloud behind it: every control is found by its object name and driven with real clicks and
// keys; every enabled, shown and text state is read back from the widgets.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <atomic>
#include <string>
#include <vector>

#include "app/ui/FailureDetailLabel.h"
#include "app/ui/MainWindow.h"
#include "app/ui/TrayIcon.h"
#include "core/records/Sha256.h"
#include "tests/app/AppModelFakes.h"
#include "tests/app/CloudTestSupport.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

using namespace std::chrono_literals;

const char* const initialMessage = "Connect your Pelloran account to begin.";

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    }

    // Each test signs in as its own user, so the shared cloud's files never mix.
    static std::string freshUser() {
        static std::atomic<int> next{0};
        const std::string email = "window-" + std::to_string(next++) + "@pelloran.localhost";
        sharedCloud().addUser(email, "window-password");
        return email;
    }

    bool idle() {
        return waitUntil([&] { return !h->busy(); });
    }

    void connect() {
        h.web->setCookies({sessionCookie(session)});
        click(window, "useSignedInAccountButton");
        ASSERT_TRUE(idle());
        ASSERT_TRUE(h->connected()) << message(*h);
    }

    void pair() {
        h.chooser->answer = folder.path();
        click(window, "chooseFolderButton");
        ASSERT_EQ(h.chooser->shown, 1);
    }

    void reviewByButton() {
        click(window, "reviewSyncButton");
        ASSERT_TRUE(idle());
    }

    bool enabled(const char* name) { return child(window, name)->isEnabled(); }
    bool shown(const char* name) { return child(window, name)->isVisibleTo(&window); }
    QString text(const char* name) { return child<QLabel>(window, name)->text(); }
    // The plan area's lines, top to bottom.
    std::vector<QWidget*> planLines() {
        std::vector<QWidget*> lines;
        if (auto* plan = child(window, "planView"))
            for (int i = 0; i < plan->layout()->count(); ++i)
                lines.push_back(plan->layout()->itemAt(i)->widget());
        return lines;
    }
    QWidget* detailShows() { return child<QStackedWidget>(window, "detail")->currentWidget(); }

    std::string email = freshUser();
    LocalCloudProcess::Session session = sharedCloud().createSession(email);
    TempFolder support{"window-support"};
    TempFolder folder{"window-folder"};
    ModelHarness h{cloudConfig(), support.path()};
    MainWindow window{*h};
};

TEST_F(MainWindowTest, NotConnectedOffersOnlySignInAndNavigation) {
    // The sidebar, top to bottom, with its texts.
    struct Element {
        const char* name;
        const char* text;
    };
    const std::vector<Element> sidebar = {
        {"headerText", "pelloran"},
        {"titleLabel", "Driver"},
        {"statusLabel", "Not connected"},
        {"openSignInButton", "Open sign-in"},
        {"useSignedInAccountButton", "Use signed-in account"},
        {"cloudDriveButton", "Cloud drive"},
        {"macSyncButton", "Mac sync"},
        {"footerLabel", "Private files. Your account."},
    };
    int lastTop = -1;
    for (const Element& e : sidebar) {
        QWidget* w = child(window, e.name);
        ASSERT_NE(w, nullptr);
        const QString shownText = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                           : qobject_cast<QPushButton*>(w)->text();
        EXPECT_EQ(shownText.toStdString(), e.text);
        const int top = w->mapTo(&window, QPoint(0, 0)).y();
        EXPECT_GT(top, lastTop) << e.name << " is out of order";
        lastTop = top;
    }
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pelloran Driver"));
    EXPECT_GE(window.minimumWidth(), 940);
    EXPECT_GE(window.minimumHeight(), 640);

    EXPECT_FALSE(shown("signOutButton"));
    EXPECT_TRUE(enabled("useSignedInAccountButton"));
    for (const char* name : {"reviewSyncButton", "chooseFolderButton", "syncNowButton",
                             "automaticReviewToggle", "automaticSyncToggle"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(window.reviewAction()->isEnabled());
    EXPECT_EQ(window.reviewAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    for (const char* name : {"stopButton", "progressIndicator", "retryButton", "planView"})
        EXPECT_FALSE(shown(name)) << name;

    EXPECT_EQ(text("messageLabel").toStdString(), initialMessage);
    EXPECT_EQ(child(window, "messageLabel")->accessibleName().toStdString(),
              std::string("Sync status: ") + initialMessage);
    EXPECT_EQ(text("folderLabel").toStdString(), "No folder selected");

    // Ctrl+R does nothing while not connected.
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(h->busy());
    EXPECT_EQ(message(*h), initialMessage);

    // The detail area follows showBrowser; the two page buttons navigate the web view.
    EXPECT_EQ(detailShows(), child(window, "browserPlaceholder"));
    click(window, "macSyncButton");
    EXPECT_FALSE(h->showBrowser());
    EXPECT_EQ(detailShows(), child(window, "syncScroll"));
    const size_t loadsBefore = h.web->loads.size();
    click(window, "cloudDriveButton");
    EXPECT_EQ(detailShows(), child(window, "browserPlaceholder"));
    click(window, "macSyncButton");
    click(window, "openSignInButton");
    EXPECT_EQ(detailShows(), child(window, "browserPlaceholder"));
    ASSERT_EQ(h.web->loads.size(), loadsBefore + 2);
    EXPECT_EQ(h.web->loads[loadsBefore], "https://pelloran.localhost/app#cloud-files");
    EXPECT_EQ(h.web->loads[loadsBefore + 1], "https://pelloran.localhost/sign-in");
}

TEST_F(MainWindowTest, ReviewSyncAndStopFollowConnectionPlanAndBusy) {
    connect();
    EXPECT_EQ(text("statusLabel"), QStringLiteral("Connected"));
    EXPECT_TRUE(shown("signOutButton"));
    EXPECT_EQ(detailShows(), child(window, "syncScroll"));
    for (const char* name :
         {"reviewSyncButton", "chooseFolderButton", "automaticReviewToggle", "automaticSyncToggle"})
        EXPECT_TRUE(enabled(name)) << name;
    EXPECT_TRUE(window.reviewAction()->isEnabled());

    pair();
    EXPECT_EQ(text("folderLabel").toStdString(), folder.path().filename().string());

    // A plan without actions: shown, but nothing to sync.
    reviewByButton();
    ASSERT_TRUE(h->hasPlan()) << message(*h);
    EXPECT_TRUE(h->plan()->actions.empty());
    EXPECT_TRUE(shown("planView"));
    EXPECT_FALSE(enabled("syncNowButton"));

    // Ctrl+R starts the same review as the button.
    writeFile(folder / "a.txt", "one");
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(h->busy());
    EXPECT_EQ(message(*h), "Reading metadata and local checksums. No files are being changed.");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(h->hasPlan()) << message(*h);
    ASSERT_EQ(h->plan()->actions.size(), 1u);
    EXPECT_TRUE(enabled("syncNowButton"));

    // While the sync runs: only Stop (and the review toggle) can be used.
    sharedCloud().addFault({{"method", "POST"},
                            {"path", "/api/files/upload"},
                            {"action", "delay"},
                            {"delayMs", 5000}});
    click(window, "syncNowButton");
    ASSERT_TRUE(h->busy());
    for (const char* name : {"syncNowButton", "reviewSyncButton", "chooseFolderButton",
                             "useSignedInAccountButton", "automaticSyncToggle"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(window.reviewAction()->isEnabled());
    EXPECT_TRUE(enabled("automaticReviewToggle"));
    EXPECT_TRUE(shown("progressIndicator"));
    EXPECT_TRUE(shown("stopButton"));
    EXPECT_TRUE(enabled("stopButton"));

    click(window, "stopButton");
    sharedCloud().clearFaults();
    const std::string stopped =
        "Sync stopped. Files already transferred remain. Review again; unconfirmed uploads stay "
        "in the recovery journal.";
    EXPECT_FALSE(h->busy());
    EXPECT_EQ(message(*h), stopped);
    EXPECT_EQ(text("messageLabel").toStdString(), stopped);
    EXPECT_EQ(child(window, "messageLabel")->accessibleName().toStdString(),
              "Sync status: " + stopped);
    EXPECT_FALSE(shown("stopButton"));
    EXPECT_FALSE(shown("progressIndicator"));
    EXPECT_FALSE(shown("planView"));
    EXPECT_TRUE(enabled("reviewSyncButton"));
    // The late answer of the stopped upload changes nothing on screen.
    spin(5500ms);
    EXPECT_EQ(text("messageLabel").toStdString(), stopped);
}

TEST_F(MainWindowTest, FailureDetailNamesTheFileUnderTheStatusAndRevealsIt) {
    connect();
    pair();
    EXPECT_FALSE(shown("messageDetailLabel"));
    writeFile(folder / "Meeting 10:30.txt", "agenda");
    reviewByButton();

    // The status text stays the fixed one; the line under it says which file and why.
    EXPECT_EQ(text("messageLabel").toStdString(), "An unsafe path or symbolic link was blocked.");
    auto* detail = child<QLabel>(window, "messageDetailLabel");
    ASSERT_TRUE(shown("messageDetailLabel"));
    EXPECT_EQ(detail->text().toStdString(),
              "<a href=\"reveal\">Meeting 10:30.txt</a>: name contains ':'");
    EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_GT(detail->mapTo(&window, QPoint(0, 0)).y(),
              child(window, "messageLabel")->mapTo(&window, QPoint(0, 0)).y());

    // A click on the path reveals the file (here: hands it to the test).
    std::vector<QString> revealed;
    static_cast<FailureDetailLabel*>(detail)->setReveal(
        [&](const QString& file) { revealed.push_back(file); });
    QTest::mouseClick(detail, Qt::LeftButton, {}, QPoint(4, detail->height() / 2));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].toStdString(), (folder.path() / "Meeting 10:30.txt").string());

    // The next message without a detail hides the line.
    std::filesystem::remove(folder / "Meeting 10:30.txt");
    reviewByButton();
    EXPECT_EQ(message(*h), "Up to date. No transfers prepared.");
    EXPECT_FALSE(shown("messageDetailLabel"));
}

TEST_F(MainWindowTest, PlanShowsWarningsThenRowsInPlanOrder) {
    sharedCloud().seedFile({{"path", "p1.txt"}, {"content", "x"}, {"state", "pending"}}, email);
    sharedCloud().seedFile({{"path", "p2.txt"}, {"content", "y"}, {"state", "pending"}}, email);
    const std::string cloudVersion(1234, 'c');
    sharedCloud().seedFile({{"path", "c.txt"}, {"content", cloudVersion}}, email);
    writeFile(folder / "c.txt", "mine");
    writeFile(folder / "a/b.txt", "new");
    connect();
    pair();
    reviewByButton();
    ASSERT_TRUE(h->hasPlan()) << message(*h);
    ASSERT_EQ(h->plan()->warnings.size(), 2u);
    ASSERT_EQ(h->plan()->actions.size(), 3u);

    // Warnings first, in orange, then one row per action, in the plan's order.
    const std::vector<QWidget*> lines = planLines();
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<std::string> warnings = {
        "p1.txt: cloud state is pending; no transfer prepared.",
        "p2.txt: cloud state is pending; no transfer prepared."};
    for (size_t i = 0; i < 2; ++i) {
        auto* warning = qobject_cast<QLabel*>(lines[i]);
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->objectName(), QStringLiteral("planWarning"));
        EXPECT_EQ(warning->text().toStdString(), warnings[i]);
        EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(255, 149, 0));
    }

    const std::string cloudCopy = "c (Cloud " + sha256(cloudVersion).substr(0, 12) + ").txt";
    const std::string macCopy = "c (Mac " + sha256(std::string("mine")).substr(0, 12) + ").txt";
    struct Row {
        std::string title;
        std::string detail;
        const char* symbol;
    };
    // Path order: "a/b.txt" before "c.txt"; for c.txt the Mac copy's upload, then the download.
    const std::vector<Row> rows = {
        {"Upload → a/b.txt", "3 bytes", "uploadSymbol"},
        {"Upload → " + macCopy, "4 bytes · Conflict copy; original preserved", "uploadSymbol"},
        {"Download → " + cloudCopy, "1.2 kB · Conflict copy; original preserved", "downloadSymbol"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        QWidget* row = lines[2 + i];
        EXPECT_EQ(row->objectName(), QStringLiteral("planRow"));
        EXPECT_EQ(row->property("actionId").toString().toStdString(), h->plan()->actions[i].id());
        EXPECT_EQ(child<QLabel>(*row, "planRowTitle")->text().toStdString(), rows[i].title);
        EXPECT_EQ(child<QLabel>(*row, "planRowDetail")->text().toStdString(), rows[i].detail);
        EXPECT_NE(row->findChild<QLabel*>(QString::fromUtf8(rows[i].symbol)), nullptr);
    }
}

TEST_F(MainWindowTest, RowsFollowASlowedSyncFromWaitingThroughRunningToDone) {
    connect();
    pair();
    writeFile(folder / "a.txt", std::string(2000, 'a'));
    writeFile(folder / "b.txt", std::string(3000, 'b'));
    reviewByButton();
    ASSERT_TRUE(h->hasPlan()) << message(*h);
    ASSERT_EQ(h->plan()->actions.size(), 2u);

    const std::vector<QWidget*> rows = planLines();
    ASSERT_EQ(rows.size(), 2u);
    const auto state = [&](std::size_t i) { return rows[i]->property("state").toString(); };
    const auto rowText = [&](std::size_t i, const char* name) {
        return child<QLabel>(*rows[i], name)->text();
    };
    const auto rowShows = [&](std::size_t i, const char* name) {
        return child(*rows[i], name)->isVisibleTo(&window);
    };
    // A reviewed plan's rows carry no state yet.
    EXPECT_TRUE(state(0).isEmpty());
    EXPECT_FALSE(shown("runOverall"));
    EXPECT_FALSE(shown("runSummary"));

    // The service holds the first upload's answer back: it runs, the second waits.
    sharedCloud().addFault({{"method", "POST"},
                            {"path", "/api/files/upload"},
                            {"action", "delay"},
                            {"delayMs", 3000}});
    click(window, "syncNowButton");
    ASSERT_TRUE(waitUntil([&] { return state(0) == QStringLiteral("running"); }));
    EXPECT_EQ(state(1), QStringLiteral("waiting"));
    EXPECT_TRUE(rowShows(0, "planRowProgress"));
    EXPECT_TRUE(rowShows(0, "planRowBytes"));
    EXPECT_TRUE(rowText(0, "planRowBytes").endsWith(QStringLiteral(" of 2.0 kB")));
    EXPECT_FALSE(rowShows(1, "planRowProgress"));
    EXPECT_EQ(rowText(1, "planRowState"), QStringLiteral("Waiting"));
    EXPECT_TRUE(shown("runOverall"));
    EXPECT_TRUE(text("runOverall").startsWith(QStringLiteral("0 of 2 · ")));
    EXPECT_TRUE(text("runOverall").endsWith(QStringLiteral(" of 5.0 kB")));

    ASSERT_TRUE(idle());
    sharedCloud().clearFaults();
    EXPECT_EQ(message(*h), "Reviewed transfers completed. Review again for any remaining changes.");
    // The rows stay, done, with the overall count and the run's summary.
    EXPECT_TRUE(shown("planView"));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(state(i), QStringLiteral("done"));
        EXPECT_EQ(rowText(i, "planRowState"), QStringLiteral("Done"));
        EXPECT_FALSE(rowShows(i, "planRowProgress"));
    }
    EXPECT_EQ(text("runOverall"), QStringLiteral("2 of 2 · 5.0 kB of 5.0 kB"));
    EXPECT_TRUE(shown("runSummary"));
    EXPECT_TRUE(text("runSummary").startsWith(QStringLiteral("2 uploads · 5.0 kB in ")))
        << text("runSummary").toStdString();

    // The next review starts afresh.
    reviewByButton();
    EXPECT_FALSE(shown("runSummary"));
    EXPECT_FALSE(shown("runOverall"));

    // The Activity view lists what happened, newest first (once the last entry has landed in
    // the log, which is written off the event loop's thread).
    auto* activity = child<QListWidget>(window, "activityList");
    ASSERT_NE(activity, nullptr);
    const auto line = [&](int row) { return activity->item(row)->text().toStdString(); };
    ASSERT_TRUE(waitUntil([&] {
        return activity->count() >= 3 && line(0).find("Manual review") != std::string::npos;
    }));
    EXPECT_NE(line(0).find("Manual review, completed: Up to date. No transfers prepared."),
              std::string::npos)
        << line(0);
    EXPECT_NE(line(1).find("Manual sync, completed: 2 uploads · 5.0 kB in "), std::string::npos)
        << line(1);
    EXPECT_NE(line(2).find("Manual review, completed: Review 2 transfers"), std::string::npos)
        << line(2);
}

TEST_F(MainWindowTest, StatusIconMenuAndClosingWithoutAStatusIconHost) {
    TrayIcon tray(*h, window);
    std::vector<std::string> texts;
    for (QAction* action : tray.menu().actions())
        if (!action->isSeparator()) texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"No run yet", "Open", "Review sync", "Quit"}));

    connect();
    pair();
    reviewByButton();
    ASSERT_TRUE(waitUntil([&] {
        return tray.menu().actions().front()->text().startsWith(QStringLiteral("Last run: "));
    }));
    EXPECT_NE(tray.menu().actions().front()->text().toStdString().find(
                  "Manual review, completed: Up to date."),
              std::string::npos);

    // Xvfb has no status-icon host: even with automation on there is no icon, and closing the
    // window closes it as before.
    click(window, "automaticReviewToggle");
    ASSERT_TRUE(h->automaticReview());
    EXPECT_FALSE(tray.shown());
    window.close();
    EXPECT_FALSE(window.isVisible());
}

TEST(PlanRowTextTest, TitlesNameTheDestinationAndSizesAreDecimal) {
    struct Case {
        SyncAction action;
        std::string title;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {SyncAction(SyncAction::Kind::upload, "a/b.txt", "a/b.txt", "", 0, std::nullopt, false),
         "Upload → a/b.txt", "0 bytes"},
        {SyncAction(SyncAction::Kind::download, "c (Cloud 0123456789ab).txt", "c.txt", "", 1234,
                    std::nullopt, true),
         "Download → c (Cloud 0123456789ab).txt", "1.2 kB · Conflict copy; original preserved"},
        {SyncAction(SyncAction::Kind::upload, "d.txt", "d (Mac 0123456789ab).txt", "", 1,
                    std::nullopt, true),
         "Upload → d (Mac 0123456789ab).txt", "1 byte · Conflict copy; original preserved"},
        {SyncAction(SyncAction::Kind::download, "e.bin", "e.bin", "", 8388608, std::nullopt, false),
         "Download → e.bin", "8.4 MB"},
        {SyncAction(SyncAction::Kind::download, "f.bin", "f.bin", "", 999, std::nullopt, false),
         "Download → f.bin", "999 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planRowTitle(c.action).toStdString(), c.title);
        EXPECT_EQ(planRowDetail(c.action).toStdString(), c.detail);
    }
}

TEST_F(MainWindowTest, PendingUploadOffersRetryAndHoldsAutomaticSyncBack) {
    connect();
    pair();
    writeFile(folder / "e.txt", "pending until checked");
    sharedCloud().addFault(
        {{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "pending"}});
    reviewByButton();
    click(window, "syncNowButton");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(h->hasPending()) << message(*h);
    EXPECT_TRUE(shown("retryButton"));
    EXPECT_TRUE(enabled("retryButton"));
    EXPECT_FALSE(enabled("automaticSyncToggle"));
    EXPECT_TRUE(enabled("automaticReviewToggle"));

    click(window, "retryButton");
    EXPECT_TRUE(h->busy());
    EXPECT_FALSE(enabled("retryButton"));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(shown("retryButton"));  // still pending on the service
    sharedCloud().clearFaults();
}

TEST_F(MainWindowTest, TogglesSetTheModelAndRestartTheTimer) {
    connect();
    pair();
    click(window, "automaticReviewToggle");
    EXPECT_TRUE(h->automaticReview());
    EXPECT_TRUE(h->timerActive());
    EXPECT_TRUE(child<QCheckBox>(window, "automaticReviewToggle")->isChecked());
    click(window, "automaticReviewToggle");
    EXPECT_FALSE(h->automaticReview());
    EXPECT_FALSE(h->timerActive());

    // A refused grant leaves the toggle off; a confirmed one turns it on.
    h.alerts->answer = false;
    click(window, "automaticSyncToggle");
    EXPECT_EQ(h.alerts->shown, 1);
    EXPECT_FALSE(h->automaticSync());
    EXPECT_FALSE(child<QCheckBox>(window, "automaticSyncToggle")->isChecked());
    h.alerts->answer = true;
    click(window, "automaticSyncToggle");
    EXPECT_TRUE(h->automaticSync());
    EXPECT_TRUE(child<QCheckBox>(window, "automaticSyncToggle")->isChecked());
    // Stop-like scope changes (here a new connect) switch it off on screen too.
    click(window, "useSignedInAccountButton");
    EXPECT_FALSE(child<QCheckBox>(window, "automaticSyncToggle")->isChecked());
    ASSERT_TRUE(idle());
}

TEST_F(MainWindowTest, WhileSigningOutThePageButtonsAndStopDoNothing) {
    connect();
    h.web->completeRemovalAtOnce = false;
    click(window, "signOutButton");
    ASSERT_TRUE(waitUntil([&] { return h->signingOut() && h.web->removals == 1; }));
    EXPECT_FALSE(shown("signOutButton"));
    EXPECT_EQ(text("statusLabel"), QStringLiteral("Not connected"));
    EXPECT_TRUE(shown("stopButton"));
    EXPECT_FALSE(enabled("stopButton"));

    const size_t loads = h.web->loads.size();
    ASSERT_FALSE(h->showBrowser());
    click(window, "openSignInButton");
    click(window, "cloudDriveButton");
    EXPECT_FALSE(h->showBrowser());
    EXPECT_EQ(detailShows(), child(window, "syncScroll"));
    EXPECT_EQ(h.web->loads.size(), loads);

    h.web->pendingRemoval();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(h->signingOut());
    EXPECT_EQ(h.web->loads.back(), "https://pelloran.localhost/sign-in");
    EXPECT_FALSE(shown("stopButton"));
}

}  // namespace
}  // namespace pelloran::testing
