// The sign-in browser with the real web engine and the whole application end to end: the
// navigation policy, script-opened windows, real link clicks on the service's pages, and a
// sign-in on the real page through to files synced both ways.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <optional>
#include <string>
#include <vector>

#include "app/service/RequestRules.h"
#include "app/ui/CloudBrowser.h"
#include "app/ui/DriverApplication.h"
#include "tests/app/AppModelFakes.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

using namespace std::chrono_literals;
using Nav = QWebEnginePage::NavigationType;

const QString origin = QString::fromUtf8(LocalCloudProcess::origin);

// Runs a script in the page and waits for its result.
QVariant evaluate(QWebEnginePage* page, const QString& script) {
    std::optional<QVariant> result;
    page->runJavaScript(script, [&](const QVariant& value) { result = value; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 20s)) << script.toStdString();
    return result.value_or(QVariant());
}

// Loads `url` and waits for the page to finish (true when it loaded).
bool loadAndWait(QtSignInWebView& web, const QString& url) {
    std::optional<bool> finished;
    auto connection = QObject::connect(web.page(), &QWebEnginePage::loadFinished,
                                       [&](bool ok) { finished = ok; });
    web.load(url.toStdString());
    const bool done = waitUntil([&] { return finished.has_value(); }, 30s);
    QObject::disconnect(connection);
    return done && *finished;
}

class BrowserTest : public ::testing::Test {
protected:
    BrowserTest() {
        window.setCentralWidget(browser.widget());
        window.resize(900, 700);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    }
    ~BrowserTest() override { browser.widget()->setParent(nullptr); }

    // Input of the user's in the view, as a navigation that follows it needs.
    void userInput() { QTest::keyClick(browser.widget(), Qt::Key_Shift); }

    QtSignInWebView web{origin, QStringLiteral("browser-test")};
    FakeAlerts alerts;
    std::vector<QUrl> opened;
    int modalQuestions = 0;
    CloudBrowser browser{web,
                         origin,
                         sharedCloud().caFile().string(),
                         alerts,
                         [this](const QUrl& url) { opened.push_back(url); },
                         [this](const std::function<bool()>& ask) {
                             ++modalQuestions;
                             return ask();
                         }};
    QMainWindow window;
};

TEST_F(BrowserTest, OnlyTheServiceOriginIsShownAndUserLinksElsewhereAreAsked) {
    struct Case {
        const char* url;
        Nav type;
        bool allowed;
        std::optional<std::string> askedHost;  // the alert's informative text, when asked
    };
    const std::vector<Case> cases = {
        {"https://pelloran.localhost/app#cloud-files", Nav::NavigationTypeLinkClicked, true, {}},
        {"https://pelloran.localhost/sign-in", Nav::NavigationTypeRedirect, true, {}},
        {"https://pelloran.localhost/sign-in", Nav::NavigationTypeFormSubmitted, true, {}},
        {"https://example.org/page?q=1", Nav::NavigationTypeLinkClicked, false, "example.org"},
        {"http://pelloran.localhost/app", Nav::NavigationTypeLinkClicked, false,
         "pelloran.localhost"},
        {"https://pelloran.localhost:8443/app", Nav::NavigationTypeLinkClicked, false,
         "pelloran.localhost"},
        {"http:/no-host", Nav::NavigationTypeLinkClicked, false, "External website"},
        {"https://elsewhere.localhost/sign-in", Nav::NavigationTypeRedirect, false, {}},
        {"https://elsewhere.localhost/sign-in", Nav::NavigationTypeFormSubmitted, false, {}},
        {"https://elsewhere.localhost/", Nav::NavigationTypeTyped, false, {}},
        {"https://elsewhere.localhost/", Nav::NavigationTypeOther, false, {}},
        {"mailto:someone@example.org", Nav::NavigationTypeLinkClicked, false, {}},
        {"ftp://example.org/file", Nav::NavigationTypeLinkClicked, false, {}},
        {"pelloran.localhost/app", Nav::NavigationTypeLinkClicked, false, {}},
        {"", Nav::NavigationTypeLinkClicked, false, {}},
    };
    for (const Case& c : cases) {
        for (const bool answer : {true, false}) {
            SCOPED_TRACE(std::string(c.url) + (answer ? " (open)" : " (cancel)"));
            alerts = FakeAlerts{};
            alerts.answer = answer;
            opened.clear();
            modalQuestions = 0;
            userInput();
            EXPECT_EQ(browser.decide(QUrl(QString::fromUtf8(c.url)), c.type), c.allowed);
            // The question comes after the navigation was cancelled.
            EXPECT_EQ(alerts.shown, 0);
            spin(50ms);
            if (!c.askedHost) {
                EXPECT_EQ(alerts.shown, 0);
                EXPECT_TRUE(opened.empty());
                continue;
            }
            ASSERT_EQ(alerts.shown, 1);
            EXPECT_EQ(modalQuestions, 1) << "asked as a modal question of the application";
            EXPECT_EQ(alerts.message, "Open this link in your browser?");
            EXPECT_EQ(alerts.informative, *c.askedHost);
            EXPECT_EQ(alerts.confirmButton, "Open in Safari");
            EXPECT_EQ(alerts.cancelButton, "Cancel");
            if (answer) {
                ASSERT_EQ(opened.size(), 1u);
                EXPECT_EQ(opened[0], QUrl(QString::fromUtf8(c.url)));
            } else {
                EXPECT_TRUE(opened.empty());
            }
        }
    }
}

// The mirror converts the store's expiries without wrapping round: a cookie that "expires
// 31 Dec 9999" (past the clock's nanosecond range in 2262) stays fresh.
TEST_F(BrowserTest, CookieMirrorKeepsFarFutureExpiriesFresh) {
    const struct {
        const char* name;
        QDate expires;
    } cases[] = {{"year2100", QDate(2100, 1, 1)}, {"year9999", QDate(9999, 12, 31)}};
    for (const auto& c : cases) {
        QNetworkCookie cookie(c.name, "v");
        cookie.setDomain(QString::fromUtf8(LocalCloudProcess::host));
        cookie.setPath(QStringLiteral("/"));
        cookie.setSecure(true);
        cookie.setExpirationDate(QDateTime(c.expires, QTime(23, 59, 59), Qt::UTC));
        web.profile()->cookieStore()->setCookie(cookie, QUrl(origin));
    }
    const auto mirrored = [&](const char* name) -> std::optional<ServiceCookie> {
        for (const ServiceCookie& cookie : web.cookies())
            if (cookie.name == name) return cookie;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return mirrored("year2100") && mirrored("year9999"); }, 10s));
    const auto now = std::chrono::system_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mirrored(c.name)->expiry.has_value());
        EXPECT_GT(*mirrored(c.name)->expiry, now);
        EXPECT_EQ(selectCookies({*mirrored(c.name)}, LocalCloudProcess::host, "/api", now).size(),
                  1u);
    }
}

// A "link click" that no input of the user's preceded is a page script's navigation: it is
// cancelled without a question. One input lets at most one navigation ask.
TEST_F(BrowserTest, NavigationsWithoutUserInputAreCancelledSilently) {
    const QUrl elsewhere(QStringLiteral("https://example.net/"));
    EXPECT_FALSE(browser.decide(elsewhere, Nav::NavigationTypeLinkClicked));
    spin(50ms);
    EXPECT_EQ(alerts.shown, 0);

    userInput();
    EXPECT_FALSE(browser.decide(elsewhere, Nav::NavigationTypeLinkClicked));
    EXPECT_FALSE(browser.decide(elsewhere, Nav::NavigationTypeLinkClicked));
    spin(50ms);
    EXPECT_EQ(alerts.shown, 1);

    // The same from a real page: a timer's script navigates elsewhere again and again.
    ASSERT_TRUE(loadAndWait(web, origin + "/sign-in"));
    evaluate(web.page(), R"js(
        window.tries = 0;
        setInterval(() => { window.tries++; location.href = 'https://example.net/'; }, 50);
        true;)js");
    ASSERT_TRUE(waitUntil([&] { return evaluate(web.page(), "window.tries").toInt() >= 5; }, 20s));
    EXPECT_EQ(alerts.shown, 1);
    EXPECT_EQ(web.page()->url(), QUrl(origin + "/sign-in"));
}

// Sign-out removes every kind of website data the service's pages can keep: set by the page,
// then looked for by the page after the removal. (A service worker cannot be registered here:
// the engine refuses worker scripts from a server whose certificate it was told to accept, as
// the local cloud's is; the count shows that none is left either way.)
TEST_F(BrowserTest, RemovingWebsiteDataLeavesNoStorageOfTheService) {
    ASSERT_TRUE(loadAndWait(web, origin + "/sign-in"));
    QWebEnginePage* page = web.page();
    // Runs an asynchronous script that ends by setting window.result; returns that result.
    const auto awaitResult = [&](const QString& script) {
        evaluate(page, "window.result = undefined; " + script + "; true;");
        EXPECT_TRUE(
            waitUntil([&] { return evaluate(page, "window.result !== undefined").toBool(); }, 20s));
        return evaluate(page, "String(window.result)").toString().toStdString();
    };
    ASSERT_EQ(awaitResult(R"js(
        localStorage.setItem('k', 'v');
        sessionStorage.setItem('k', 'v');
        document.cookie = 'script=1; Secure; Path=/';
        Promise.all([
          new Promise((done, fail) => {
            const request = indexedDB.open('db', 1);
            request.onupgradeneeded = () => request.result.createObjectStore('s');
            request.onsuccess = () => { request.result.close(); done(); };
            request.onerror = fail;
          }),
          caches.open('c').then(cache => cache.put('/x', new Response('x'))),
        ]).then(() => { window.result = 'set'; }, e => { window.result = String(e); }))js"),
              "set");
    const QString kinds = R"js(
        Promise.all([indexedDB.databases(), caches.keys(),
                     navigator.serviceWorker.getRegistrations()]).then(([dbs, names, workers]) => {
          window.result = 'local ' + localStorage.length + ', session ' + sessionStorage.length +
                          ', indexedDB ' + dbs.length + ', caches ' + names.length +
                          ', workers ' + workers.length + ', cookie ' +
                          document.cookie.includes('script=1');
        }))js";
    ASSERT_EQ(awaitResult(kinds),
              "local 1, session 1, indexedDB 1, caches 1, workers 0, cookie true");

    bool removed = false;
    web.removeAllWebsiteData([&] { removed = true; });
    ASSERT_TRUE(waitUntil([&] { return removed; }, 20s));
    EXPECT_EQ(awaitResult(kinds),
              "local 0, session 0, indexedDB 0, caches 0, workers 0, cookie false");
    EXPECT_TRUE(web.cookies().empty());
}

TEST_F(BrowserTest, RealClicksRedirectsAndScriptWindowsOnTheServicePage) {
    ASSERT_TRUE(loadAndWait(web, origin + "/sign-in"));
    QWebEnginePage* page = web.page();
    EXPECT_FALSE(page->settings()->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));

    // Scripts cannot open windows.
    EXPECT_EQ(evaluate(page, "window.open('" + origin + "/app') === null").toBool(), true);

    // Links laid over the page where the test clicks them.
    evaluate(page, R"js(
        for (const [id, href, top, blank] of [['out', 'https://example.org/x', 0, false],
                                              ['blank', ')js" +
                       origin + R"js(/app', 120, true],
                                              ['inside', ')js" +
                       origin + R"js(/sign-in?inside=1', 240, false],
                                              ['blankOut', 'https://example.com/y', 360, true]]) {
          const a = document.createElement('a');
          a.id = id; a.href = href; a.textContent = id;
          if (blank) a.target = '_blank';
          a.style = 'position:fixed;left:0;width:300px;height:100px;display:block;background:#ddd;top:' + top + 'px';
          document.body.appendChild(a);
        }
        true;)js");
    QWidget* surface = browser.widget()->focusProxy();
    ASSERT_NE(surface, nullptr);

    // A user's click on a link to another site: cancelled, asked, and on "Cancel" nothing else.
    alerts.answer = false;
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(waitUntil([&] { return alerts.shown == 1; }, 20s));
    EXPECT_EQ(alerts.informative, "example.org");
    EXPECT_TRUE(opened.empty());
    spin(300ms);
    EXPECT_EQ(page->url(), QUrl(origin + "/sign-in"));

    // A link that asks for a new window: no window, the page stays.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 170));
    spin(500ms);
    EXPECT_EQ(page->url(), QUrl(origin + "/sign-in"));
    EXPECT_EQ(alerts.shown, 1);

    // The same to another site is asked about like any other link the user clicked.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 410));
    ASSERT_TRUE(waitUntil([&] { return alerts.shown == 2; }, 20s));
    EXPECT_EQ(alerts.informative, "example.com");
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(page->url(), QUrl(origin + "/sign-in"));

    // A link on the service origin is followed inside, without a question.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 290));
    ASSERT_TRUE(waitUntil([&] { return page->url().query() == QStringLiteral("inside=1"); }, 20s));
    EXPECT_EQ(alerts.shown, 2);

    // A service page that redirects to another host: cancelled without a word.
    sharedCloud().addFault({{"method", "GET"},
                            {"path", "/sign-in"},
                            {"action", "redirect"},
                            {"location", "https://elsewhere.localhost"}});
    loadAndWait(web, origin + "/sign-in?again");
    spin(300ms);
    sharedCloud().clearFaults();
    EXPECT_EQ(alerts.shown, 2);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(page->url().host(), QStringLiteral("pelloran.localhost"));
}

// The whole application as main() builds it, against the local cloud: sign in on the real page,
// use the account, choose the folder in the real dialog, review, sync, sign out.
TEST(DriverApplicationTest, SignInOnTheRealPageThenReviewAndSyncBothWays) {
    TempFolder folder("e2e-folder");
    writeFile(folder / "from-mac.txt", "made on this machine");
    sharedCloud().seedFile({{"path", "docs/from-cloud.txt"}, {"content", "made in the cloud"}});

    std::vector<QUrl> opened;
    DriverApplication app(cloudConfig("test.pelloran.e2e"),
                          [&](const QUrl& url) { opened.push_back(url); });
    AppModel& model = app.model();
    MainWindow& window = app.window();
    window.resize(1080, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    EXPECT_TRUE(model.showBrowser());
    EXPECT_TRUE(app.webView().view()->isVisible());
    // One named profile on disk, so the service's session can outlive a restart.
    EXPECT_EQ(app.webView().profile()->storageName(), QStringLiteral("pelloran"));
    EXPECT_FALSE(app.webView().profile()->isOffTheRecord());

    // The sign-in form, filled and sent as a user would.
    QWebEnginePage* page = app.webView().page();
    ASSERT_TRUE(waitUntil(
        [&] { return evaluate(page, "document.querySelector('form.sign-in') !== null").toBool(); },
        30s));
    evaluate(page, QStringLiteral("document.querySelector('input[name=email]').value = '%1';"
                                  "document.querySelector('input[name=password]').value = '%2';"
                                  "document.querySelector('form.sign-in').submit(); true;")
                       .arg(LocalCloudProcess::demoEmail, LocalCloudProcess::demoPassword));
    // The session cookie reaches the mirror although scripts cannot see it (HttpOnly).
    auto sessionCookie = [&]() -> std::optional<ServiceCookie> {
        for (const ServiceCookie& c : app.webView().cookies())
            if (QString::fromStdString(c.name).contains("session", Qt::CaseInsensitive)) return c;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return sessionCookie().has_value(); }, 30s));
    EXPECT_TRUE(sessionCookie()->httpOnly);
    EXPECT_TRUE(sessionCookie()->secure);
    EXPECT_EQ(sessionCookie()->domain, LocalCloudProcess::host);
    EXPECT_FALSE(evaluate(page, "document.cookie").toString().contains("session"));

    click(window, "useSignedInAccountButton");
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    ASSERT_TRUE(model.connected()) << model.message().toStdString();
    EXPECT_FALSE(model.showBrowser());

    // Switching to the sync view and back keeps the page; nothing is loaded again. (The cookie
    // arrives with the answer to the form, before the page it redirects to has loaded.)
    ASSERT_TRUE(waitUntil([&] { return page->url().path() == QStringLiteral("/app"); }, 30s));
    const QUrl shownPage = page->url();
    int loadsStarted = 0;
    QObject::connect(page, &QWebEnginePage::loadStarted, [&] { ++loadsStarted; });
    model.setShowBrowser(true);
    spin(300ms);
    EXPECT_EQ(page->url(), shownPage);
    EXPECT_EQ(loadsStarted, 0);
    click(window, "macSyncButton");

    // The real folder dialog, answered with the temporary folder.
    int dialogs = 0;
    app.folderChooser().setAnswerer([&](QFileDialog& dialog) {
        ++dialogs;
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Choose sync folder"));
        dialog.setDirectory(QString::fromStdString(folder.path().string()));
        dialog.selectFile(QString::fromStdString(folder.path().string()));
        static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept, as its Open button
    });
    click(window, "chooseFolderButton");
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(model.folderName().toStdString(), folder.path().filename().string());

    click(window, "reviewSyncButton");
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    ASSERT_TRUE(model.hasPlan()) << model.message().toStdString();
    EXPECT_EQ(model.plan()->actions.size(), 2u);
    click(window, "syncNowButton");
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_FALSE(model.hasPlan()) << model.message().toStdString();

    EXPECT_EQ(readFile(folder / "docs/from-cloud.txt"), "made in the cloud");
    bool uploaded = false;
    for (const auto& f : sharedCloud().files())
        uploaded = uploaded || f.at("path") == "from-mac.txt";
    EXPECT_TRUE(uploaded);

    // Sign out: the service's cookies are gone and the sign-in page is back.
    click(window, "signOutButton");
    EXPECT_TRUE(model.signingOut());
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 30s));
    EXPECT_FALSE(sessionCookie().has_value());
    ASSERT_TRUE(waitUntil([&] { return page->url().path() == QStringLiteral("/sign-in"); }, 30s));
    EXPECT_EQ(readFile(folder / "from-mac.txt"), "made on this machine");
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace pelloran::testing
