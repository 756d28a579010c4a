/*
 * Exercises SyncEngine's review and apply against the fake cloud and folder: the plans review
 * builds, the manifest checkpoints apply writes, conflict copies and pruning, refusal of stale or
 * foreign plans, folder limits, download checks, account and pairing changes during calls, pending
 * journals and cancellation. Most tests review with one engine and apply that plan with the same
 * or a freshly made engine, then inspect the fixture's records: writes counts manifest writes,
 * written keeps each manifest written, and cloud->calls logs requests in order. Hooks on the fake
 * cloud (onCall, rewrite, hold, fail) change the account, the answers or the timing at chosen
 * calls. Some plans are built by hand to reach checks that a review would avoid.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QTimer>

#include "core/records/Sha256.h"
#include "tests/core/sync/EngineFixture.h"

namespace pelloran::testing {
namespace {

using K = DriverError::Kind;

class SyncEngineTest : public EngineFixture {};

// Review only asks for the account and the listing and writes no manifest; each action id joins
// the kind and both paths, and here the download comes before the upload.
TEST_F(SyncEngineTest, ReviewPlansBothDirectionsAndWritesNothing) {
    writeLocal("up.txt", "local");
    cloud->seed("down.txt", "cloud");
    const SyncPlan plan = run(makeEngine().review(stop.get_token()));
    ASSERT_EQ(plan.actions.size(), 2u);
    EXPECT_EQ(plan.actions[0].id(), "download:down.txt:down.txt");
    EXPECT_EQ(plan.actions[1].id(), "upload:up.txt:up.txt");
    EXPECT_EQ(plan.accountId, cloud->account);
    EXPECT_EQ(plan.folderIdentity, folder->identity());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(cloud->calls, (std::vector<std::string>{"account", "list"}));
}

TEST_F(SyncEngineTest, ApplyWritesEveryCheckpoint) {
    writeLocal("up.txt", "local");
    const auto& seeded = cloud->seed("down.txt", "cloud");
    const std::string downId = seeded.record.id;
    SyncEngine& e = makeEngine();
    run(e.apply(run(e.review(stop.get_token())), stop.get_token()));

    // download written; journal before the upload; remoteId recorded; upload confirmed; the end.
    ASSERT_EQ(written.size(), 5u);
    // Checkpoint 0 records the download as handled before any upload journal exists.
    EXPECT_EQ(written[0].handledRemote.at(downId), sha256("cloud"));
    EXPECT_FALSE(written[0].journal);
    ASSERT_TRUE(written[1].journal);
    // Checkpoint 1 is written before the request is sent, so it has no remote id yet.
    EXPECT_FALSE(written[1].journal->remoteId);
    EXPECT_EQ(written[1].journal->localPath, "up.txt");
    EXPECT_EQ(written[1].journal->sha256, sha256("local"));
    ASSERT_TRUE(written[2].journal);
    const std::string upId = cloud->find("up.txt")->record.id;
    EXPECT_EQ(written[2].journal->remoteId, upId);
    // Checkpoint 3 drops the journal and moves the new id into handledRemote; baselines appear
    // only in the last write, after every action.
    EXPECT_FALSE(written[3].journal);
    EXPECT_EQ(written[3].handledRemote.at(upId), sha256("local"));
    EXPECT_TRUE(written[3].baselines.empty());
    // One baseline for each synced path, up.txt and down.txt.
    EXPECT_EQ(written[4].baselines.size(), 2u);
    EXPECT_EQ(*manifestOnDisk(), written[4]);

    // The request identifier that was journalled is the idempotency key that was sent.
    EXPECT_NE(std::find(cloud->calls.begin(), cloud->calls.end(),
                        "upload up.txt " + written[1].journal->requestId),
              cloud->calls.end());
    EXPECT_EQ(readLocal("down.txt"), "cloud");
    EXPECT_EQ(cloud->find("up.txt")->content, "local");
    // A fresh review after the complete run plans nothing.
    EXPECT_TRUE(run(makeEngine().review(stop.get_token())).actions.empty());
}

// Both sides changed c.txt differently: the plan uploads the local version under a new remote path
// and downloads the cloud version to a new local path, and neither side's c.txt is overwritten.
TEST_F(SyncEngineTest, ConflictCopiesAreRecordedSoTheyDoNotTravelBack) {
    writeLocal("c.txt", "mine");
    cloud->seed("c.txt", "theirs");
    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    ASSERT_EQ(plan.actions.size(), 2u);
    run(e.apply(plan, stop.get_token()));
    const std::string cloudCopy = plan.actions[1].localPath;
    EXPECT_EQ(readLocal(cloudCopy), "theirs");
    EXPECT_EQ(readLocal("c.txt"), "mine");
    EXPECT_EQ(cloud->find("c.txt")->content, "theirs");
    EXPECT_EQ(cloud->find(plan.actions[0].remotePath)->content, "mine");
    // The local copy is recorded with its digest in localCopies, so the next review does not
    // upload it back.
    EXPECT_EQ(manifestOnDisk()->localCopies.at(cloudCopy), sha256("theirs"));
    EXPECT_TRUE(run(makeEngine().review(stop.get_token())).actions.empty());
}

// A complete run forgets the conflict copies and handled cloud files that are gone from their
// side, and keeps those still there.
TEST_F(SyncEngineTest, EmptyPlanAdoptsBaselinesAndPrunes) {
    writeLocal("same.txt", "x");
    cloud->seed("same.txt", "x");
    writeLocal("kept copy.txt", "copied");
    const std::string keptId = cloud->seed("kept.txt", "handled").record.id;
    // This id is not in the fake cloud, so its handled entry refers to a file absent from the
    // listing.
    const std::string goneId = "00000000-0000-4000-8000-000000000099";
    Manifest earlier(cloud->account, folder->identity());
    earlier.localCopies["kept copy.txt"] = sha256("copied");
    // No file of this name exists on disk, so the entry refers to a copy the user deleted.
    earlier.localCopies["gone copy.txt"] = sha256("removed by the user");
    earlier.handledRemote[keptId] = sha256("handled");
    earlier.handledRemote[goneId] = sha256("removed in the cloud");
    persist(earlier);
    // Resetting the counter leaves only the apply's own write counted.
    writes = 0;

    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    ASSERT_TRUE(plan.actions.empty());
    run(e.apply(plan, stop.get_token()));
    // An empty plan still writes the manifest once, adopting baselines and pruning.
    EXPECT_EQ(writes, 1);
    const Manifest after = *manifestOnDisk();
    // same.txt matches on both sides, so its baseline pairs the same digest for each side.
    EXPECT_EQ(after.baselines.at("same.txt"), Baseline(sha256("x"), sha256("x")));
    EXPECT_TRUE(textMapsEqual(after.localCopies, {{"kept copy.txt", sha256("copied")}}));
    EXPECT_TRUE(textMapsEqual(after.handledRemote, {{keptId, sha256("handled")}}));
}

TEST_F(SyncEngineTest, DeletedDownloadIsNotFetchedAgain) {
    cloud->seed("d.txt", "cloud");
    SyncEngine& e = makeEngine();
    run(e.apply(run(e.review(stop.get_token())), stop.get_token()));
    // The cloud file stays recorded as handled, so its local deletion does not trigger a new
    // download.
    fs::remove(folderPath() / "d.txt");
    EXPECT_TRUE(run(makeEngine().review(stop.get_token())).actions.empty());
}

TEST_F(SyncEngineTest, StalePlansAreRefusedBeforeAnyTransfer) {
    writeLocal("a.txt", "one");
    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    writeLocal("a.txt", "two");
    // Apply rescans the folder and compares it with the plan before any transfer, so the change
    // made after the review is caught.
    const auto stale = errorOf(e.apply(plan, stop.get_token()));
    EXPECT_EQ(stale, DriverError::changedFile());
    EXPECT_EQ(stale->detail(), "a.txt: its content changed since the review");
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(cloud->uploadCount(), 0);

    // Applying a completed download plan again: the downloaded file was absent when planned.
    cloud->seed("d.txt", "cloud");
    SyncEngine& e2 = makeEngine();
    const SyncPlan downloadPlan = run(e2.review(stop.get_token()));
    run(e2.apply(downloadPlan, stop.get_token()));
    const int before = writes;
    // d.txt now exists locally but was absent when the plan was made, so replaying the plan is
    // refused without a write.
    const auto again = errorOf(makeEngine().apply(downloadPlan, stop.get_token()));
    EXPECT_EQ(again, DriverError::changedFile());
    EXPECT_EQ(again->detail(), "d.txt: appeared since the review");
    EXPECT_EQ(writes, before);

    // The first download's body is fetched while the folder is digested; a stale plan leaves
    // it unwritten.
    cloud->seed("first.txt", "cloud");
    SyncEngine& withDownload = makeEngine();
    const SyncPlan next = run(withDownload.review(stop.get_token()));
    ASSERT_EQ(next.actions.size(), 1U);
    // The local change comes after the review; the download body may be fetched meanwhile, yet
    // nothing is written.
    writeLocal("a.txt", "three");
    EXPECT_EQ(errorOf(withDownload.apply(next, stop.get_token())), DriverError::changedFile());
    EXPECT_FALSE(readLocal("first.txt"));
    EXPECT_EQ(writes, before);
}

TEST_F(SyncEngineTest, DownloadIntoFullFolderIsRefused) {
    // 200 files already reach the limit, so one download makes 201.
    for (int i = 0; i < 200; ++i) writeLocal("f" + std::to_string(i), "");
    cloud->seed("new.txt", "cloud");
    // The review itself passes only while projected limits allow; build the plan by hand.
    SyncEngine& e = makeEngine();
    const RemoteFile r = cloud->find("new.txt")->record;
    SyncPlan plan(
        cloud->account, folder->identity(),
        {SyncAction(SyncAction::Kind::download, "new.txt", "new.txt", r.sha256, r.bytes, r, false)},
        {}, {});
    const auto full = errorOf(e.apply(plan, stop.get_token()));
    EXPECT_EQ(full, DriverError::quota());
    // The detail reports the projected count, 200 existing plus this download.
    EXPECT_EQ(full->detail(), "new.txt: the folder would hold 201 files; at most 200");
    EXPECT_FALSE(readLocal("new.txt"));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(e.manifest().handledRemote.empty());
}

// The folder's total after a download may reach 64 MiB exactly, and not one byte more.
TEST_F(SyncEngineTest, DownloadBeyondTheFolderTotalIsRefused) {
    constexpr std::int64_t fileBytes = 8 * 1024 * 1024;
    // Seven 8 MiB files plus one 10 bytes short total 64 MiB minus 10 bytes.
    for (int i = 0; i < 7; ++i) writeLocal("big" + std::to_string(i), std::string(fileBytes, 'b'));
    writeLocal("last", std::string(fileBytes - 10, 'l'));
    // Builds a one-action download plan by hand, as review would refuse it once limits are
    // exceeded.
    const auto downloadPlan = [&](const std::string& path) {
        const RemoteFile r = cloud->find(path)->record;
        return SyncPlan(
            cloud->account, folder->identity(),
            {SyncAction(SyncAction::Kind::download, path, path, r.sha256, r.bytes, r, false)}, {},
            {});
    };
    cloud->seed("fits.txt", std::string(10, 'f'));
    // The 10-byte file brings the total to exactly 64 MiB, which is allowed.
    run(makeEngine().apply(downloadPlan("fits.txt"), stop.get_token()));
    EXPECT_EQ(readLocal("fits.txt"), std::string(10, 'f'));

    cloud->seed("one-more.txt", "1");
    // One more byte exceeds 64 MiB and is refused with nothing written.
    EXPECT_EQ(errorOf(makeEngine().apply(downloadPlan("one-more.txt"), stop.get_token())),
              DriverError::quota());
    EXPECT_FALSE(readLocal("one-more.txt"));
}

// The account is checked again once a download's content has arrived: content fetched while
// another account took over is never written.
TEST_F(SyncEngineTest, AccountChangedDuringADownloadWritesNothing) {
    cloud->seed("d.txt", "cloud");
    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    cloud->onCall = [this](const std::string& op) {
        // The account changes as the download is requested, so the check after the body arrives
        // sees another account.
        if (op == "download") cloud->account = "user-2";
    };
    EXPECT_EQ(errorOf(e.apply(plan, stop.get_token())), DriverError::accountChanged());
    EXPECT_FALSE(readLocal("d.txt"));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(e.manifest().handledRemote.empty());
}

// Each download's body is fetched while the previous file is written, and the account is
// confirmed once it is in: an account that changes during any of the transfers stops the run
// before that file is written, with the files before it written and recorded.
class AccountChangeDuringDownloads : public EngineFixture,
                                     public ::testing::WithParamInterface<int> {};

TEST_P(AccountChangeDuringDownloads, StopsTheRunBeforeThatFileIsWritten) {
    const int changedAt = GetParam();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) cloud->seed(name, name);
    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    ASSERT_EQ(plan.actions.size(), 3U);
    int downloads = 0;
    cloud->onCall = [&](const std::string& op) {
        // With changedAt 2 the change happens at b.txt's fetch, so a.txt is written and recorded
        // while b.txt and c.txt are not.
        if (op == "download" && ++downloads == changedAt) cloud->account = "user-2";
    };
    EXPECT_EQ(errorOf(e.apply(plan, stop.get_token())), DriverError::accountChanged());
    for (int i = 0; i < 3; ++i) {
        const SyncAction& action = plan.actions[static_cast<std::size_t>(i)];
        // File i must exist exactly when i + 1 < changedAt, the files before the one whose
        // transfer saw the change.
        EXPECT_EQ(readLocal(action.localPath).has_value(), i + 1 < changedAt) << action.localPath;
        EXPECT_EQ(e.manifest().handledRemote.contains(action.remote->id), i + 1 < changedAt)
            << action.localPath;
    }
}

INSTANTIATE_TEST_SUITE_P(SyncEngine, AccountChangeDuringDownloads, ::testing::Values(1, 2, 3));

TEST_F(SyncEngineTest, DownloadWithoutRecordOrWithBadContent) {
    SyncEngine& e = makeEngine();
    SyncPlan noRecord(
        cloud->account, folder->identity(),
        {SyncAction(SyncAction::Kind::download, "x", "x", sha256(""), 0, std::nullopt, false)}, {},
        {});
    // A download action without a remote record is refused as an invalid response.
    EXPECT_EQ(errorOf(e.apply(noRecord, stop.get_token())), DriverError::invalidResponse());

    cloud->seed("x.txt", "real");
    RemoteFile lying = cloud->find("x.txt")->record;
    // The record claims another digest, so the fetched "real" content fails the check with
    // digestMismatch and is never written.
    lying.sha256 = sha256("other");
    SyncPlan bad(cloud->account, folder->identity(),
                 {SyncAction(SyncAction::Kind::download, "x.txt", "x.txt", lying.sha256,
                             lying.bytes, lying, false)},
                 {}, {});
    EXPECT_EQ(errorOf(makeEngine().apply(bad, stop.get_token())), DriverError::digestMismatch());
    EXPECT_FALSE(readLocal("x.txt"));
    EXPECT_EQ(writes, 0);
}

// The next download is fetched while a file is written. When that write fails, the sync ends
// with the write's failure and what was fetched meanwhile is dropped unwritten.
TEST_F(SyncEngineTest, AFailedWriteDropsTheDownloadFetchedMeanwhile) {
    cloud->seed("a.txt", "real");
    cloud->seed("b.txt", "next");
    RemoteFile lying = cloud->find("a.txt")->record;
    lying.sha256 = sha256("other");
    const RemoteFile next = cloud->find("b.txt")->record;
    const auto download = [](const RemoteFile& file) {
        return SyncAction(SyncAction::Kind::download, file.path, file.path, file.sha256, file.bytes,
                          file, false);
    };
    const SyncPlan plan(cloud->account, folder->identity(), {download(lying), download(next)}, {},
                        {});
    EXPECT_EQ(errorOf(makeEngine().apply(plan, stop.get_token())), DriverError::digestMismatch());
    // Both bodies were requested even though the first failed its check, showing the second was
    // fetched during the first file's write.
    EXPECT_EQ(std::count_if(cloud->calls.begin(), cloud->calls.end(),
                            [](const std::string& call) { return call.starts_with("download "); }),
              2)
        << "b.txt was fetched while a.txt was written";
    EXPECT_FALSE(readLocal("a.txt"));
    EXPECT_FALSE(readLocal("b.txt"));
    EXPECT_EQ(writes, 0);

    // With the first write sound, the fetched body is the one written next.
    const SyncPlan sound(cloud->account, folder->identity(),
                         {download(cloud->find("a.txt")->record), download(next)}, {}, {});
    cloud->calls.clear();
    run(makeEngine().apply(sound, stop.get_token()));
    EXPECT_EQ(readLocal("a.txt"), "real");
    EXPECT_EQ(readLocal("b.txt"), "next");
    EXPECT_EQ(std::count_if(cloud->calls.begin(), cloud->calls.end(),
                            [](const std::string& call) { return call.starts_with("download "); }),
              2);
}

// A download's record is in before the next file is written: when the record fails, the run
// ends with its failure, the file before it stays, and the next one is neither named nor left
// behind under a hidden name.
TEST_F(SyncEngineTest, AFileIsWrittenOnlyAfterThePreviousDownloadWasRecorded) {
    cloud->seed("a.txt", "first");
    cloud->seed("b.txt", "second");
    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    ASSERT_EQ(plan.actions.size(), 2U);
    // The first manifest write, which records a.txt, fails.
    failWriteAt = 0;
    EXPECT_THROW(run(e.apply(plan, stop.get_token())), std::runtime_error);
    // a.txt is already in place when its record fails, but b.txt never appears.
    EXPECT_TRUE(readLocal(plan.actions[0].localPath));
    EXPECT_FALSE(readLocal(plan.actions[1].localPath));
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folderPath()))
        entries.push_back(entry.path().filename().string());
    // The folder holds only the first file, with no hidden leftover for the second.
    EXPECT_EQ(entries, std::vector<std::string>{plan.actions[0].localPath});
    // The failed write is not counted, so no manifest reached the disk.
    EXPECT_EQ(writes, 0);
}

// Guards: each case names how the operation is set up to fail and what the service was asked.
TEST_F(SyncEngineTest, ReviewGuards) {
    {
        SCOPED_TRACE("account differing only in letter case is another account");
        SyncEngine& e = makeEngine();
        // Account ids are compared with letter case, so "USER-1" differs from "user-1".
        cloud->account = "USER-1";
        EXPECT_EQ(errorOf(e.review(stop.get_token())), DriverError::accountChanged());
        cloud->account = "user-1";
    }
    {
        SCOPED_TRACE("pairing changes while the listing is pending");
        cloud->calls.clear();
        cloud->onCall = [this](const std::string& op) {
            // The pairing stops being current while the listing is in flight, and the engine
            // checks it again after the answer.
            if (op == "list") current = false;
        };
        EXPECT_EQ(errorOf(makeEngine().review(stop.get_token())), DriverError::accountChanged());
        cloud->onCall = nullptr;
        current = true;
    }
    {
        SCOPED_TRACE("not current: nothing is asked");
        // The pairing is checked before any request, so no call is logged.
        current = false;
        cloud->calls.clear();
        EXPECT_EQ(errorOf(makeEngine().review(stop.get_token())), DriverError::accountChanged());
        EXPECT_TRUE(cloud->calls.empty());
        current = true;
    }
    {
        SCOPED_TRACE("manifest of another folder: nothing is asked");
        // The manifest names folder identity "0:0", which differs from the fixture folder's, so
        // review refuses before asking the service.
        engine = std::make_unique<SyncEngine>(
            Manifest(cloud->account, "0:0"), folder, std::make_unique<FakeRemoteStore>(cloud),
            [this](const Manifest& m) { persist(m); }, [] { return true; });
        cloud->calls.clear();
        EXPECT_EQ(errorOf(engine->review(stop.get_token())), DriverError::accountChanged());
        EXPECT_TRUE(cloud->calls.empty());
    }
    // None of the guard cases wrote a manifest.
    EXPECT_EQ(writes, 0);
}

// The pairing changes while a call is held open by the service; the answer that then arrives
// is not acted on.
TEST_F(SyncEngineTest, PairingChangedDuringAHeldCallEndsTheOperation) {
    writeLocal("a.txt", "one");
    const SyncPlan plan = run(makeEngine().review(stop.get_token()));
    const std::string ops[] = {"list", "upload"};
    for (const std::string& op : ops) {
        SCOPED_TRACE(op);
        current = true;
        cloud->hold(op);
        // After 20 ms the pairing stops being current and the held call is released, so its answer
        // arrives after the change.
        QTimer::singleShot(20, [&] {
            current = false;
            cloud->release(op);
        });
        SyncEngine& e = makeEngine();
        const int before = writes;
        const auto error = op == "list" ? errorOf(e.review(stop.get_token()))
                                        : errorOf(e.apply(plan, stop.get_token()));
        EXPECT_EQ(error, DriverError::accountChanged());
        // Only the journal, written before the upload was sent, reached the file.
        EXPECT_EQ(writes, before + (op == "upload" ? 1 : 0));
    }
    // The upload case leaves the journal on disk, without a remote id since no answer was acted
    // on.
    ASSERT_TRUE(manifestOnDisk()->journal);
    EXPECT_FALSE(manifestOnDisk()->journal->remoteId);
}

TEST_F(SyncEngineTest, PendingJournalRefusesReviewAndApply) {
    writeLocal("a.txt", "one");
    SyncEngine& e = makeEngine();
    const SyncPlan plan = run(e.review(stop.get_token()));
    cloud->uploadsPending = true;
    // The landed upload stays pending and reconcile does not activate it, so apply ends uncertain
    // with the journal kept.
    cloud->reconcileActivates = false;
    EXPECT_EQ(errorOf(e.apply(plan, stop.get_token())), DriverError::uncertainUpload());
    ASSERT_TRUE(manifestOnDisk()->journal);

    cloud->calls.clear();
    SyncEngine& again = makeEngine();
    const auto pending = errorOf(again.review(stop.get_token()));
    EXPECT_EQ(pending, DriverError::uncertainUpload());
    EXPECT_EQ(pending->detail(),
              "a.txt: its upload to the cloud is not yet confirmed; use Retry pending upload "
              "(retry in the command-line client)");
    // With a journal pending, review confirms the account and then refuses before listing.
    EXPECT_EQ(cloud->calls, (std::vector<std::string>{"account"}));
    cloud->calls.clear();
    // Apply with a journal pending is refused as accountChanged before any request.
    EXPECT_EQ(errorOf(again.apply(plan, stop.get_token())), DriverError::accountChanged());
    EXPECT_TRUE(cloud->calls.empty());
}

TEST_F(SyncEngineTest, PlansForAnotherPairingAreRefusedBeforeScanning) {
    writeLocal("a.txt", "one");
    SyncEngine& e = makeEngine();
    SyncPlan plan = run(e.review(stop.get_token()));
    cloud->calls.clear();
    SyncPlan otherFolder = plan;
    otherFolder.folderIdentity = "1:1";
    // A plan made for another folder identity is refused before scanning or any request.
    EXPECT_EQ(errorOf(e.apply(otherFolder, stop.get_token())), DriverError::accountChanged());
    SyncPlan otherAccount = plan;
    // Account ids differing only in letter case count as another account.
    otherAccount.accountId = "User-1";
    EXPECT_EQ(errorOf(e.apply(otherAccount, stop.get_token())), DriverError::accountChanged());
    EXPECT_TRUE(cloud->calls.empty());
    EXPECT_EQ(writes, 0);
}

// Cancellation after each suspension of each operation: the cancellation error, never a
// DriverError, and no write after the point of cancellation.
TEST_F(SyncEngineTest, CancellationAfterEverySuspension) {
    writeLocal("up.txt", "local");
    cloud->seed("down.txt", "cloud");
    const SyncPlan plan = run(makeEngine().review(stop.get_token()));
    const std::string ops[] = {"account", "list", "upload", "download"};
    for (const std::string& op : ops) {
        for (int nth = 1; nth <= 3; ++nth) {
            SCOPED_TRACE(op + " #" + std::to_string(nth));
            // Start every case from the same state: nothing transferred yet.
            fs::remove(folderPath() / "down.txt");
            std::erase_if(cloud->files,
                          [](const FakeCloud::File& f) { return f.record.path == "up.txt"; });
            fs::remove(fs::path(folderPath()).parent_path() / "manifest.json");
            std::stop_source source;
            int seen = 0;
            int writesAtCancel = -1;
            cloud->onCall = [&](const std::string& called) {
                if (called == op && ++seen == nth) {
                    // Stop is requested during the nth call of the operation, and the write count
                    // at that moment is kept for comparison.
                    source.request_stop();
                    writesAtCancel = writes;
                }
            };
            SyncEngine& e = makeEngine();
            bool wasCancelled = false;
            try {
                run(e.apply(plan, source.get_token()));
            } catch (const Cancelled&) {
                wasCancelled = true;
            }
            cloud->onCall = nullptr;
            // When the operation is called fewer than nth times, no stop was requested and nothing
            // is checked.
            if (seen < nth) continue;  // this operation is not asked that often
            EXPECT_TRUE(wasCancelled);
            // No manifest may be written after the stop request.
            EXPECT_EQ(writes, writesAtCancel);
        }
    }
    std::stop_source source;
    // A token stopped in advance cancels review and retryPending as well.
    source.request_stop();
    EXPECT_TRUE(cancelled(makeEngine().review(source.get_token())));
    EXPECT_TRUE(cancelled(makeEngine().retryPending(source.get_token())));
}

TEST_F(SyncEngineTest, SaveOnForeignFolderWritesNothing) {
    writeLocal("up.txt", "x");
    const SyncPlan plan = run(makeEngine().review(stop.get_token()));
    // The engine's folder is replaced by another folder object: identities differ.
    const fs::path other = folderPath().parent_path() / "other";
    fs::create_directory(other);
    // The manifest carries the fixture folder's identity but the engine gets another folder, so
    // apply and retryPending both refuse before writing.
    engine = std::make_unique<SyncEngine>(
        Manifest(cloud->account, folder->identity()), std::make_shared<SafeFolder>(other),
        std::make_unique<FakeRemoteStore>(cloud), [this](const Manifest& m) { persist(m); },
        [] { return true; });
    EXPECT_EQ(errorOf(engine->apply(plan, stop.get_token())), DriverError::accountChanged());
    EXPECT_EQ(errorOf(engine->retryPending(stop.get_token())), DriverError::accountChanged());
    EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace pelloran::testing
