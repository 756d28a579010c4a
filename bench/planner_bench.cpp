// One review at the largest input a review accepts: 200 local files, 200 cloud files and a
// manifest with an entry for every path. With 200 files on each side no transfer fits under
// the projected limits, so the inputs are an agreed folder: every difference is covered by a
// baseline, a recorded download or a recorded conflict copy, and the plan has no actions.
// Every path is looked up, folded, sorted and given a new baseline all the same.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sync/Planner.h"

namespace {

using namespace pelloran;

std::string digestFor(int n) {
    char text[65];
    std::snprintf(text, sizeof text, "%064x", n * 2654435761u);
    return text;
}

std::string uuidFor(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// `accentEvery`: every so many paths carry an accented letter (0: plain ASCII throughout).
std::string pathFor(int n, int accentEvery) {
    const bool accented = accentEvery > 0 && n % accentEvery == 0;
    return "dir" + std::to_string(n % 7) + "/" + (accented ? "r\xC3\xA9sum\xC3\xA9-" : "report-") +
           std::to_string(n) + ".txt";
}

struct Inputs {
    std::vector<LocalFile> local;
    std::vector<RemoteFile> remote;
    Manifest manifest{"account-1", "2049:77"};
};

// 160 paths on both sides (120 equal, 40 with different digests and an agreement on both),
// 40 only local (conflict copies written earlier), 40 only in the cloud (downloaded earlier).
Inputs largestInputs(int accentEvery) {
    Inputs in;
    for (int n = 0; n < 240; ++n) {
        const std::string path = pathFor(n, accentEvery);
        const std::string localDigest = digestFor(n);
        const std::string cloudDigest = (n >= 120 && n < 160) ? digestFor(n + 1000) : localDigest;
        const bool hasLocal = n < 200;
        const bool hasCloud = n < 160 || n >= 200;
        if (hasLocal) in.local.emplace_back(path, localDigest, 4096);
        if (hasCloud) in.remote.emplace_back(uuidFor(n), path, cloudDigest, "active", 4096);
        in.manifest.baselines[path] =
            Baseline(hasLocal ? std::optional<std::string>(localDigest) : std::nullopt,
                     hasCloud ? std::optional<std::string>(cloudDigest) : std::nullopt);
        if (hasCloud) in.manifest.handledRemote[uuidFor(n)] = cloudDigest;
        if (hasLocal && !hasCloud) in.manifest.localCopies[path] = localDigest;
    }
    return in;
}

void BM_ReviewLargest(benchmark::State& state) {
    const Inputs in = largestInputs(static_cast<int>(state.range(0)));
    const SyncPlan check = Planner::review(in.local, in.remote, in.manifest);
    if (!check.actions.empty() || check.baselines.size() != 240)
        throw std::logic_error("unexpected plan");
    for (auto _ : state) {
        SyncPlan plan = Planner::review(in.local, in.remote, in.manifest);
        benchmark::DoNotOptimize(plan);
    }
}
// Argument: every how many paths one has accented letters (0: none).
BENCHMARK(BM_ReviewLargest)->Arg(0)->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
