/*
 * Exercises recovery of an upload left unconfirmed in the manifest's journal, and the engine's
 * resilience to crashes, against the fake cloud and folder of EngineFixture. RecoveryTest builds
 * the pending state with pendingUpload. A review and an apply run, and the upload request fails
 * either before it reaches the fake service or after. The journal left on disk is copied, and the
 * call log is cleared so each test sees only the requests of retryPending. CrashTest seeds both
 * sides and injects a failing manifest write or store call at each point. settle then repeats
 * recovery and review/apply with engines rebuilt from the manifest on disk until a review plans
 * nothing, and expectComplete checks that every file is on both sides exactly once. A randomized
 * test mixes edits, faults and runs under fixed seeds and checks invariants after every step.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/records/Sha256.h"
#include "core/records/Uuid.h"
#include "tests/core/sync/EngineFixture.h"

namespace pelloran::testing {
namespace {

class RecoveryTest : public EngineFixture {
protected:
    // Leaves a pending journal for "a.txt" -> "a.txt" whose request reached the service or not.
    void pendingUpload(FakeCloud::When when, bool reached) {
        writeLocal("a.txt", "content");
        SyncEngine& e = makeEngine();
        const SyncPlan plan = run(e.review(stop.get_token()));
        // With reached, the reset is injected at the given When point, so with When::after the
        // fake service may already hold the file; otherwise a refusal is injected without a When
        // argument and the file never lands.
        if (reached)
            cloud->fail("upload", std::make_exception_ptr(std::runtime_error("connection reset")),
                        when);
        else
            cloud->fail("upload",
                        std::make_exception_ptr(std::runtime_error("connection refused")));
        // The apply must fail with the injected error, leaving on disk the journal that was
        // written before the upload request, which the next assertion requires.
        EXPECT_THROW(run(e.apply(plan, stop.get_token())), std::runtime_error);
        ASSERT_TRUE(manifestOnDisk()->journal);
        // Kept so tests can compare the manifest's journal after recovery against the original,
        // field for field, or resend checks can use its request id.
        journal = *manifestOnDisk()->journal;
        // Clearing the log here makes later call checks see only the requests of the recovering
        // engine.
        cloud->calls.clear();
    }
    // Reduces each logged call to its first word, e.g. "upload a.txt <id>" becomes "upload", so
    // tests compare the sequence of operations without ids or paths.
    std::vector<std::string> callKinds() const {
        std::vector<std::string> out;
        for (const auto& c : cloud->calls) out.push_back(c.substr(0, c.find(' ')));
        return out;
    }
    UploadJournal journal;
};

// With no journal, retryPending only confirms the account and writes no manifest.
TEST_F(RecoveryTest, NothingPendingOnlyChecksTheAccount) {
    run(makeEngine().retryPending(stop.get_token()));
    EXPECT_EQ(cloud->calls, (std::vector<std::string>{"account"}));
    EXPECT_EQ(writes, 0);
}

// The upload landed and the listing shows it active, so recovery accepts it from the listing
// alone: no resend or reconcile, the journal cleared, the remote id recorded as handled with the
// content digest, and no second cloud file.
TEST_F(RecoveryTest, ListedAndActiveIsAcceptedWithoutFurtherRequests) {
    pendingUpload(FakeCloud::When::after, true);
    run(makeEngine().retryPending(stop.get_token()));
    EXPECT_EQ(callKinds(), (std::vector<std::string>{"account", "list"}));
    const Manifest m = *manifestOnDisk();
    EXPECT_FALSE(m.journal);
    EXPECT_EQ(m.handledRemote.at(cloud->find("a.txt")->record.id), sha256("content"));
    EXPECT_EQ(cloud->files.size(), 1u);
}

// With uploadsPending the landed upload is not active, so recovery asks reconcile for the
// journalled remote id; while reconcile does not activate it, recovery fails as uncertain and
// keeps the journal with that id, and a later retry clears it once reconcile activates.
TEST_F(RecoveryTest, ListedAndPendingIsReconciled) {
    cloud->uploadsPending = true;
    pendingUpload(FakeCloud::When::after, true);
    const std::string id = cloud->find("a.txt")->record.id;

    cloud->reconcileActivates = false;
    EXPECT_EQ(errorOf(makeEngine().retryPending(stop.get_token())), DriverError::uncertainUpload());
    EXPECT_EQ(cloud->calls.back(), "reconcile " + id);
    EXPECT_EQ(manifestOnDisk()->journal->remoteId, id);

    cloud->reconcileActivates = true;
    run(makeEngine().retryPending(stop.get_token()));
    EXPECT_FALSE(manifestOnDisk()->journal);
    EXPECT_EQ(cloud->files.size(), 1u);
}

// The refused request never reached the service, so recovery resends the upload carrying the
// journal's request id as its idempotency key, then clears the journal.
TEST_F(RecoveryTest, NotListedIsSentAgainWithTheSameKey) {
    pendingUpload(FakeCloud::When::before, false);
    EXPECT_TRUE(cloud->files.empty());
    run(makeEngine().retryPending(stop.get_token()));
    EXPECT_EQ(cloud->calls.back(), "upload a.txt " + journal.requestId);
    EXPECT_FALSE(manifestOnDisk()->journal);
    EXPECT_EQ(cloud->find("a.txt")->content, "content");
}

// The local file no longer matches the journalled digest, so recovery refuses with changedFile
// before any upload and the journal stays exactly as it was.
TEST_F(RecoveryTest, NotListedButEditedLocallyKeepsTheJournal) {
    pendingUpload(FakeCloud::When::before, false);
    writeLocal("a.txt", "edited");
    EXPECT_EQ(errorOf(makeEngine().retryPending(stop.get_token())), DriverError::changedFile());
    EXPECT_EQ(manifestOnDisk()->journal, journal);
    EXPECT_EQ(cloud->uploadCount(), 0);
}

// The first retry fails as uncertain and records the remote id; afterwards the listing no longer
// shows the file at a.txt, yet recovery still reconciles by that journalled id and clears the
// journal.
TEST_F(RecoveryTest, JournalledRemoteIdIsReconciledWhenNotListed) {
    cloud->uploadsPending = true;
    cloud->reconcileActivates = false;
    pendingUpload(FakeCloud::When::after, true);
    EXPECT_EQ(errorOf(makeEngine().retryPending(stop.get_token())), DriverError::uncertainUpload());
    const std::string id = *manifestOnDisk()->journal->remoteId;
    // The listing no longer shows the file under its path (the service moved it along).
    cloud->files[0].record.path = "elsewhere.txt";
    cloud->files[0].record.state = "active";
    // The rewrite hook alters the record the fake returns for reconcile, here putting the file
    // back at the journalled path so the answer agrees with the journal.
    cloud->rewrite["reconcile"] = [](RemoteFile f) {
        f.path = "a.txt";
        return f;
    };
    cloud->calls.clear();
    run(makeEngine().retryPending(stop.get_token()));
    EXPECT_EQ(callKinds(), (std::vector<std::string>{"account", "list", "reconcile"}));
    EXPECT_EQ(cloud->calls.back(), "reconcile " + id);
    EXPECT_FALSE(manifestOnDisk()->journal);
}

// Another client takes the journal's path while the upload is unconfirmed: the request sent
// again is refused with 409 for ever. Only when the listing proves that the upload never
// landed (the path holds other content, our digest is nowhere) is the journal given up.
TEST_F(RecoveryTest, RefusedResendClearsTheJournalOnlyWhenTheUploadProvablyDidNotLand) {
    // Each case seeds the listing after the first failed upload; with nothing seeded the resent
    // upload is made to fail with 409 directly, so every case sees a refused resend.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> seeded;  // path, content
        std::optional<DriverError> error;
        bool journalCleared;
    } cases[] = {
        {"path held by other content",
         {{"a.txt", "someone else"}},
         DriverError::destinationExists(),
         true},
        {"our content listed elsewhere",
         {{"a.txt", "someone else"}, {"b.txt", "content"}},
         DriverError::requestFailed(409),
         false},
        {"path free in the listing", {}, DriverError::requestFailed(409), false},
    };
    // Each case reruns the fixture's TearDown and SetUp so it starts from a new fixture rather
    // than the previous case's state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        pendingUpload(FakeCloud::When::before, false);
        for (const auto& [path, content] : c.seeded) cloud->seed(path, content, "active");
        if (c.seeded.empty())
            cloud->fail("upload", std::make_exception_ptr(DriverError::requestFailed(409)));

        EXPECT_EQ(errorOf(makeEngine().retryPending(stop.get_token())), c.error);
        // In every case recovery lists, resends, and after the refusal lists again to judge
        // whether the upload landed.
        EXPECT_EQ(callKinds(), (std::vector<std::string>{"account", "list", "upload", "list"}));
        // When our digest is listed anywhere, or the path is free, landing cannot be ruled out, so
        // the journal must remain unchanged.
        if (!c.journalCleared) {
            EXPECT_EQ(manifestOnDisk()->journal, journal);
            continue;
        }
        EXPECT_FALSE(manifestOnDisk()->journal);
        // The local file stays and the next review places it beside the taken path.
        const SyncPlan plan = run(makeEngine().review(stop.get_token()));
        ASSERT_EQ(plan.actions.size(), 2u);
        EXPECT_EQ(plan.actions[0].localPath, "a.txt");
        // The copy's remote name inserts, before the extension, the text "Mac" and the first 12
        // characters of sha256("content").
        EXPECT_EQ(plan.actions[0].remotePath,
                  "a (Mac " + sha256("content").substr(0, 12) + ").txt");
    }
}

// Each lie rewrites one field of the record the resent upload returns: digest, size or path. Any
// of them must give invalidResponse, keep the journal as it was and record nothing as handled.
TEST_F(RecoveryTest, MismatchingAnswersLeaveTheJournalAsItWas) {
    const std::pair<const char*, std::function<RemoteFile(RemoteFile)>> lies[] = {
        {"digest",
         [](RemoteFile f) {
             f.sha256 = sha256("other");
             return f;
         }},
        {"size",
         [](RemoteFile f) {
             f.bytes += 1;
             return f;
         }},
        {"path",
         [](RemoteFile f) {
             f.path = "b.txt";
             return f;
         }},
    };
    for (const auto& [what, lie] : lies) {
        SCOPED_TRACE(what);
        TearDown();
        SetUp();
        pendingUpload(FakeCloud::When::before, false);
        cloud->rewrite["upload"] = lie;
        EXPECT_EQ(errorOf(makeEngine().retryPending(stop.get_token())),
                  DriverError::invalidResponse());
        EXPECT_EQ(manifestOnDisk()->journal, journal);
        EXPECT_TRUE(manifestOnDisk()->handledRemote.empty());
    }
}

// On a first apply, an upload answer with the wrong digest is rejected; the journal written before
// the request stays without a remote id, so the upload is left for recovery.
TEST_F(RecoveryTest, MismatchingFirstAnswerKeepsTheUploadPending) {
    writeLocal("b.txt", "bee");
    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    cloud->rewrite["upload"] = [](RemoteFile f) {
        f.sha256 = sha256("other");
        return f;
    };
    EXPECT_EQ(errorOf(e.apply(plan, stop.get_token())), DriverError::invalidResponse());
    ASSERT_TRUE(manifestOnDisk()->journal);
    EXPECT_FALSE(manifestOnDisk()->journal->remoteId);
    EXPECT_TRUE(manifestOnDisk()->handledRemote.empty());
}

// Two active listed files match the journal at a.txt with the same content; recovery records only
// the first one's id as handled.
TEST_F(RecoveryTest, FirstMatchingListedFileIsUsed) {
    pendingUpload(FakeCloud::When::before, false);
    const auto& first = cloud->seed("a.txt", "content", "active");
    // The id is copied before push_back, which may invalidate the reference returned by seed.
    const std::string firstId = first.record.id;
    // The copy gets a fresh id so the listing holds two matching records under different ids.
    cloud->files.push_back(cloud->files[0]);
    cloud->files[1].record.id = randomUuidLower();
    run(makeEngine().retryPending(stop.get_token()));
    EXPECT_TRUE(manifestOnDisk()->handledRemote.contains(firstId));
    EXPECT_EQ(manifestOnDisk()->handledRemote.size(), 1u);
}

// A crash at every checkpoint: the store or the manifest write fails at each point of a run,
// a new engine is built from the file on disk, and recovery plus further runs must end with
// both sides complete, nothing lost, duplicated or overwritten.
class CrashTest : public EngineFixture {
protected:
    // Two files only local, two only in the cloud, and both.txt with different content on each
    // side, which yields a conflict copy in each direction; expectComplete counts those copies
    // among the six files per side.
    void seedBothSides() {
        writeLocal("up1.txt", "local one");
        writeLocal("dir/up2.txt", "local two");
        writeLocal("both.txt", "local both");
        cloud->seed("down1.txt", "cloud one");
        cloud->seed("sub/down2.txt", "cloud two");
        cloud->seed("both.txt", "cloud both");
    }
    // Runs recovery and review/apply until a review plans nothing.
    void settle() {
        // Six rounds bound the loop so a state that never quiets fails the test instead of looping
        // for ever.
        for (int round = 0; round < 6; ++round) {
            SyncEngine& e = makeEngine();
            // A journal left by the crash is recovered first, since review refuses while an upload
            // is unconfirmed.
            if (e.manifest().journal) run(e.retryPending(stop.get_token()));
            const SyncPlan plan = run(e.review(stop.get_token()));
            if (plan.actions.empty()) {
                // The empty plan is still applied, so the complete run writes its final manifest
                // before settle returns.
                run(e.apply(plan, stop.get_token()));
                return;
            }
            run(e.apply(plan, stop.get_token()));
        }
        FAIL() << "no quiet state after six runs";
    }
    void expectComplete() {
        EXPECT_EQ(readLocal("up1.txt"), "local one");
        EXPECT_EQ(readLocal("dir/up2.txt"), "local two");
        EXPECT_EQ(readLocal("both.txt"), "local both");
        EXPECT_EQ(readLocal("down1.txt"), "cloud one");
        EXPECT_EQ(readLocal("sub/down2.txt"), "cloud two");
        EXPECT_EQ(cloud->find("both.txt")->content, "cloud both");
        EXPECT_EQ(cloud->find("up1.txt")->content, "local one");
        // Each of the six contents must appear exactly once in the cloud, so a resend that
        // produced a duplicate fails here.
        std::multiset<std::string> cloudContents;
        for (const auto& f : cloud->files) cloudContents.insert(f.content);
        for (const char* c :
             {"local one", "local two", "local both", "cloud one", "cloud two", "cloud both"})
            EXPECT_EQ(cloudContents.count(c), 1u) << c;
        EXPECT_EQ(cloud->files.size(), 6u);
        std::size_t localFiles = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folderPath())) {
            localFiles += entry.is_regular_file() ? 1 : 0;
            // No entry may start with a dot, so no hidden partial file may be left behind.
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
        EXPECT_EQ(localFiles, 6u);
    }
};

// Each iteration makes manifest write number k fail, counting from zero since writes is reset, so
// every checkpoint of a full run is crashed once.
TEST_F(CrashTest, ManifestWriteFailsAtEveryCheckpoint) {
    for (int k = 0;; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        TearDown();
        SetUp();
        writes = 0;
        written.clear();
        seedBothSides();
        failWriteAt = k;
        bool crashed = false;
        try {
            SyncEngine& e = makeEngine();
            run(e.apply(run(e.review(stop.get_token())), stop.get_token()));
        } catch (const std::runtime_error&) {
            crashed = true;
        }
        failWriteAt.reset();
        settle();
        expectComplete();
        // Once k is past the last write, the run completes without throwing and the loop ends.
        if (!crashed) break;  // k passed the last write of a full run
    }
}

// Each listed store operation fails on its 1st to 5th call, before or after the call; when an
// operation is called fewer times, no fault fires and the run simply completes.
TEST_F(CrashTest, StoreFailsAtEveryCall) {
    const std::pair<const char*, FakeCloud::When> points[] = {
        {"account", FakeCloud::When::before},  {"list", FakeCloud::When::before},
        {"upload", FakeCloud::When::before},   {"upload", FakeCloud::When::after},
        {"download", FakeCloud::When::before}, {"download", FakeCloud::When::after},
    };
    for (const auto& [op, when] : points) {
        for (int nth = 1; nth <= 5; ++nth) {
            SCOPED_TRACE(std::string(op) +
                         (when == FakeCloud::When::after ? " after #" : " before #") +
                         std::to_string(nth));
            TearDown();
            SetUp();
            seedBothSides();
            SyncEngine& e = makeEngine();
            const SyncPlan plan = run(e.review(stop.get_token()));
            int seen = 0;
            // The hook sees every call; on the nth call of the chosen operation it arms a
            // connection reset for that operation at the chosen point.
            cloud->onCall = [&, op = std::string(op), when = when](const std::string& called) {
                if (called == op && ++seen == nth)
                    cloud->fail(op, std::make_exception_ptr(std::runtime_error("connection reset")),
                                when);
            };
            try {
                run(e.apply(plan, stop.get_token()));
            } catch (const std::runtime_error&) {
            }
            // The hook captures locals by reference, so it is removed before settle and before
            // those locals go out of scope.
            cloud->onCall = nullptr;
            settle();
            expectComplete();
        }
    }
}

// Random sequences of edits on both sides, reviews, applies, injected failures and recoveries.
// After every step: nothing the user put on either side was changed or removed; everything the
// engine created is a byte-for-byte copy of something from the other side; and a review right
// after a complete, uncut apply plans nothing.
TEST_F(CrashTest, RandomSequencesKeepEveryFile) {
    // Fixed seeds make each sequence reproducible, and the trace names the seed that failed.
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TearDown();
        SetUp();
        std::mt19937 rng(seed);
        // Returns 0 to n-1 by taking the generator output modulo n.
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        std::map<std::string, std::string> userLocal;        // path -> content the user wrote
        std::map<std::string, std::string> userCloud;        // id -> content another device put
        std::set<std::string> localContents, cloudContents;  // everything ever put on a side

        // Checked after every step, including after runs that failed part-way.
        auto checkInvariants = [&] {
            for (const auto& [path, content] : userLocal)
                ASSERT_EQ(readLocal(path), content) << path;
            for (const auto& entry : fs::recursive_directory_iterator(folderPath())) {
                if (!entry.is_regular_file()) continue;
                const std::string rel = fs::relative(entry.path(), folderPath()).string();
                // A path or segment starting with a dot would be a file left behind under a hidden
                // name.
                ASSERT_FALSE(rel.find("/.") != std::string::npos || rel.starts_with("."))
                    << "left over: " << rel;
                // Files the user did not write are downloads or conflict copies, so their content
                // must have come from the cloud side.
                if (!userLocal.contains(rel)) {
                    ASSERT_TRUE(cloudContents.contains(readFile(entry.path()))) << rel;
                }
            }
            std::set<std::string> cloudPaths;
            for (const auto& f : cloud->files) {
                // The cloud must never hold two files at one path.
                ASSERT_TRUE(cloudPaths.insert(f.record.path).second)
                    << "two files at " << f.record.path;
                if (auto it = userCloud.find(f.record.id); it != userCloud.end())
                    ASSERT_EQ(f.content, it->second);
                else  // an upload: a copy of something the folder held (written there or
                      // downloaded)
                    ASSERT_TRUE(localContents.contains(f.content) ||
                                cloudContents.contains(f.content))
                        << f.record.path;
            }
            // Every file the other device put in the cloud must still be listed.
            for (const auto& [id, content] : userCloud) {
                const bool present = std::any_of(cloud->files.begin(), cloud->files.end(),
                                                 [&](const auto& f) { return f.record.id == id; });
                ASSERT_TRUE(present) << id;
            }
        };

        const std::string names[] = {"a.txt", "b.txt", "dir/c.txt", "dir/d.md", "e"};
        for (int step = 0; step < 30; ++step) {
            // 0 writes a local file, 1 writes a cloud file, and 2 to 5 start a run, so about two
            // thirds of steps are runs.
            const int what = pick(6);
            if (what == 0) {  // the user writes a file
                const std::string path = names[pick(5)];
                // Contents carry seed and step, so each is unique and its origin can be told from
                // it.
                const std::string content = "L" + std::to_string(seed) + "-" + std::to_string(step);
                writeLocal(path, content);
                userLocal[path] = content;
                localContents.insert(content);
            } else if (what == 1) {  // another device adds a cloud file, or replaces one
                const std::string path = names[pick(5)];
                const std::string content = "C" + std::to_string(seed) + "-" + std::to_string(step);
                // Only a file from the other device at that path is replaced; when an engine
                // upload holds the path, find succeeds and no new file is seeded.
                std::erase_if(cloud->files, [&](const FakeCloud::File& f) {
                    if (f.record.path != path || !userCloud.contains(f.record.id)) return false;
                    userCloud.erase(f.record.id);
                    return true;
                });
                if (cloud->find(path) == nullptr) {
                    userCloud[cloud->seed(path, content).record.id] = content;
                    cloudContents.insert(content);
                }
            } else {  // a run, perhaps with a failure injected
                // 0 to 3 fail one store operation, 4 fails one of the next four manifest writes,
                // and 5 to 7 inject nothing.
                const int fault = pick(8);
                const char* ops[] = {"account", "list", "upload", "download"};
                if (fault < 4) {
                    cloud->fail(ops[fault], std::make_exception_ptr(std::runtime_error("network")),
                                pick(2) ? FakeCloud::When::after : FakeCloud::When::before);
                } else if (fault == 4) {
                    // With e.g. writes at 7 and pick giving 2, write number 9 fails; a run writing
                    // fewer times completes untouched.
                    failWriteAt = writes + pick(4);
                }
                bool complete = false;
                SyncPlan plan;
                try {
                    SyncEngine& e = makeEngine();
                    if (e.manifest().journal) run(e.retryPending(stop.get_token()));
                    plan = run(e.review(stop.get_token()));
                    run(e.apply(plan, stop.get_token()));
                    complete = true;
                } catch (const std::exception&) {
                }
                failWriteAt.reset();
                checkInvariants();
                // Conflict copies and downloads become part of what the user has.
                if (complete && plan.warnings.empty()) {
                    cloud->clearFaults();
                    SyncEngine& e = makeEngine();
                    ASSERT_FALSE(e.manifest().journal);
                    ASSERT_TRUE(run(e.review(stop.get_token())).actions.empty())
                        << "not quiet after a full run";
                }
            }
            checkInvariants();
        }
    }
}

}  // namespace
}  // namespace pelloran::testing
