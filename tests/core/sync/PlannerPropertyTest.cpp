#include "core/sync/Planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/records/DriverError.h"
#include "core/records/Unicode.h"
#include "tests/core/sync/PlannerTestSupport.h"

namespace pelloran {
namespace {

using namespace planner_test;
using Kind = SyncAction::Kind;

const char* const capWarning =
    "Only the first 10 transfers will run. Review the remaining files in the next sync.";

// Small pools, so that paths meet across the two sides, clash by case and accent, come in both
// normalisation forms and hit each other's conflict-copy names.
const std::vector<std::string> directories = {"", "d/", "D/", "sub/deep/"};
const std::vector<std::string> names = {
    "a.txt", "A.txt", "b",  "caf\xC3\xA9.md", "cafe\xCC\x81.md", "cafe.md", "x.tar.gz", "notes.",
    "n1",    "n2",    "n3",
};
const std::vector<char> digits = {'a', 'b', 'c'};
const std::vector<std::string> states = {"active", "active",  "active",
                                         "active", "pending", "deleting"};

struct Inputs {
    std::vector<LocalFile> local;
    std::vector<RemoteFile> remote;
    Manifest manifest = emptyManifest();
};

// Draws from the generator's raw output only, so a seed gives the same inputs everywhere.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    std::size_t below(std::size_t n) { return random_() % n; }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <typename T>
    const T& pick(const std::vector<T>& pool) {
        return pool[below(pool.size())];
    }

    std::string path() {
        std::string base = pick(directories) + pick(names);
        // Now and then a name that a conflict copy of another path would take.
        if (chance(15))
            return PlannerTestAccess::copyPath(base, chance(50) ? "Mac" : "Cloud",
                                               digest(pick(digits)));
        return base;
    }
    std::optional<std::string> maybeDigest() {
        return chance(25) ? std::nullopt : std::optional<std::string>(digest(pick(digits)));
    }

    Inputs inputs() {
        Inputs in;
        // Mostly avoid local clashes and cloud duplicates so that most reviews get through
        // to planning; the rest exercise the refusals.
        TextSet folded;
        for (std::size_t i = below(16); i > 0; --i) {
            std::string p = path();
            if (!folded.insert(foldCaseAndDiacritics(p)).second && chance(90)) continue;
            in.local.emplace_back(p, digest(pick(digits)), static_cast<std::int64_t>(below(1000)));
        }
        TextSet cloudPaths;
        for (std::size_t i = below(16); i > 0; --i) {
            std::string p = path();
            if (!cloudPaths.insert(p).second && chance(90)) continue;
            in.remote.push_back(cloud(p, digest(pick(digits)), static_cast<int>(in.remote.size()),
                                      pick(states), static_cast<std::int64_t>(below(1000))));
        }
        for (std::size_t i = below(8); i > 0; --i)
            in.manifest.baselines[path()] = Baseline(maybeDigest(), maybeDigest());
        for (std::size_t i = below(5); i > 0; --i)
            in.manifest.handledRemote[uuid(static_cast<int>(below(16)))] = digest(pick(digits));
        for (std::size_t i = below(5); i > 0; --i)
            in.manifest.localCopies[path()] = digest(pick(digits));
        return in;
    }

    template <typename T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
    }

private:
    std::mt19937 random_;
};

const LocalFile* localAt(const Inputs& in, std::string_view path) {
    for (const LocalFile& file : in.local)
        if (canonicallyEqual(file.path, path)) return &file;
    return nullptr;
}
const RemoteFile* cloudAt(const Inputs& in, std::string_view path) {
    for (const RemoteFile& file : in.remote)
        if (canonicallyEqual(file.path, path)) return &file;
    return nullptr;
}

// The path under review an action came from.
const std::string& sourcePath(const SyncAction& action) {
    return action.kind == Kind::upload ? action.localPath : action.remotePath;
}

void expectSamePlan(const SyncPlan& a, const SyncPlan& b) {
    ASSERT_EQ(a.actions.size(), b.actions.size());
    for (std::size_t i = 0; i < a.actions.size(); ++i) {
        EXPECT_EQ(a.actions[i], b.actions[i]);
        // Byte for byte, not only canonically: the written form is part of the plan.
        EXPECT_EQ(a.actions[i].localPath, b.actions[i].localPath);
        EXPECT_EQ(a.actions[i].remotePath, b.actions[i].remotePath);
    }
    EXPECT_EQ(a.baselines, b.baselines);
    EXPECT_EQ(a.warnings, b.warnings);
    EXPECT_EQ(a.accountId, b.accountId);
    EXPECT_EQ(a.folderIdentity, b.folderIdentity);
}

void checkInvariants(const Inputs& in, const SyncPlan& plan) {
    EXPECT_LE(plan.actions.size(), 10u);
    // No two transfers create one destination: one cloud path, one local path.
    for (std::size_t i = 0; i < plan.actions.size(); ++i)
        for (std::size_t j = i + 1; j < plan.actions.size(); ++j) {
            const SyncAction& a = plan.actions[i];
            const SyncAction& b = plan.actions[j];
            if (a.kind != b.kind) continue;
            EXPECT_FALSE(a.kind == Kind::upload ? canonicallyEqual(a.remotePath, b.remotePath)
                                                : canonicallyEqual(a.localPath, b.localPath))
                << a.id() << " and " << b.id();
        }
    for (const SyncAction& action : plan.actions) {
        SCOPED_TRACE(action.id());
        if (action.kind == Kind::upload) {
            // Never onto a listed cloud path, whatever its state.
            EXPECT_EQ(cloudAt(in, action.remotePath), nullptr);
            const LocalFile* source = localAt(in, action.localPath);
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(action.digest, source->sha256);
            EXPECT_EQ(action.bytes, source->bytes);
            EXPECT_FALSE(action.remote.has_value());
            EXPECT_EQ(action.conflict, action.remotePath != action.localPath);
        } else {
            // Never onto a scanned local path.
            EXPECT_EQ(localAt(in, action.localPath), nullptr);
            const RemoteFile* source = cloudAt(in, action.remotePath);
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->state, "active");
            EXPECT_EQ(action.digest, source->sha256);
            EXPECT_EQ(action.bytes, source->bytes);
            ASSERT_TRUE(action.remote.has_value());
            EXPECT_EQ(*action.remote, *source);
            EXPECT_EQ(action.conflict, action.remotePath != action.localPath);
        }
    }

    // Nothing at all for a path whose cloud file is not usable, and one warning for it.
    for (const RemoteFile& file : in.remote) {
        if (file.state == "active") continue;
        EXPECT_FALSE(plan.baselines.contains(file.path)) << file.path;
        for (const SyncAction& action : plan.actions)
            EXPECT_FALSE(canonicallyEqual(sourcePath(action), file.path));
        const std::string warning = (localAt(in, file.path) ? nfc(file.path) : file.path) +
                                    ": cloud state is " + file.state + "; no transfer prepared.";
        EXPECT_EQ(std::count(plan.warnings.begin(), plan.warnings.end(), warning), 1) << warning;
    }
    // Every baseline belongs to a reviewed path and records what the two sides hold.
    for (const auto& [path, baseline] : plan.baselines) {
        const LocalFile* l = localAt(in, path);
        const RemoteFile* r = cloudAt(in, path);
        ASSERT_TRUE(l != nullptr || r != nullptr) << path;
        EXPECT_EQ(baseline.localHash, l ? std::optional<std::string>(l->sha256) : std::nullopt);
        EXPECT_EQ(baseline.remoteHash, r ? std::optional<std::string>(r->sha256) : std::nullopt);
    }
    // Every path with a transfer has its agreement recorded, except the last one of a cut list,
    // whose second action may have been cut.
    const bool capped = !plan.warnings.empty() && plan.warnings.back() == capWarning;
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        if (capped && i + 1 == plan.actions.size()) continue;
        EXPECT_TRUE(plan.baselines.contains(sourcePath(plan.actions[i]))) << plan.actions[i].id();
    }
    // The cap warning, when given, comes once, last, and only with a full list of actions.
    const auto caps = std::count(plan.warnings.begin(), plan.warnings.end(), capWarning);
    EXPECT_LE(caps, 1);
    if (caps == 1) {
        EXPECT_EQ(plan.warnings.back(), capWarning);
        EXPECT_EQ(plan.actions.size(), 10u);
    }
}

TEST(PlannerProperty, InvariantsOverGeneratedInputs) {
    int planned = 0;
    int capped = 0;
    for (std::uint32_t seed = 1; seed <= 4000; ++seed) {
        SCOPED_TRACE(seed);
        Generator generate(seed);
        const Inputs in = generate.inputs();
        std::optional<SyncPlan> plan;
        std::optional<DriverError::Kind> error;
        try {
            plan = Planner::review(in.local, in.remote, in.manifest);
        } catch (const DriverError& e) {
            error = e.kind();
        }

        // The same inputs always give the same outcome.
        if (error) {
            EXPECT_EQ(thrownKind([&] { Planner::review(in.local, in.remote, in.manifest); }),
                      error);
            continue;
        }
        ++planned;
        if (!plan->warnings.empty() && plan->warnings.back() == capWarning) ++capped;
        checkInvariants(in, *plan);
        expectSamePlan(*plan, Planner::review(in.local, in.remote, in.manifest));

        // A plan does not depend on the order in which scan and listing arrive.
        Inputs shuffled = in;
        generate.shuffle(shuffled.local);
        generate.shuffle(shuffled.remote);
        expectSamePlan(*plan, Planner::review(shuffled.local, shuffled.remote, shuffled.manifest));
        if (HasFatalFailure() || HasNonfatalFailure()) break;  // one seed's report is enough
    }
    // The generator must reach planning, and the cap, often enough to mean something.
    EXPECT_GT(planned, 1000);
    EXPECT_GT(capped, 50);
}

}  // namespace
}  // namespace pelloran
