// The longest stall of the window's event loop while the application model, shown in the real
// main window, runs the largest review and sync against the real local cloud: a folder of
// 190 files / 60 MiB, the cloud holding the same 190 and ten more, so that "Review sync" reads
// 200 files and plans ten downloads, and "Sync now" runs them. Both are started with real
// clicks on the window's buttons; a 1 ms timer on the event loop records the longest gap
// between its ticks from the click until the model is idle again and the run's history entry
// (written off the loop) has landed and been shown. Each case runs once with a
// cold cache (the folder's and the cloud's files dropped from the page cache with
// posix_fadvise(POSIX_FADV_DONTNEED) first) and once warm, each in a fresh folder. The activity
// log starts as months of use leave it, almost at its bound (the window reads it again as each
// run ends). Last, "Stop" is clicked while a review reads its first files: the model must be idle
// when the click returns (the line's "of" figure: the click's own time). Goal: every stall below
// 30 ms.
//
// The browser is not measured: the sign-in cookies and the folder choice come from the fakes
// the window's tests use. Runs under a display (xvfb-run in bench/stall-probe).
//
// Usage: stall_probe [--gaps MS]   (--gaps prints every gap of at least MS ms with the time it
// began, counted from the click, the model's signals and every event delivery that took half as
// long (its QEvent type and receiver), to find what blocks the loop). Exits non-zero when a step
// did not do what it should (no ten downloads planned, a run that failed, a button that did
// nothing).

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/ActivityLog.h"
#include "app/model/ManifestFile.h"
#include "app/ui/MainWindow.h"
#include "tests/app/AppModelFakes.h"
#include "tests/app/CloudTestSupport.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace pelloran;
using namespace pelloran::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int folderFiles = 190;
constexpr int cloudFiles = 200;
constexpr std::size_t fileBytes = 335'544;  // 200 of them fit the 64 MiB the service allows

std::string fileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%03d.txt", i);
    return name;
}

// Writes every file of `folder` back to the disk, then drops it from the page cache (cold) or
// reads it whole (warm), so that neither write-back nor a half-filled cache blurs the figures.
void settle(const fs::path& folder, bool cold) {
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + entry.path().string());
        ::fdatasync(fd);
        if (cold)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        else
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
        ::close(fd);
    }
}

// The calling thread's time so far, in ms: on a processor (its CPU clock), and waiting for one
// (runnable, while the machine's other work held them: /proc/thread-self/schedstat, brought up
// to date whenever the thread gets a processor again). What a gap holds beyond both, the thread
// spent blocked: on the disk, or on another process (the display server).
class ThreadTimes {
public:
    struct Times {
        double running = 0;
        double queued = 0;
    };
    ThreadTimes() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open /proc/thread-self/schedstat");
    }
    ~ThreadTimes() { ::close(fd_); }
    ThreadTimes(const ThreadTimes&) = delete;
    ThreadTimes& operator=(const ThreadTimes&) = delete;

    Times now() const {
        char text[128] = {};
        if (::pread(fd_, text, sizeof text - 1, 0) <= 0) return {};
        unsigned long long running = 0, queued = 0;  // the first is only as fresh as the last tick
        std::sscanf(text, "%llu %llu", &running, &queued);
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6,
                static_cast<double>(queued) / 1e6};
    }

private:
    int fd_;
};

// A 1 ms timer on the event loop; between begin() and end() it records the longest gap between
// two of its ticks (or between begin() and the first one), and how the loop's thread spent it.
class StallMeter {
public:
    struct Figure {
        double longestMs = 0;
        double runningMs = 0;  // of the longest gap: on a processor
        double queuedMs = 0;   // of the longest gap: waiting for a processor
        double atMs = 0;       // when the longest gap began, from begin()
        double totalMs = 0;    // from the click until the model was idle
    };

    explicit StallMeter(double printGapsFrom) : printGapsFrom_(printGapsFrom) {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
        ticker_.start();
    }

    void begin() {
        begun_ = last_ = Clock::now();
        lastTimes_ = times_.now();
        figure_ = {};
        measuring_ = true;
    }
    // Measuring, with --gaps: what happens is printed.
    bool tracing() const { return measuring_ && printGapsFrom_ > 0; }
    // With --gaps: prints what happened now, to place the gaps around it.
    void note(const char* what) const {
        if (tracing()) std::printf("    %-16s at +%7.1f ms\n", what, ms(Clock::now() - begun_));
    }
    // With --gaps: prints an event whose delivery took at least half the gaps printed.
    void delivered(const char* receiver, int type, Clock::time_point start,
                   ThreadTimes::Times before) const {
        const double took = ms(Clock::now() - start);
        if (!tracing() || took < printGapsFrom_ / 2) return;
        const auto after = times_.now();
        std::printf(
            "    event %-4d to %-26s took %5.1f ms (%5.1f running, %5.1f queued) at "
            "+%7.1f ms\n",
            type, receiver, took, after.running - before.running, after.queued - before.queued,
            ms(start - begun_));
    }
    ThreadTimes::Times threadTimes() const { return times_.now(); }
    Figure end() {
        tick();
        measuring_ = false;
        return figure_;
    }

private:
    static double ms(Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }
    void tick() {
        const auto now = Clock::now();
        const auto times = times_.now();
        if (measuring_) {
            const double gap = ms(now - last_);
            const double running = times.running - lastTimes_.running;
            const double queued = times.queued - lastTimes_.queued;
            if (gap > figure_.longestMs) figure_ = {gap, running, queued, ms(last_ - begun_), 0};
            if (printGapsFrom_ > 0 && gap >= printGapsFrom_)
                std::printf("    gap %6.1f ms (%5.1f running, %5.1f queued) at +%7.1f ms\n", gap,
                            running, queued, ms(last_ - begun_));
        }
        last_ = now;
        lastTimes_ = times;
    }

    QTimer ticker_;
    ThreadTimes times_;
    double printGapsFrom_;
    bool measuring_ = false;
    Clock::time_point begun_, last_;
    ThreadTimes::Times lastTimes_;
    Figure figure_;
};

// With --gaps, times the delivery of every event the loop hands out (not the ones sent within
// one).
class ProbeApplication : public QApplication {
public:
    using QApplication::QApplication;
    const StallMeter* meter = nullptr;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!meter || !meter->tracing() || nested_) return QApplication::notify(receiver, event);
        const char* const name = receiver->metaObject()->className();
        const int type = event->type();
        const auto before = meter->threadTimes();
        const auto start = Clock::now();
        nested_ = true;
        const bool result = QApplication::notify(receiver, event);
        nested_ = false;
        meter->delivered(name, type, start, before);
        return result;
    }

private:
    bool nested_ = false;
};

void require(bool holds, const std::string& what) {
    if (!holds) throw std::runtime_error(what);
}

// Clicks the window's button `name` and measures the loop until the model is idle again (and a
// little beyond, so that the work done as it ends is counted too).
StallMeter::Figure measureClick(StallMeter& meter, MainWindow& window, ModelHarness& h,
                                const char* name) {
    Clock::time_point idle;
    const auto watch = QObject::connect(h.model.get(), &AppModel::busyChanged, [&] {
        if (!h->busy()) idle = Clock::now();
    });
    // The run's history entry is written off the loop; the window reads the log again when it
    // has landed, which is measured too.
    bool recorded = false;
    const auto history =
        QObject::connect(h.model.get(), &AppModel::activityChanged, [&] { recorded = true; });
    meter.begin();
    const auto start = Clock::now();
    click(window, name);
    require(h->busy(), std::string(name) + " started nothing: " + message(*h));
    require(waitUntil([&] { return !h->busy() && recorded; }, 120s),
            std::string(name) + " did not end within 120 s");
    spin(50ms);
    QObject::disconnect(watch);
    QObject::disconnect(history);
    auto figure = meter.end();
    figure.totalMs = std::chrono::duration<double, std::milli>(idle - start).count();
    return figure;
}

// "longest stall 35.1 ms (running 12.0, queued 3.1, blocked 20.0; at +84 ms of 92)".
std::string describe(const StallMeter::Figure& f) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "longest stall %5.1f ms (running %4.1f, queued %4.1f, blocked %4.1f; at +%.0f "
                  "ms of %.0f)",
                  f.longestMs, f.runningMs, f.queuedMs,
                  std::max(0.0, f.longestMs - f.runningMs - f.queuedMs), f.atMs, f.totalMs);
    return text;
}

// A history as months of use leave it: the activity log of `directory` filled with reviews and
// syncs almost to its bound (the window reads it again whenever a run ends).
void fillHistory(const fs::path& directory) {
    ensureManifestDirectory(directory);
    std::string lines;
    ActivityEntry review{std::chrono::system_clock::now() - std::chrono::hours(24 * 90),
                         "review",
                         true,
                         "completed",
                         "Review 3 transfers, then choose Sync now. No deletions or overwrites.",
                         {},
                         std::nullopt};
    ActivityEntry sync = review;
    sync.operation = "sync";
    sync.text = "Automatic sync completed for this paired folder. Existing files were preserved.";
    sync.summary = RunSummary{2, 1, 0, 0, 1'234'567, std::chrono::milliseconds(2300), 0};
    for (;;) {
        std::string pair =
            nlohmann::json(review).dump() + "\n" + nlohmann::json(sync).dump() + "\n";
        if (static_cast<std::int64_t>(lines.size() + pair.size()) >
            ActivityLog::defaultMaxBytes - 4096)
            break;
        lines += pair;
        review.time += std::chrono::minutes(5);
        sync.time += std::chrono::minutes(5);
    }
    std::ofstream(directory / ActivityLog(directory).path().filename(), std::ios::binary) << lines;
}

struct Options {
    double printGapsFrom = 0;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gaps") == 0 && i + 1 < argc)
            options.printGapsFrom = std::atof(argv[++i]);
        else
            throw std::runtime_error(std::string("usage: stall_probe [--gaps MS]; not ") + argv[i]);
    }
    return options;
}

int probe(const Options& options, LocalCloudProcess& cloud, ProbeApplication& app) {
    TempFolder work("stall-probe");
    std::mt19937_64 random(7);
    std::vector<std::string> contents;
    for (int i = 0; i < cloudFiles; ++i) {
        std::string text(fileBytes, ' ');
        for (char& c : text) c = static_cast<char>('a' + random() % 26);
        cloud.seedFile({{"path", fileName(i)}, {"content", text}});
        contents.push_back(std::move(text));
    }

    const auto session = cloud.createSession();
    const AppModelConfig config = cloudConfig();
    fillHistory(work / "support" / config.appId);
    ModelHarness h{config, work / "support"};
    MainWindow window{*h};
    window.resize(1000, 800);
    window.show();
    require(QTest::qWaitForWindowExposed(&window, 10000), "the window was not shown");
    h.web->setCookies({sessionCookie(session)});
    click(window, "useSignedInAccountButton");
    require(waitUntil([&] { return !h->busy(); }) && h->connected(),
            "not connected: " + message(*h));

    StallMeter meter(options.printGapsFrom);
    app.meter = &meter;
    for (const auto& [signal, name] : {std::pair{&AppModel::busyChanged, "busyChanged"},
                                       std::pair{&AppModel::planChanged, "planChanged"},
                                       std::pair{&AppModel::messageChanged, "messageChanged"},
                                       std::pair{&AppModel::summaryChanged, "summaryChanged"},
                                       std::pair{&AppModel::progressChanged, "progressChanged"},
                                       std::pair{&AppModel::activityChanged, "activityChanged"}})
        QObject::connect(h.model.get(), signal, [&meter, name] { meter.note(name); });
    int status = 0;
    for (const bool cold : {true, false}) {
        const char* const temperature = cold ? "cold" : "warm";
        const fs::path folder = work / temperature;
        fs::create_directories(folder);
        for (int i = 0; i < folderFiles; ++i)
            std::ofstream(folder / fileName(i), std::ios::binary) << contents[i];
        h.chooser->answer = folder;
        click(window, "chooseFolderButton");
        require(h->folder() && h->folder()->url() == folder, "the folder was not paired");

        settle(folder, cold);
        settle(cloud.dataDir(), cold);
        if (options.printGapsFrom > 0) std::printf("  %s review\n", temperature);
        const auto review = measureClick(meter, window, h, "reviewSyncButton");
        const auto& plan = h->plan();
        require(plan.has_value(), "the review failed: " + message(*h));
        const auto downloads =
            std::count_if(plan->actions.begin(), plan->actions.end(),
                          [](const SyncAction& a) { return a.kind == SyncAction::Kind::download; });
        const std::size_t planned = plan->actions.size();

        settle(folder, cold);
        settle(cloud.dataDir(), cold);
        if (options.printGapsFrom > 0) std::printf("  %s sync\n", temperature);
        const auto sync = measureClick(meter, window, h, "syncNowButton");
        const auto& summary = h->lastSummary();
        const bool synced = summary && summary->downloads == 10 && summary->notCompleted == 0 &&
                            !h->plan().has_value();

        std::printf("%s  review of %d files: %s   sync of %zu downloads: %s   goal < 30 ms\n",
                    temperature, cloudFiles, describe(review).c_str(), planned,
                    describe(sync).c_str());
        std::fflush(stdout);
        if (planned != 10 || downloads != 10) {
            std::fprintf(stderr, "the review planned %zu actions, %td of them downloads, not 10\n",
                         planned, downloads);
            status = 1;
        }
        if (!synced) {
            std::fprintf(stderr, "the sync did not download the ten files: %s\n",
                         message(*h).c_str());
            status = 1;
        }
    }

    // "Stop" while a review reads its first files (the warm folder again, dropped from the
    // cache): clicked from the event loop, as a user's click comes, it must leave the model idle
    // at once, while the stopped file work ends on the worker.
    settle(work / "warm", true);
    bool clicked = false;
    double stopMs = -1;
    const auto watch = QObject::connect(h.model.get(), &AppModel::progressChanged, [&] {
        if (clicked || !h->runProgress().activity().startsWith(QStringLiteral("Reading"))) return;
        clicked = true;
        QTimer::singleShot(0, &window, [&] {
            if (options.printGapsFrom > 0) std::printf("  stop\n");
            meter.begin();
            const auto start = Clock::now();
            click(window, "stopButton");
            if (!h->busy())
                stopMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        });
    });
    click(window, "reviewSyncButton");
    require(waitUntil([&] { return !h->busy(); }, 120s), "the review did not end within 120 s");
    spin(300ms);
    QObject::disconnect(watch);
    auto stopped = meter.end();
    stopped.totalMs = stopMs;
    std::printf("stop  during a review of %d files: %s   goal < 30 ms\n", cloudFiles,
                describe(stopped).c_str());
    if (stopMs < 0) {
        std::fprintf(stderr, "Stop did not end the review at once: %s\n", message(*h).c_str());
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        // Per-user directories of its own, so that nothing of the real user's is read or touched.
        TempFolder home("stall-probe-home");
        useFreshUserDirectories(home.path());
        ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);  // owner-only, as Qt wants it
        LocalCloudProcess cloud;
        setSharedCloud(&cloud);
        ProbeApplication app(argc, argv);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return probe(options, cloud, app);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stall_probe: %s\n", error.what());
        return 1;
    }
}
