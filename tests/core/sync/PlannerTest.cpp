#include "core/sync/Planner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/records/DriverError.h"
#include "core/records/Limits.h"
#include "tests/core/sync/PlannerTestSupport.h"

namespace pelloran {
namespace {

using namespace planner_test;
using Kind = SyncAction::Kind;
using ErrorKind = DriverError::Kind;

constexpr std::int64_t localBytes = 7;
constexpr std::int64_t cloudBytes = 10;

std::optional<std::string> digestOf(std::optional<char> c) {
    return c ? std::optional<std::string>(digest(*c)) : std::nullopt;
}

std::vector<LocalFile> localOnly(int count, const std::string& prefix = "f") {
    std::vector<LocalFile> files;
    for (int i = 0; i < count; ++i)
        files.emplace_back(prefix + std::to_string(100 + i), digest('1'), 1);
    return files;
}

TEST(Planner, EmptyInputsGiveAnEmptyPlanForTheManifestsPairing) {
    const SyncPlan plan = Planner::review({}, {}, emptyManifest());
    EXPECT_EQ(plan.accountId, "account-1");
    EXPECT_EQ(plan.folderIdentity, "2049:77");
    EXPECT_TRUE(plan.actions.empty());
    EXPECT_TRUE(plan.baselines.empty());
    EXPECT_TRUE(plan.warnings.empty());
}

// One path, docs/a.txt, in every situation of the decision table. Local digest 'a', cloud 'b'
// unless a row says otherwise.
TEST(Planner, DecisionTable) {
    struct Planned {
        Kind kind;
        std::string localPath;
        std::string remotePath;
        bool conflict;
    };
    struct Row {
        const char* name;
        std::optional<char> local;
        std::optional<char> cloud;
        const char* state;
        bool hasBaseline;
        std::optional<char> baseLocal;
        std::optional<char> baseCloud;
        std::optional<char> handled;  // handledRemote[cloud id]
        std::optional<char> copied;   // localCopies[path]
        std::vector<Planned> planned;
    };
    const std::string path = "docs/a.txt";
    const std::string macCopy = "docs/a (Mac aaaaaaaaaaaa).txt";
    const std::string cloudCopy = "docs/a (Cloud bbbbbbbbbbbb).txt";
    const Planned plainUp{Kind::upload, path, path, false};
    const Planned plainDown{Kind::download, path, path, false};
    const Planned conflictUp{Kind::upload, path, macCopy, true};
    const Planned conflictDown{Kind::download, cloudCopy, path, true};
    const auto n = std::nullopt;

    const Row rows[] = {
        {"pending beside a local file", 'a', 'b', "pending", false, n, n, n, n, {}},
        {"deleting alone", n, 'b', "deleting", false, n, n, n, n, {}},
        {"pending with an agreement", 'a', 'a', "pending", true, 'a', 'a', n, n, {}},
        {"only in the cloud", n, 'b', "active", false, n, n, n, n, {plainDown}},
        {"only in the cloud, handled", n, 'b', "active", false, n, n, 'b', n, {}},
        {"only in the cloud, handled other version",
         n,
         'b',
         "active",
         false,
         n,
         n,
         'c',
         n,
         {plainDown}},
        {"only in the cloud, baseline not consulted",
         n,
         'b',
         "active",
         true,
         'b',
         'b',
         n,
         n,
         {plainDown}},
        {"only local", 'a', n, "", false, n, n, n, n, {plainUp}},
        {"only local, own conflict copy", 'a', n, "", false, n, n, n, 'a', {}},
        {"only local, copy changed since", 'a', n, "", false, n, n, n, 'c', {plainUp}},
        {"only local, baseline not consulted", 'a', n, "", true, 'a', 'a', n, n, {plainUp}},
        {"same digest, no baseline", 'a', 'a', "active", false, n, n, n, n, {}},
        {"same digest, stale baseline", 'a', 'a', "active", true, 'c', 'c', n, n, {}},
        {"differ, no baseline", 'a', 'b', "active", false, n, n, n, n, {conflictUp, conflictDown}},
        {"differ, agreement on both", 'a', 'b', "active", true, 'a', 'b', n, n, {}},
        {"differ, cloud digest absent", 'a', 'b', "active", true, 'a', n, n, n, {conflictDown}},
        {"differ, cloud changed", 'a', 'b', "active", true, 'a', 'c', n, n, {conflictDown}},
        {"differ, local digest absent", 'a', 'b', "active", true, n, 'b', n, n, {conflictUp}},
        {"differ, local changed", 'a', 'b', "active", true, 'c', 'b', n, n, {conflictUp}},
        {"differ, both changed",
         'a',
         'b',
         "active",
         true,
         'c',
         'c',
         n,
         n,
         {conflictUp, conflictDown}},
        {"differ, both absent", 'a', 'b', "active", true, n, n, n, n, {conflictUp, conflictDown}},
        {"differ, other maps not consulted",
         'a',
         'b',
         "active",
         false,
         n,
         n,
         'b',
         'a',
         {conflictUp, conflictDown}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<LocalFile> local;
        if (row.local) local.emplace_back(path, digest(*row.local), localBytes);
        std::vector<RemoteFile> remote;
        if (row.cloud) remote.push_back(cloud(path, digest(*row.cloud), 1, row.state, cloudBytes));
        Manifest manifest = emptyManifest();
        if (row.hasBaseline)
            manifest.baselines[path] = Baseline(digestOf(row.baseLocal), digestOf(row.baseCloud));
        if (row.handled) manifest.handledRemote[uuid(1)] = digest(*row.handled);
        if (row.copied) manifest.localCopies[path] = digest(*row.copied);

        const SyncPlan plan = Planner::review(local, remote, manifest);

        const bool usable =
            std::string(row.state) != "pending" && std::string(row.state) != "deleting";
        if (usable) {
            EXPECT_TRUE(plan.warnings.empty());
            ASSERT_EQ(plan.baselines.size(), 1u);
            EXPECT_EQ(plan.baselines.at(path), Baseline(digestOf(row.local), digestOf(row.cloud)));
        } else {
            EXPECT_EQ(plan.warnings,
                      std::vector<std::string>{path + ": cloud state is " + row.state +
                                               "; no transfer prepared."});
            EXPECT_TRUE(plan.baselines.empty());
        }
        ASSERT_EQ(plan.actions.size(), row.planned.size());
        for (std::size_t i = 0; i < row.planned.size(); ++i) {
            const SyncAction& action = plan.actions[i];
            const Planned& want = row.planned[i];
            SCOPED_TRACE(action.id());
            EXPECT_EQ(action.kind, want.kind);
            EXPECT_EQ(action.localPath, want.localPath);
            EXPECT_EQ(action.remotePath, want.remotePath);
            EXPECT_EQ(action.conflict, want.conflict);
            if (action.kind == Kind::upload) {
                EXPECT_EQ(action.digest, digest(*row.local));
                EXPECT_EQ(action.bytes, localBytes);
                EXPECT_FALSE(action.remote.has_value());
            } else {
                EXPECT_EQ(action.digest, digest(*row.cloud));
                EXPECT_EQ(action.bytes, cloudBytes);
                ASSERT_TRUE(action.remote.has_value());
                EXPECT_EQ(*action.remote, remote.front());
            }
        }
    }
}

TEST(Planner, StateWarningNamesThePathAndTheState) {
    const SyncPlan plan =
        Planner::review({LocalFile("docs/a.txt", digest('a'), 1)},
                        {cloud("docs/a.txt", digest('a'), 1, "pending")}, emptyManifest());
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_EQ(plan.warnings[0], "docs/a.txt: cloud state is pending; no transfer prepared.");
    EXPECT_TRUE(plan.actions.empty());
}

// A conflict copy that already exists with the right content is recognised; one that holds
// anything else is never replaced and never renamed around.
TEST(Planner, ExistingConflictCopies) {
    const std::string path = "a.txt";
    const std::string macCopy = "a (Mac aaaaaaaaaaaa).txt";
    const std::string cloudCopy = "a (Cloud bbbbbbbbbbbb).txt";
    // Baselines that make only one side changed, so each case looks at one copy.
    const Baseline localChangedOnly(digest('c'), digest('b'));
    const Baseline cloudChangedOnly(digest('a'), digest('c'));
    struct Case {
        const char* name;
        Baseline baseline;
        std::vector<LocalFile> extraLocal;
        std::vector<RemoteFile> extraCloud;
        std::optional<ErrorKind> error;
    };
    const Case cases[] = {
        {"Mac copy in the cloud",
         localChangedOnly,
         {},
         {cloud(macCopy, digest('a'), 9)},
         std::nullopt},
        {"Mac copy path holds other content",
         localChangedOnly,
         {},
         {cloud(macCopy, digest('d'), 9)},
         ErrorKind::destinationExists},
        {"Mac copy still pending",
         localChangedOnly,
         {},
         {cloud(macCopy, digest('a'), 9, "pending")},
         ErrorKind::destinationExists},
        {"Mac copy being deleted",
         localChangedOnly,
         {},
         {cloud(macCopy, digest('a'), 9, "deleting")},
         ErrorKind::destinationExists},
        {"Cloud copy on disk",
         cloudChangedOnly,
         {LocalFile(cloudCopy, digest('b'), 3)},
         {},
         std::nullopt},
        {"Cloud copy path holds other content",
         cloudChangedOnly,
         {LocalFile(cloudCopy, digest('d'), 3)},
         {},
         ErrorKind::destinationExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LocalFile> local{LocalFile(path, digest('a'), 1)};
        local.insert(local.end(), c.extraLocal.begin(), c.extraLocal.end());
        std::vector<RemoteFile> remote{cloud(path, digest('b'), 1)};
        remote.insert(remote.end(), c.extraCloud.begin(), c.extraCloud.end());
        Manifest manifest = emptyManifest();
        manifest.baselines[path] = c.baseline;
        // The copies themselves are already dealt with, so no other action is planned.
        manifest.handledRemote[uuid(9)] = digest('a');
        manifest.localCopies[cloudCopy] = digest('b');

        if (c.error) {
            EXPECT_EQ(thrownKind([&] { Planner::review(local, remote, manifest); }), c.error);
        } else {
            const SyncPlan plan = Planner::review(local, remote, manifest);
            EXPECT_TRUE(plan.actions.empty());
            EXPECT_EQ(plan.baselines.at(path), Baseline(digest('a'), digest('b')));
        }
    }
}

// A conflict copy's name that another file of the review takes as its own: both transfers
// would create one destination, so the review is refused. Compared canonically: the copy
// name is composed, the other file's may be decomposed.
TEST(Planner, TwoTransfersToOneDestinationAreRefused) {
    const std::string decomposedCafe = "cafe\xCC\x81";
    const struct {
        const char* name;
        std::string path;
        std::vector<LocalFile> extraLocal;
        std::vector<RemoteFile> extraCloud;
    } cases[] = {
        {"local file named like the upload copy",
         "a.txt",
         {LocalFile("a (Mac aaaaaaaaaaaa).txt", digest('d'), 3)},
         {}},
        {"local file named like the upload copy, with the same content",
         "a.txt",
         {LocalFile("a (Mac aaaaaaaaaaaa).txt", digest('a'), 3)},
         {}},
        {"cloud file named like the download copy",
         "a.txt",
         {},
         {cloud("a (Cloud bbbbbbbbbbbb).txt", digest('d'), 9)}},
        {"decomposed local name of the upload copy",
         "caf\xC3\xA9.txt",
         {LocalFile(decomposedCafe + " (Mac aaaaaaaaaaaa).txt", digest('d'), 3)},
         {}},
        {"decomposed cloud name of the download copy",
         "caf\xC3\xA9.txt",
         {},
         {cloud(decomposedCafe + " (Cloud bbbbbbbbbbbb).txt", digest('d'), 9)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LocalFile> local{LocalFile(c.path, digest('a'), 1)};
        local.insert(local.end(), c.extraLocal.begin(), c.extraLocal.end());
        std::vector<RemoteFile> remote{cloud(c.path, digest('b'), 1)};
        remote.insert(remote.end(), c.extraCloud.begin(), c.extraCloud.end());
        EXPECT_EQ(thrownKind([&] { Planner::review(local, remote, emptyManifest()); }),
                  ErrorKind::destinationExists);
    }
}

TEST(Planner, CopyPathNames) {
    const std::string d = "0123456789abcdef" + std::string(48, 'f');
    const struct {
        const char* path;
        const char* source;
        std::string digest;
        std::string copy;
    } cases[] = {
        {"docs/report.pdf", "Mac", d, "docs/report (Mac 0123456789ab).pdf"},
        {"a/b/archive.tar.gz", "Cloud", d, "a/b/archive.tar (Cloud 0123456789ab).gz"},
        {"README", "Mac", d, "README (Mac 0123456789ab)"},
        {"x/v1.2.3.notes.txt", "Mac", d, "x/v1.2.3.notes (Mac 0123456789ab).txt"},
        {"a..b", "Mac", d, "a. (Mac 0123456789ab).b"},
        // A trailing dot is no extension: the name stays whole.
        {"dir/a.", "Cloud", d, "dir/a. (Cloud 0123456789ab)"},
        {"a...", "Mac", d, "a... (Mac 0123456789ab)"},
        {"notes.final draft", "Mac", d, "notes (Mac 0123456789ab).final draft"},
        {"Makefile", "Cloud", d, "Makefile (Cloud 0123456789ab)"},
        {"a//b/c.txt", "Mac", d, "a/b/c (Mac 0123456789ab).txt"},
        {"short", "Mac", "abc", "short (Mac abc)"},
        // Composed on the way out, whatever form came in.
        {"Cafe\xCC\x81.txt", "Mac", d, "Caf\xC3\xA9 (Mac 0123456789ab).txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlannerTestAccess::copyPath(c.path, c.source, c.digest), c.copy) << c.path;
}

TEST(Planner, RefusalsNameThePathsThatClashAndTheLimitPassed) {
    const std::string macCopy = PlannerTestAccess::copyPath("r.txt", "Mac", digest('a'));
    const std::string cloudCopy = PlannerTestAccess::copyPath("r.txt", "Cloud", digest('b'));
    std::vector<RemoteFile> cloud201;
    for (int i = 0; i < 201; ++i)
        cloud201.push_back(cloud("c" + std::to_string(i), digest('c'), i));
    // 64 MiB in eight files of 8 MiB: full, but not over.
    std::vector<RemoteFile> fullCloud;
    for (int i = 0; i < 8; ++i)
        fullCloud.push_back(
            cloud("f" + std::to_string(i), digest('f'), i, "active", Limits::fileBytes));
    struct Case {
        const char* name;
        std::vector<LocalFile> local;
        std::vector<RemoteFile> remote;
        ErrorKind kind;
        std::string detail;
    };
    const Case cases[] = {
        {"Mac copy taken in the cloud",
         {LocalFile("r.txt", digest('a'), 1)},
         {cloud("r.txt", digest('b'), 1), cloud(macCopy, digest('d'), 2)},
         ErrorKind::destinationExists,
         macCopy + ": the cloud already holds a different file there (the conflict copy of r.txt)"},
        {"Cloud copy taken on disk",
         {LocalFile("r.txt", digest('a'), 1), LocalFile(cloudCopy, digest('d'), 1)},
         {cloud("r.txt", digest('b'), 1)},
         ErrorKind::destinationExists,
         cloudCopy + ": a different file already exists there (the conflict copy of r.txt)"},
        {"names that differ in case only",
         {LocalFile("Notes.txt", digest('a'), 1), LocalFile("notes.txt", digest('b'), 1)},
         {},
         ErrorKind::unsafePath,
         "notes.txt: differs from Notes.txt only in letter case or accents; the cloud cannot tell "
         "them apart"},
        {"one path twice in the cloud",
         {},
         {cloud("a.txt", digest('a'), 1), cloud("a.txt", digest('b'), 2)},
         ErrorKind::invalidResponse,
         "a.txt: the cloud lists this path twice"},
        {"too many cloud files",
         {},
         cloud201,
         ErrorKind::quota,
         "the cloud holds 201 files; at most 200"},
        {"too many bytes after the sync",
         {LocalFile("a", digest('a'), Limits::fileBytes)},
         fullCloud,
         ErrorKind::quota,
         "after this sync the cloud would hold 75.5 MB; at most 64 MiB (67.1 MB) in all"},
    };
    for (const Case& c : cases) {
        try {
            Planner::review(c.local, c.remote, emptyManifest());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DriverError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.detail(), c.detail) << c.name;
        }
    }
}

TEST(Planner, CopyPathThatGrowsPastTheComponentLimitIsRefused) {
    const std::string d = digest('e');
    // " (Mac " + 12 digits + ")" adds 19 bytes: 109 bytes grow to exactly 128.
    EXPECT_EQ(PlannerTestAccess::copyPath("d/" + std::string(109, 'n'), "Mac", d).size(),
              2u + 128u);
    EXPECT_EQ(
        thrownKind([&] { PlannerTestAccess::copyPath("d/" + std::string(110, 'n'), "Mac", d); }),
        ErrorKind::unsafePath);
    // The extension counts towards the same component: 104 + 21 + 4 bytes.
    EXPECT_EQ(thrownKind(
                  [&] { PlannerTestAccess::copyPath(std::string(104, 'n') + ".txt", "Cloud", d); }),
              ErrorKind::unsafePath);

    // In a review, that refusal ends the whole review.
    const std::string longName = std::string(120, 'n') + ".txt";
    EXPECT_EQ(thrownKind([&] {
                  Planner::review({LocalFile(longName, digest('a'), 1)},
                                  {cloud(longName, digest('b'), 1)}, emptyManifest());
              }),
              ErrorKind::unsafePath);
}

TEST(Planner, TransferCapKeepsTenAndDropsTheCutPathsBaselines) {
    // Eleven local-only files and one pending cloud file that sorts after them: the state
    // warning arises first, the cap warning comes last.
    std::vector<LocalFile> local = localOnly(11);
    const SyncPlan plan =
        Planner::review(local, {cloud("z.txt", digest('b'), 1, "pending")}, emptyManifest());
    ASSERT_EQ(plan.actions.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(plan.actions[i].localPath, local[i].path);
    EXPECT_EQ(
        plan.warnings,
        (std::vector<std::string>{
            "z.txt: cloud state is pending; no transfer prepared.",
            "Only the first 10 transfers will run. Review the remaining files in the next sync.",
        }));
    EXPECT_EQ(plan.baselines.size(), 10u);
    EXPECT_FALSE(plan.baselines.contains("f110"));
    EXPECT_TRUE(plan.baselines.contains("f109"));
    EXPECT_EQ(plan.deferred, 1u);

    // Exactly ten: no warning, nothing removed.
    const SyncPlan ten = Planner::review(localOnly(10), {}, emptyManifest());
    EXPECT_EQ(ten.actions.size(), 10u);
    EXPECT_TRUE(ten.warnings.empty());
    EXPECT_EQ(ten.deferred, 0u);
    EXPECT_EQ(ten.baselines.size(), 10u);
}

TEST(Planner, TransferCapDropsABaselineWhenOnlyOneOfItsTwoActionsIsCut) {
    // Nine uploads, then a conflict at zz.txt whose upload is the 10th action and whose
    // download is the 11th; a cloud-only file after it is the 12th.
    std::vector<LocalFile> local = localOnly(9);
    local.emplace_back("zz.txt", digest('a'), 1);
    const std::vector<RemoteFile> remote{cloud("zz.txt", digest('b'), 1),
                                         cloud("zzz.txt", digest('c'), 2)};
    const SyncPlan plan = Planner::review(local, remote, emptyManifest());
    ASSERT_EQ(plan.actions.size(), 10u);
    EXPECT_EQ(plan.actions[9].kind, Kind::upload);
    EXPECT_EQ(plan.actions[9].remotePath, "zz (Mac aaaaaaaaaaaa).txt");
    EXPECT_FALSE(plan.baselines.contains("zz.txt"));
    EXPECT_FALSE(plan.baselines.contains("zzz.txt"));
    EXPECT_EQ(plan.baselines.size(), 9u);
    EXPECT_EQ(plan.deferred, 2u) << "the conflict's download and the cloud-only file";
    EXPECT_EQ(plan.warnings.back(),
              "Only the first 10 transfers will run. Review the remaining files in the next sync.");
}

TEST(Planner, InputLimits) {
    const auto review = [](const std::vector<LocalFile>& local,
                           const std::vector<RemoteFile>& remote) {
        return thrownKind([&] { Planner::review(local, remote, emptyManifest()); });
    };
    std::vector<RemoteFile> cloud201;
    for (int i = 0; i < 201; ++i)
        cloud201.push_back(cloud("c" + std::to_string(i), digest('b'), i));
    EXPECT_EQ(review(localOnly(201), {}), ErrorKind::quota);
    EXPECT_EQ(review({}, cloud201), ErrorKind::quota);
    // The count limits come before anything is looked at: even invalid entries count.
    EXPECT_EQ(review({LocalFile("", "", 0)}, cloud201), ErrorKind::quota);

    // Eight files of exactly 8 MiB are exactly 64 MiB and pass; one byte more is over.
    std::vector<LocalFile> full;
    std::vector<RemoteFile> fullCloud;
    for (int i = 0; i < 8; ++i) {
        full.emplace_back("l" + std::to_string(i), digest('a'), Limits::fileBytes);
        fullCloud.push_back(
            cloud("l" + std::to_string(i), digest('a'), i, "active", Limits::fileBytes));
    }
    EXPECT_EQ(review(full, fullCloud), std::nullopt);
    std::vector<LocalFile> over = full;
    over.emplace_back("extra", digest('a'), 1);
    EXPECT_EQ(review(over, {}), ErrorKind::quota);
    std::vector<RemoteFile> overCloud = fullCloud;
    overCloud.push_back(cloud("extra", digest('a'), 99, "active", 1));
    EXPECT_EQ(review({}, overCloud), ErrorKind::quota);

    // A sum that would overflow 64-bit arithmetic counts as over the limit, not as small.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(review({LocalFile("a", digest('a'), huge), LocalFile("b", digest('a'), huge)}, {}),
              ErrorKind::quota);
    EXPECT_EQ(review({LocalFile("a", digest('a'), huge), LocalFile("b", digest('a'), 2)}, {}),
              ErrorKind::quota);
}

TEST(Planner, LocalEntriesAreChecked) {
    const auto review = [](std::vector<LocalFile> local) {
        return thrownKind([&] { Planner::review(local, {}, emptyManifest()); });
    };
    const std::string d = digest('a');
    EXPECT_EQ(review({LocalFile("big", d, Limits::fileBytes)}), std::nullopt);
    EXPECT_EQ(review({LocalFile("big", d, Limits::fileBytes + 1)}), ErrorKind::unsafePath);
    EXPECT_EQ(review({LocalFile("neg", d, -1)}), ErrorKind::unsafePath);
    EXPECT_EQ(review({LocalFile(".hidden", d, 1)}), ErrorKind::unsafePath);
    EXPECT_EQ(review({LocalFile("a/../b", d, 1)}), ErrorKind::unsafePath);
    EXPECT_EQ(review({LocalFile("a.txt", d, 1), LocalFile("a.txt", d, 1)}), ErrorKind::unsafePath);
    // The same name in both normalisation forms is one path twice.
    EXPECT_EQ(review({LocalFile("caf\xC3\xA9", d, 1), LocalFile("cafe\xCC\x81", d, 1)}),
              ErrorKind::unsafePath);
}

TEST(Planner, LocalPathsThatFoldTogetherRefuseTheReview) {
    const std::string d = digest('a');
    const std::pair<const char*, const char*> clashes[] = {
        {"Notes.txt", "notes.TXT"},
        {"caf\xC3\xA9.txt", "cafe.txt"},
        {"cafe\xCC\x81.txt", "CAFE.txt"},
        {"docs/\xC3\x85ngstr\xC3\xB6m.md", "docs/angstrom.md"},
        {"Stra\xC3\x9F"
         "e",
         "strasse"},
    };
    for (const auto& [a, b] : clashes) {
        EXPECT_EQ(
            thrownKind([&] {
                Planner::review({LocalFile(a, d, 1), LocalFile(b, d, 1)}, {}, emptyManifest());
            }),
            ErrorKind::unsafePath)
            << a << " / " << b;
    }
    // In the cloud the same pairs are two files, each planned on its own.
    const SyncPlan plan = Planner::review(
        {}, {cloud("Notes.txt", digest('b'), 1), cloud("notes.TXT", digest('c'), 2)},
        emptyManifest());
    ASSERT_EQ(plan.actions.size(), 2u);
    EXPECT_EQ(plan.actions[0].localPath, "Notes.txt");
    EXPECT_EQ(plan.actions[1].localPath, "notes.TXT");
}

TEST(Planner, CloudEntriesAreChecked) {
    const auto review = [](std::vector<RemoteFile> remote) {
        return thrownKind([&] { Planner::review({}, remote, emptyManifest()); });
    };
    EXPECT_EQ(review({cloud("a.txt", digest('b'), 1), cloud("a.txt", digest('c'), 2)}),
              ErrorKind::invalidResponse);
    EXPECT_EQ(review({cloud("caf\xC3\xA9", digest('b'), 1), cloud("cafe\xCC\x81", digest('c'), 2)}),
              ErrorKind::invalidResponse);
    EXPECT_EQ(review({RemoteFile("not-a-uuid", "a", digest('b'), "active", 1)}),
              ErrorKind::invalidResponse);
    EXPECT_EQ(review({cloud("a", digest('b'), 1, "archived")}), ErrorKind::invalidResponse);
    EXPECT_EQ(review({cloud("a/../b", digest('b'), 1)}), ErrorKind::unsafePath);
    // Entries are taken one at a time: the duplicate is found before the later bad path.
    EXPECT_EQ(review({cloud("a.txt", digest('b'), 1), cloud("a.txt", digest('c'), 2),
                      cloud("a/../b", digest('b'), 3)}),
              ErrorKind::invalidResponse);
}

TEST(Planner, ProjectedLimits) {
    const auto review = [](const std::vector<LocalFile>& local,
                           const std::vector<RemoteFile>& remote) {
        return thrownKind([&] { Planner::review(local, remote, emptyManifest()); });
    };
    // Counts, upload side: 200 cloud entries (not one usable) plus one small upload.
    std::vector<RemoteFile> pending200;
    for (int i = 0; i < 200; ++i)
        pending200.push_back(cloud("c" + std::to_string(i), digest('b'), i, "pending"));
    EXPECT_EQ(review({LocalFile("new.txt", digest('a'), 1)}, pending200), ErrorKind::quota);
    // Counts, download side: 200 local files (conflict copies already sent) plus one download.
    Manifest copies = emptyManifest();
    for (const LocalFile& file : localOnly(200)) copies.localCopies[file.path] = file.sha256;
    const auto withCopies = [&](const std::vector<LocalFile>& local) {
        return thrownKind(
            [&] { Planner::review(local, {cloud("new.txt", digest('b'), 1)}, copies); });
    };
    EXPECT_EQ(withCopies(localOnly(200)), ErrorKind::quota);
    EXPECT_EQ(withCopies(localOnly(199)), std::nullopt);

    // Bytes: seven full files on one side, and a full file planned towards it reaches exactly
    // 64 MiB; one byte more in either direction is over.
    std::vector<LocalFile> local7;
    std::vector<RemoteFile> cloud7;
    for (int i = 0; i < 7; ++i) {
        local7.emplace_back("l" + std::to_string(i), digest('a'), Limits::fileBytes);
        cloud7.push_back(
            cloud("r" + std::to_string(i), digest('a'), i, "active", Limits::fileBytes));
    }
    Manifest quiet = emptyManifest();
    for (int i = 0; i < 7; ++i) {
        quiet.localCopies["l" + std::to_string(i)] = digest('a');
        quiet.handledRemote[uuid(i)] = digest('a');
    }
    const auto withQuiet = [&](std::vector<LocalFile> local, std::vector<RemoteFile> remote) {
        return thrownKind([&] { Planner::review(local, remote, quiet); });
    };
    std::vector<LocalFile> uploadFull = {LocalFile("up", digest('a'), Limits::fileBytes)};
    EXPECT_EQ(withQuiet(uploadFull, cloud7), std::nullopt);
    uploadFull.emplace_back("up2", digest('a'), 1);
    EXPECT_EQ(withQuiet(uploadFull, cloud7), ErrorKind::quota);

    std::vector<LocalFile> local7WithDownload = local7;
    EXPECT_EQ(withQuiet(local7WithDownload,
                        {cloud("down", digest('b'), 50, "active", Limits::fileBytes)}),
              std::nullopt);
    local7WithDownload.emplace_back("tiny", digest('a'), 1);
    quiet.localCopies["tiny"] = digest('a');
    EXPECT_EQ(withQuiet(local7WithDownload,
                        {cloud("down", digest('b'), 50, "active", Limits::fileBytes)}),
              ErrorKind::quota);
}

// A name in decomposed form on one side and composed on the other is one path, reviewed in
// the local file's form; the manifest finds it in either form.
TEST(Planner, NormalisationFormsMeetAsOnePath) {
    const std::string composed = "caf\xC3\xA9.txt";
    const std::string decomposed = "cafe\xCC\x81.txt";
    const std::pair<std::string, std::string> sides[] = {{composed, decomposed},
                                                         {decomposed, composed}};
    for (const auto& [localForm, cloudForm] : sides) {
        SCOPED_TRACE(localForm);
        const std::vector<LocalFile> local{LocalFile(localForm, digest('a'), 1)};
        const std::vector<RemoteFile> remote{cloud(cloudForm, digest('b'), 1)};

        const SyncPlan conflict = Planner::review(local, remote, emptyManifest());
        ASSERT_EQ(conflict.actions.size(), 2u);
        // The local side's key is the path rules' result, which is composed.
        EXPECT_EQ(conflict.actions[0].localPath, composed);
        EXPECT_EQ(conflict.actions[0].remotePath, "caf\xC3\xA9 (Mac aaaaaaaaaaaa).txt");
        EXPECT_EQ(conflict.actions[1].remotePath, composed);
        EXPECT_EQ(conflict.actions[1].localPath, "caf\xC3\xA9 (Cloud bbbbbbbbbbbb).txt");
        EXPECT_EQ(conflict.actions[1].remote->path, cloudForm);
        ASSERT_EQ(conflict.baselines.size(), 1u);
        EXPECT_EQ(conflict.baselines.begin()->first, composed);

        Manifest agreed = emptyManifest();
        agreed.baselines[cloudForm] = Baseline(digest('a'), digest('b'));
        const SyncPlan quiet = Planner::review(local, remote, agreed);
        EXPECT_TRUE(quiet.actions.empty());
        EXPECT_EQ(quiet.baselines.size(), 1u);
    }
}

TEST(Planner, ActionsFollowScalarOrderOfComposedPaths) {
    // "é" decomposed begins with "e", which would sort it before "f" by raw bytes.
    const std::vector<RemoteFile> remote{
        cloud("b", digest('b'), 1), cloud("e\xCC\x81", digest('b'), 2), cloud("a", digest('b'), 3),
        cloud("f", digest('b'), 4), cloud("Z", digest('b'), 5),
    };
    const SyncPlan plan =
        Planner::review({LocalFile("B", digest('a'), 1)}, remote, emptyManifest());
    std::vector<std::string> order;
    for (const SyncAction& action : plan.actions)
        order.push_back(action.kind == Kind::upload ? action.localPath : action.remotePath);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "Z", "a", "b", "f", "e\xCC\x81"}));
}

}  // namespace
}  // namespace pelloran
