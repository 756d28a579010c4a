// pelloran-driver-tour: the real application window, driven through the whole flow as a user
// would go through it, with a screenshot of the screen after each step: the sign-in page, the
// signed-in page, the connected account, the folder chooser, the paired folder, the review and
// the finished sync (a profile that kept its session from an earlier start skips the form).
// `scripts/run` shows the application with it when there is no display.
// Each screenshot's path is printed on standard output as it is written; a step that does not
// come about within its time ends the tour with a message and exit status 1.
//
// With --part, one start of the application goes through one part of staying signed in, so that
// consecutive starts over one data directory (one web profile) show what the profile keeps:
// "sign-in" signs in with the password and connects; "still-signed-in" expects the service page
// signed in from the start, connects without a password and signs out; "signed-out" expects the
// sign-in form and no session, so that "Use signed-in account" does not connect.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineView>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/ui/DriverApplication.h"
#include "app/ui/Logging.h"
#include "app/ui/WebEngineSetup.h"

namespace {

using namespace std::chrono_literals;
using pelloran::AppModel;
using pelloran::DriverApplication;

constexpr const char* usage =
    "Usage: pelloran-driver-tour SCREENSHOT_DIR FOLDER [--connect-to ADDR] [--ca-file FILE]\n"
    "                            [--email EMAIL] [--password PASSWORD]\n"
    "                            [--part sign-in|still-signed-in|signed-out]\n"
    "Signs in on the service's page, pairs FOLDER, reviews and syncs it in the real window,\n"
    "and writes a screenshot per step into SCREENSHOT_DIR. With --part, goes through one start\n"
    "of staying signed in instead (FOLDER is then not used).\n";

// What one start of the tour goes through.
enum class Part { whole, signIn, stillSignedIn, signedOut };

struct Options {
    std::filesystem::path shots;
    std::filesystem::path folder;
    std::optional<std::string> connectTo;
    std::optional<std::string> caFile;
    std::string email = "demo@pelloran.localhost";
    std::string password = "pelloran-demo";
    Part part = Part::whole;
};

std::optional<Part> partNamed(const std::string& name) {
    if (name == "sign-in") return Part::signIn;
    if (name == "still-signed-in") return Part::stillSignedIn;
    if (name == "signed-out") return Part::signedOut;
    return std::nullopt;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--connect-to" && hasValue)
            options.connectTo = argv[++i];
        else if (argument == "--ca-file" && hasValue)
            options.caFile = argv[++i];
        else if (argument == "--email" && hasValue)
            options.email = argv[++i];
        else if (argument == "--password" && hasValue)
            options.password = argv[++i];
        else if (argument == "--part" && hasValue) {
            const auto part = partNamed(argv[++i]);
            if (!part) return std::nullopt;
            options.part = *part;
        } else if (argument.starts_with("--"))
            return std::nullopt;
        else
            positional.push_back(argument);
    }
    if (positional.size() != 2) return std::nullopt;
    options.shots = positional[0];
    // The folder chooser is answered with an absolute path (a relative one is never selected).
    options.folder = std::filesystem::absolute(positional[1]);
    return options;
}

// Runs the event loop until `done` holds, or throws with `what` once `limit` has passed.
void waitFor(const char* what, const std::function<bool()>& done,
             std::chrono::milliseconds limit = 30s) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

// Lets the screen catch up with the widgets (the web engine paints asynchronously).
void settle(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

QVariant evaluate(QWebEnginePage* page, const QString& script) {
    std::optional<QVariant> result;
    page->runJavaScript(script, [&](const QVariant& value) { result = value; });
    waitFor("a script in the page", [&] { return result.has_value(); });
    return *result;
}

class Tour {
public:
    Tour(DriverApplication& app, Options options) : app_(app), options_(std::move(options)) {}

    void run() {
        switch (options_.part) {
            case Part::whole:
                // A profile that kept its session skips the form.
                if (showsSignInForm())
                    signIn();
                else
                    connectStillSignedIn();
                pairReviewAndSync();
                break;
            case Part::signIn:
                signIn();
                break;
            case Part::stillSignedIn:
                connectStillSignedIn();
                signOut();
                break;
            case Part::signedOut:
                findSignedOut();
                break;
        }
    }

private:
    // Types the e-mail address and the password into the service's form and connects.
    void signIn() {
        QWebEnginePage* page = app_.webView().page();
        if (!showsSignInForm()) throw std::runtime_error("the service page is signed in already");
        shoot("sign-in");

        evaluate(page,
                 QStringLiteral("document.querySelector('input[name=email]').value = '%1';"
                                "document.querySelector('input[name=password]').value = '%2';")
                     .arg(QString::fromStdString(options_.email),
                          QString::fromStdString(options_.password)));
        shoot("sign-in-filled");
        evaluate(page, "document.querySelector('form.sign-in').submit(); true;");
        waitFor("the session cookie", [&] { return hasSessionCookie(); });
        shoot("signed-in");
        connectAccount();
    }

    // A start after a sign-in: the page shows the signed-in service from the first, the session
    // cookie came from the profile, and the account connects without a password.
    void connectStillSignedIn() {
        if (showsSignInForm())
            throw std::runtime_error("the service page asks to sign in: the session was not kept");
        if (!hasSessionCookie())
            throw std::runtime_error("the page is signed in but the session cookie is not seen");
        shoot("still-signed-in");
        connectAccount();
    }

    // A start after a sign-out: the sign-in form, no session, and no account to connect.
    void findSignedOut() {
        if (!showsSignInForm())
            throw std::runtime_error("the service page is still signed in after the sign-out");
        if (hasSessionCookie())
            throw std::runtime_error("a session cookie is left after the sign-out");
        shoot("sign-in");
        press("useSignedInAccountButton");
        waitFor("the account check", [&] { return !app_.model().busy(); });
        if (app_.model().connected())
            throw std::runtime_error("an account connected after the sign-out");
        shoot("not-connected");
    }

    void connectAccount() {
        AppModel& model = app_.model();
        press("useSignedInAccountButton");
        waitFor("the account", [&] { return !model.busy(); });
        if (!model.connected()) fail("connecting", model);
        shoot("connected");
    }

    void signOut() {
        AppModel& model = app_.model();
        press("signOutButton");
        waitFor("the sign-out", [&] { return !model.busy() && !model.signingOut(); });
        if (model.connected()) throw std::runtime_error("the account is still connected");
        if (hasSessionCookie()) throw std::runtime_error("the sign-out left a session cookie");
        // The sign-in page comes again once the page of the signed-in service has gone.
        waitFor("the sign-in form after the sign-out", [&] { return shows("form.sign-in"); });
        shoot("signed-out");
    }

    void pairReviewAndSync() {
        AppModel& model = app_.model();
        app_.folderChooser().setAnswerer([this](QFileDialog& dialog) {
            const QString folder = QString::fromStdString(options_.folder.string());
            dialog.setDirectory(folder);
            dialog.selectFile(folder);
            settle(500ms);
            shoot("choose-folder");
            static_cast<QDialog&>(dialog).accept();
        });
        press("chooseFolderButton");
        if (model.folderName().toStdString() != options_.folder.filename().string())
            fail("choosing the folder", model);
        shoot("folder-chosen");

        press("reviewSyncButton");
        waitFor(
            "the review", [&] { return !model.busy(); }, 60s);
        if (!model.hasPlan()) fail("reviewing", model);
        shoot("review");

        if (!model.plan()->actions.empty()) {
            press("syncNowButton");
            waitFor(
                "the sync", [&] { return !model.busy(); }, 120s);
            if (model.hasPlan()) fail("syncing", model);
        }
        shoot("synced");
    }

    // Waits until the page shows either the sign-in form or the signed-in cloud drive, and
    // tells which.
    bool showsSignInForm() {
        bool form = false;
        waitFor("the sign-in form or the signed-in page", [&] {
            form = shows("form.sign-in");
            return form || shows("#cloud-files");
        });
        return form;
    }

    bool shows(const char* selector) {
        return evaluate(app_.webView().page(),
                        QStringLiteral("document.querySelector('%1') !== null")
                            .arg(QString::fromUtf8(selector)))
            .toBool();
    }

    // Whether the application sees a session cookie of the service (what it would send).
    bool hasSessionCookie() const {
        for (const auto& cookie : app_.webView().cookies())
            if (QString::fromStdString(cookie.name).contains("session", Qt::CaseInsensitive))
                return true;
        return false;
    }

    void press(const char* name) {
        auto* button = app_.window().findChild<QPushButton*>(QString::fromUtf8(name));
        if (!button || !button->isVisible() || !button->isEnabled())
            throw std::runtime_error(std::string("the button ") + name + " cannot be pressed");
        button->click();
    }

    [[noreturn]] static void fail(const char* step, const AppModel& model) {
        throw std::runtime_error(std::string(step) +
                                 " did not succeed: " + model.message().toStdString());
    }

    // The whole screen as the X server shows it: the window, and a dialog over it.
    void shoot(const char* step) {
        settle(step == std::string("sign-in") ? 2000ms : 700ms);
        const std::string name = std::to_string(++shots_) + "-" + step + ".png";
        const std::filesystem::path path = options_.shots / name;
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || !screen->grabWindow(0).save(QString::fromStdString(path.string())))
            throw std::runtime_error("cannot write the screenshot " + path.string());
        std::cout << path.string() << std::endl;
    }

    DriverApplication& app_;
    Options options_;
    int shots_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << usage;
        return 2;
    }
    pelloran::Logging::setUp();
    if (options->connectTo)
        pelloran::prepareWebEngine(argc, argv, *options->connectTo);
    else
        pelloran::prepareWebEngine(argc, argv);
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelloran Driver"));
    try {
        std::filesystem::create_directories(options->shots);
        pelloran::AppModelConfig config = pelloran::buildConfiguration();
        if (options->connectTo) config.connectTo = *options->connectTo;
        if (options->caFile) config.caFile = *options->caFile;
        DriverApplication app(std::move(config));
        app.window().resize(1080, 720);
        app.window().move(0, 0);
        app.window().show();
        Tour(app, *options).run();
    } catch (const std::exception& error) {
        std::cerr << "pelloran-driver-tour: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
