// Upload and download of one 8 MiB file over loopback HTTPS through CloudAPI, and the same
// transfers with the curl command against the same local cloud, in one run. The ratios
// CloudAPI/curl are printed at the end (goal: within 1.25 in each direction).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/service/CloudAPI.h"
#include "core/records/Limits.h"
#include "core/records/Uuid.h"
#include "tests/localcloud/LocalCloudProcess.h"

namespace {

using namespace pelloran;
using pelloran::testing::LocalCloudProcess;

struct Fixture {
    LocalCloudProcess cloud;
    LocalCloudProcess::Session session = cloud.createSession();
    std::string content = std::string(Limits::fileBytes, 'p');
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "cloudapi-bench";
    RemoteFile file;

    Fixture() {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "body.bin", std::ios::binary) << content;
        std::ofstream(dir / "cookies.txt") << "#HttpOnly_pelloran.localhost\tFALSE\t/\tTRUE\t0\t"
                                           << session.name << "\t" << session.value << "\n";
        file = cloud.seedFile({{"path", "bench/seed.bin"}, {"content", content}}).get<RemoteFile>();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    std::unique_ptr<CloudAPI> client() {
        ServiceCookie cookie{session.name, session.value, LocalCloudProcess::host, "/", true,
                             true,         std::nullopt};
        return std::make_unique<CloudAPI>(
            LocalCloudProcess::origin, "127.0.0.1:" + std::to_string(cloud.httpsPort()),
            cloud.caFile().string(), [cookie] { return std::vector<ServiceCookie>{cookie}; },
            session.account);
    }

    // The curl command with the same mapping, trust, cookies and headers.
    std::string curl(const std::string& rest) {
        return "curl -sS --fail -o /dev/null --connect-to pelloran.localhost:443:127.0.0.1:" +
               std::to_string(cloud.httpsPort()) + " --cacert " + cloud.caFile().string() + " -b " +
               (dir / "cookies.txt").string() +
               " -H 'Origin: https://pelloran.localhost' -H 'Accept: application/json' " + rest;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> seconds;  // mean seconds per iteration, by benchmark

template <typename T, typename Make>
T run(Make make) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            result = co_await make();
        } catch (...) {
            error = std::current_exception();
        }
        loop.quit();
    };
    auto task = body();
    if (!result && !error) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

template <typename Body>
void timed(benchmark::State& state, const char* name, Body body) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds[name] = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * Limits::fileBytes);
}

void BM_CloudAPIUpload(benchmark::State& state) {
    auto& f = fixture();
    timed(state, "cloudapi-upload", [&] {
        auto api = f.client();
        const std::string path = "bench/up-" + randomUuidLower() + ".bin";
        try {
            run<RemoteFile>([&] { return api->upload(f.content, path, randomUuidLower(), {}); });
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
    });
}

void BM_CurlUpload(benchmark::State& state) {
    auto& f = fixture();
    timed(state, "curl-upload", [&] {
        const std::string command =
            f.curl("-H 'Content-Type: application/octet-stream' -H 'idempotency-key: " +
                   randomUuidLower() + "' --data-binary @" + (f.dir / "body.bin").string() +
                   " 'https://pelloran.localhost/api/files/upload?path=bench%2Fc-" +
                   randomUuidLower() + ".bin'");
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl upload failed");
    });
}

void BM_CloudAPIDownload(benchmark::State& state) {
    auto& f = fixture();
    timed(state, "cloudapi-download", [&] {
        auto api = f.client();
        try {
            benchmark::DoNotOptimize(run<std::string>([&] { return api->download(f.file, {}); }));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
    });
}

void BM_CurlDownload(benchmark::State& state) {
    auto& f = fixture();
    timed(state, "curl-download", [&] {
        const std::string command =
            f.curl("https://pelloran.localhost/api/files/" + f.file.id + "/download");
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl download failed");
    });
}

// Each iteration makes a new client (or a new curl process), so both sides pay one TLS
// handshake per transfer. A user's area holds at most 64 MiB, so uploads are few.
BENCHMARK(BM_CloudAPIUpload)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlUpload)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloudAPIDownload)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* direction : {"upload", "download"}) {
        const auto ours = seconds[std::string("cloudapi-") + direction];
        const auto theirs = seconds[std::string("curl-") + direction];
        if (ours > 0 && theirs > 0)
            std::printf("%s: CloudAPI %.1f ms, curl %.1f ms, ratio %.2f (goal <= 1.25)\n",
                        direction, ours * 1000, theirs * 1000, ours / theirs);
    }
    return 0;
}
