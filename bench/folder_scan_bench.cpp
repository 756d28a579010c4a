// Scan of a folder at both limits at once (200 files, 64 MiB in total) against
// `openssl dgst -sha256` over the same files, both with a warm page cache, and the scan's peak
// memory above the process's baseline. Goals: scan time at most 1.25 times openssl's; peak
// memory under 16 MiB above the baseline.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/folder/SafeFolder.h"
#include "core/records/Limits.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path folderPath;
std::vector<std::string> filePaths;

void makeFolder() {
    std::string pattern = (fs::temp_directory_path() / "pelloran-scan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folderPath = pattern;
    // 200 files whose sizes add up to exactly 64 MiB, some in subdirectories.
    const std::int64_t base = pelloran::Limits::totalBytes / pelloran::Limits::files;
    const std::int64_t extra = pelloran::Limits::totalBytes % pelloran::Limits::files;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < pelloran::Limits::files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%d", i % 10);
        const fs::path dir = folderPath / name;
        fs::create_directories(dir);
        std::snprintf(name, sizeof name, "file%d.bin", i);
        const fs::path file = dir / name;
        std::string content(static_cast<std::size_t>(base + (i < extra ? 1 : 0)), '\0');
        for (std::size_t j = 0; j + 8 <= content.size(); j += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(content.data() + j, &x, 8);
        }
        std::ofstream(file, std::ios::binary).write(content.data(), content.size());
        filePaths.push_back(file.string());
    }
}

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// The scan's peak resident memory above what the process held before it, in a child process
// that does nothing else: its high-water mark is reset, then one scan runs.
double scanPeakMiB() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current VmRSS
        const long baseline = statusKiB("VmRSS");
        const auto files = pelloran::SafeFolder(folderPath).scan();
        const long peak = statusKiB("VmHWM");
        const long delta = files.size() == 200 ? peak - baseline : -1;
        [[maybe_unused]] auto n = ::write(fds[1], &delta, sizeof delta);
        ::_exit(0);
    }
    ::close(fds[1]);
    long delta = -1;
    [[maybe_unused]] auto n = ::read(fds[0], &delta, sizeof delta);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return delta / 1024.0;
}

void BM_FolderScan(benchmark::State& state) {
    pelloran::SafeFolder folder(folderPath);
    for (auto _ : state) {
        auto files = folder.scan();
        if (files.size() != 200) state.SkipWithError("the scan did not list 200 files");
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(state.iterations() * pelloran::Limits::totalBytes);
}
BENCHMARK(BM_FolderScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The walk that the checks before each download and the pruning at the end make: names and
// sizes with every refusal of the scan, no content read.
void BM_FolderSizes(benchmark::State& state) {
    pelloran::SafeFolder folder(folderPath);
    for (auto _ : state) {
        auto files = folder.sizes();
        if (files.size() != 200) state.SkipWithError("the walk did not list 200 files");
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_FolderSizes)->Unit(benchmark::kMicrosecond);

void BM_OpensslDgst(benchmark::State& state) {
    std::vector<char*> argv{const_cast<char*>("openssl"), const_cast<char*>("dgst"),
                            const_cast<char*>("-sha256")};
    for (auto& path : filePaths) argv.push_back(path.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("openssl dgst failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * pelloran::Limits::totalBytes);
}
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table and keeps each benchmark's time per iteration for the summary.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    makeFolder();
    // Warm the page cache for both contenders.
    pelloran::SafeFolder(folderPath).scan();
    const double peakMiB = scanPeakMiB();

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    fs::remove_all(folderPath);

    const double scan = recorder.seconds["BM_FolderScan/real_time"];
    const double openssl = recorder.seconds["BM_OpensslDgst/real_time"];
    std::printf("\nscan / openssl dgst time: %.3f (goal <= 1.25)\n",
                openssl > 0 ? scan / openssl : 0);
    std::printf("scan peak memory above baseline: %.2f MiB (goal < 16)\n", peakMiB);
    return 0;
}
