// The Qt implementations of the desktop facilities: the real dialogs answered through their
// seams, the settings and the data directory (in the test program's own per-user directories),
// and the cookies a web profile kept on disk.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/ProfileCookies.h"
#include "app/platform/QtDialogs.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

TEST(QtAlertsTest, TheChosenButtonDecidesAndClosingMeansNo) {
    struct Case {
        const char* answer;  // the button's text, or nullptr to close the box
        bool confirmed;
    };
    for (const Case c :
         {Case{"Open in Safari", true}, Case{"Cancel", false}, Case{nullptr, false}}) {
        QtAlerts alerts;
        std::vector<std::string> buttons;
        QString text, informative;
        alerts.setAnswerer([&](QMessageBox& box) {
            text = box.text();
            informative = box.informativeText();
            for (QAbstractButton* b : box.buttons()) buttons.push_back(b->text().toStdString());
            if (!c.answer) {
                box.reject();
                return;
            }
            for (QAbstractButton* b : box.buttons())
                if (b->text() == QString::fromUtf8(c.answer)) b->click();
        });
        EXPECT_EQ(alerts.confirm("Open this link in your browser?", "example.org", "Open in Safari",
                                 "Cancel"),
                  c.confirmed)
            << (c.answer ? c.answer : "closed");
        EXPECT_EQ(text, QStringLiteral("Open this link in your browser?"));
        EXPECT_EQ(informative, QStringLiteral("example.org"));
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "Open in Safari"}));
    }
}

TEST(QtFolderChooserTest, ReturnsTheChosenDirectoryOrNothingWhenCancelled) {
    TempFolder folder("chooser");
    QtFolderChooser chooser;
    chooser.setAnswerer([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(folder.path().string()));
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(chooser.chooseDirectory("Choose sync folder", "Only this folder"), folder.path());

    chooser.setAnswerer([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(chooser.chooseDirectory("Choose sync folder", "Only this folder"), std::nullopt);
}

TEST(QtFolderChooserTest, OpensAtHomeThenAtTheLastChosenFolderWithItsSentenceInside) {
    auto folder = std::make_unique<TempFolder>("chooser-start");
    const QString chosen = QString::fromStdString(folder->path().string());
    const std::string prompt = "Choose sync folder";
    const std::string sentence =
        "Only this folder will be scanned. Hidden files and symbolic links are excluded. "
        "Existing files are never overwritten or deleted.";
    struct Seen {
        QString title, directory, sentence;
        bool sentenceShown = false;
    } seen;
    const auto look = [&](QFileDialog& dialog) {
        seen.title = dialog.windowTitle();
        seen.directory = dialog.directory().absolutePath();
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("folderChooserMessage"));
        seen.sentence = label ? label->text() : QString();
        seen.sentenceShown = label && label->isVisible();
    };
    const auto lookAndCancel = [&](QFileDialog& dialog) {
        look(dialog);
        dialog.reject();
    };
    const QString appId = QStringLiteral("test.pelloran.chooser");
    {
        QtFolderChooser chooser(appId);
        chooser.setAnswerer([&](QFileDialog& dialog) {
            look(dialog);
            dialog.setDirectory(chosen);
            static_cast<QDialog&>(dialog).accept();
        });
        EXPECT_EQ(chooser.chooseDirectory(prompt, sentence), folder->path());
        EXPECT_EQ(seen.title.toStdString(), prompt);
        EXPECT_EQ(seen.directory, QDir::homePath());
        EXPECT_EQ(seen.sentence.toStdString(), sentence);
        EXPECT_TRUE(seen.sentenceShown);

        chooser.setAnswerer(lookAndCancel);
        EXPECT_EQ(chooser.chooseDirectory(prompt, sentence), std::nullopt);
        EXPECT_EQ(seen.directory, chosen);
    }
    // A later run of the application opens in the folder chosen before, and at home once that
    // folder is gone.
    QtFolderChooser later(appId);
    later.setAnswerer(lookAndCancel);
    later.chooseDirectory(prompt, sentence);
    EXPECT_EQ(seen.directory, chosen);
    folder.reset();
    later.chooseDirectory(prompt, sentence);
    EXPECT_EQ(seen.directory, QDir::homePath());
}

TEST(QtSettingsTest, GrantsRoundTripPerApplicationAndTheDataDirectoryIsXdgDataHome) {
    QtFolderGrantStore store(QStringLiteral("test.pelloran.settings"));
    QtFolderGrantStore other(QStringLiteral("test.pelloran.other"));
    const std::string key = "folder-" + std::string(64, 'a');
    EXPECT_EQ(store.load(key), std::nullopt);
    const std::string grant("{\"path\":\"/tmp/x\",\"identity\":\"1:2\"}\0binary", 40);
    store.store(key, grant);
    EXPECT_EQ(store.load(key), grant);
    EXPECT_EQ(QtFolderGrantStore(QStringLiteral("test.pelloran.settings")).load(key), grant);
    EXPECT_EQ(other.load(key), std::nullopt);
    store.store(key, "replaced");
    EXPECT_EQ(store.load(key), "replaced");

    QtApplicationSupport support;
    const std::filesystem::path directory = support.directory();
    EXPECT_EQ(directory, std::filesystem::path(::getenv("XDG_DATA_HOME")));
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

// The web engine's cookie database, as its profile leaves it: the columns it is read by.
constexpr const char* cookieTable =
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, "
    "name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB NOT NULL, path TEXT NOT NULL, "
    "expires_utc INTEGER NOT NULL, is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL, "
    "has_expires INTEGER NOT NULL, is_persistent INTEGER NOT NULL)";

TEST(ProfileCookiesTest, KeepsTheFreshPersistentCookiesInTheClearAsTheStoreWouldSendThem) {
    TempFolder profile("profile-cookies");
    EXPECT_TRUE(readProfileCookies(profile.path(), std::chrono::system_clock::now()).empty());

    // Microseconds since 1601: 2026-12-12 12:00:00 UTC is 13441550400 s.
    constexpr long long noon = 13441550400LL * 1000000;
    constexpr long long hour = 3600LL * 1000000;
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797076800));
    const std::string rows =
        "INSERT INTO cookies VALUES"
        // creation, host, name, value, encrypted, path, expires, secure, httponly, has, persistent
        "(2, 'pelloran.localhost', 'pelloran_session', 'abc', x'', '/', " +
        std::to_string(noon + hour) +
        ", 1, 1, 1, 1),"
        "(1, '.example.org', 'later', 'far', x'', '/docs', 253402300799000000, 0, 0, 1, 1),"
        "(3, 'pelloran.localhost', 'expired', 'old', x'', '/', " +
        std::to_string(noon - 1) +
        ", 1, 1, 1, 1),"
        "(4, 'pelloran.localhost', 'session_only', 'tab', x'', '/', 0, 1, 1, 0, 0),"
        "(5, 'pelloran.localhost', 'sealed_session', '', x'763130', '/', " +
        std::to_string(noon + hour) + ", 1, 1, 1, 1)";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((profile / "Cookies").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, cookieTable, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    const auto cookies = readProfileCookies(profile.path(), now);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "later");  // in the order they were made
    EXPECT_EQ(cookies[0].domain, ".example.org");
    EXPECT_EQ(cookies[0].path, "/docs");
    EXPECT_FALSE(cookies[0].secure);
    // Beyond the clock's range: its latest time point, fresh for good.
    EXPECT_EQ(cookies[0].expiry, std::chrono::system_clock::time_point::max());
    EXPECT_EQ(cookies[1].name, "pelloran_session");
    EXPECT_EQ(cookies[1].value, "abc");
    EXPECT_EQ(cookies[1].domain, "pelloran.localhost");
    EXPECT_TRUE(cookies[1].secure);
    EXPECT_TRUE(cookies[1].httpOnly);
    EXPECT_EQ(cookies[1].expiry, now + std::chrono::hours(1));

    writeFile(profile / "Cookies", "not a database");
    try {
        readProfileCookies(profile.path(), now);
        ADD_FAILURE() << "a damaged database was read";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find((profile / "Cookies").string()), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace pelloran::testing
