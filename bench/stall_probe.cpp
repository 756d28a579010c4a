// The longest stall of the event loop while the engine, with the real service client against
// the real local cloud, runs the largest review and sync: a folder of 190 files / 60 MiB, the
// cloud holding the same 190 and ten more (a review of 200 files, then a sync of ten downloads,
// which reads the folder again for its staleness check). A 1 ms timer on the loop records the
// longest gap between its ticks. Each run once with a cold cache (the folder's files dropped
// from the page cache with posix_fadvise(POSIX_FADV_DONTNEED) first) and once warm. Goal: every
// stall below 30 ms.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stop_token>
#include <string>

#include "app/model/ManifestFile.h"
#include "app/service/CloudAPI.h"
#include "core/folder/SafeFolder.h"
#include "core/sync/SyncEngine.h"
#include "tests/localcloud/LocalCloudProcess.h"

namespace {

using namespace pelloran;
using pelloran::testing::LocalCloudProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t fileBytes = 335'544;  // 200 of them fit the 64 MiB the service allows

std::string randomText(std::mt19937_64& random) {
    std::string out(fileBytes, ' ');
    for (char& c : out) c = static_cast<char>('a' + random() % 26);
    return out;
}

// Drops every file of `folder` from the page cache (written back first).
void dropFromCache(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Runs `make()`'s task while a 1 ms timer measures the loop; returns the longest gap in ms.
template <typename Make>
double longestStall(Make make) {
    QEventLoop loop;
    std::exception_ptr error;
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await make();
        } catch (...) {
            error = std::current_exception();
        }
        loop.quit();
    };
    auto running = body();
    loop.exec();
    ticker.stop();
    longest = std::max(longest, Clock::now() - last);
    if (error) std::rethrow_exception(error);
    return std::chrono::duration<double, std::milli>(longest).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LocalCloudProcess cloud;
    const auto session = cloud.createSession();
    const fs::path work = fs::temp_directory_path() / ("stall-probe-" + std::to_string(::getpid()));
    fs::create_directories(work / "state");

    std::mt19937_64 random(7);
    std::vector<std::string> contents;
    for (int i = 0; i < 200; ++i) contents.push_back(randomText(random));
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%03d.txt", i);
        cloud.seedFile({{"path", name}, {"content", contents[i]}});
    }

    const auto client = [&] {
        ServiceCookie cookie{session.name, session.value, LocalCloudProcess::host, "/", true,
                             true,         std::nullopt};
        return std::make_unique<CloudAPI>(
            LocalCloudProcess::origin, "127.0.0.1:" + std::to_string(cloud.httpsPort()),
            cloud.caFile().string(), [cookie] { return std::vector<ServiceCookie>{cookie}; },
            session.account);
    };

    int status = 0;
    for (const bool cold : {true, false}) {
        const fs::path folderPath = work / (cold ? "cold" : "warm");
        fs::create_directories(folderPath);
        for (int i = 0; i < 190; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file-%03d.txt", i);
            std::ofstream(folderPath / name, std::ios::binary) << contents[i];
        }
        auto folder = std::make_shared<SafeFolder>(folderPath);
        const fs::path stateDir = work / "state" / (cold ? "cold" : "warm");
        fs::create_directories(stateDir);
        ManifestFile file(stateDir, session.account, folder->identity());
        SyncEngine engine(
            file.load(), folder, client(), [&](const Manifest& m) { file.persist(m); },
            [] { return true; });
        std::stop_source stop;

        if (cold) dropFromCache(folderPath);
        SyncPlan plan;
        const double review = longestStall(
            [&]() -> QCoro::Task<void> { plan = co_await engine.review(stop.get_token()); });
        if (cold) dropFromCache(folderPath);
        const double sync = longestStall(
            [&]() -> QCoro::Task<void> { co_await engine.apply(plan, stop.get_token()); });
        std::printf(
            "%-5s review of 200 files: longest stall %6.1f ms   sync of %zu downloads: "
            "longest stall %6.1f ms   (goal < 30 ms)\n",
            cold ? "cold" : "warm", review, plan.actions.size(), sync);
        if (plan.actions.size() != 10) status = 1;
    }
    fs::remove_all(work);
    return status;
}
