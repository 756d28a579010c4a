#pragma once

// Fakes of the desktop facilities, so the application model runs without a window, a web engine
// or a dialog, and a harness that builds a model over them.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/AppModel.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {

namespace fs = std::filesystem;

// A cookie store the test fills; changes notify the model as the real store would.
struct FakeWebView : SignInWebView {
    std::vector<ServiceCookie> store;
    std::function<void()> handler;
    std::vector<std::string> loads;
    int removals = 0;
    bool completeRemovalAtOnce = true;
    std::function<void()> pendingRemoval;

    std::vector<ServiceCookie> cookies() const override { return store; }
    void setCookiesChangedHandler(std::function<void()> h) override { handler = std::move(h); }
    void removeAllWebsiteData(std::function<void()> done) override {
        ++removals;
        store.clear();
        if (completeRemovalAtOnce)
            done();
        else
            pendingRemoval = std::move(done);
    }
    void load(const std::string& url) override { loads.push_back(url); }

    // Replaces the cookies and tells the model, as the store's observer hears of it.
    void setCookies(std::vector<ServiceCookie> cookies) {
        store = std::move(cookies);
        if (handler) handler();
    }
};

struct FakeFolderChooser : FolderChooser {
    std::optional<fs::path> answer;
    int shown = 0;
    std::string prompt;
    std::optional<fs::path> chooseDirectory(const std::string& p, const std::string&) override {
        ++shown;
        prompt = p;
        return answer;
    }
};

struct FakeAlerts : Alerts {
    bool answer = true;
    int shown = 0;
    std::string message, informative, confirmButton, cancelButton;
    bool confirm(const std::string& m, const std::string& i, const std::string& c,
                 const std::string& x) override {
        ++shown;
        message = m;
        informative = i;
        confirmButton = c;
        cancelButton = x;
        return answer;
    }
};

// The user's settings; shared between models to stand for a restart of the application.
struct MemoryGrants : FolderGrantStore {
    std::shared_ptr<std::map<std::string, std::string>> values =
        std::make_shared<std::map<std::string, std::string>>();
    std::optional<std::string> load(const std::string& key) const override {
        auto found = values->find(key);
        if (found == values->end()) return std::nullopt;
        return found->second;
    }
    void store(const std::string& key, const std::string& grant) override {
        (*values)[key] = grant;
    }
};

struct TempSupport : ApplicationSupport {
    fs::path root;
    explicit TempSupport(fs::path r) : root(std::move(r)) {}
    fs::path directory() override {
        fs::create_directories(root);
        return root;
    }
};

// Records every notification instead of showing it.
struct FakeNotifier : Notifier {
    struct Shown {
        std::string title;
        std::string body;
    };
    std::vector<Shown> shown;
    void notify(const std::string& title, const std::string& body) override {
        shown.push_back({title, body});
    }
};

// A model over fakes; the fakes stay reachable through the raw pointers.
struct ModelHarness {
    FakeWebView* web = nullptr;
    FakeFolderChooser* chooser = nullptr;
    FakeAlerts* alerts = nullptr;
    MemoryGrants* grants = nullptr;
    FakeNotifier* notifier = nullptr;
    std::unique_ptr<AppModel> model;

    ModelHarness(AppModelConfig config, const fs::path& support,
                 std::shared_ptr<std::map<std::string, std::string>> settings = nullptr) {
        auto w = std::make_unique<FakeWebView>();
        auto c = std::make_unique<FakeFolderChooser>();
        auto a = std::make_unique<FakeAlerts>();
        auto g = std::make_unique<MemoryGrants>();
        auto n = std::make_unique<FakeNotifier>();
        notifier = n.get();
        if (settings) g->values = std::move(settings);
        web = w.get();
        chooser = c.get();
        alerts = a.get();
        grants = g.get();
        model = std::make_unique<AppModel>(
            std::move(config), AppPlatform{std::move(w), std::move(c), std::move(a), std::move(g),
                                           std::make_unique<TempSupport>(support), std::move(n)});
    }
    AppModel& operator*() const { return *model; }
    AppModel* operator->() const { return model.get(); }
};

// Runs the event loop until `done` holds; false when `limit` passed first (the watchdog).
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for `time` (to let late results arrive, or ticks fire).
inline void spin(std::chrono::milliseconds time) {
    waitUntil([] { return false; }, time);
}

inline std::string message(const AppModel& model) {
    return model.message().toStdString();
}

}  // namespace pelloran::testing
