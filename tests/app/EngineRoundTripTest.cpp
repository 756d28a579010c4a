// The sync engine against the real local cloud through CloudAPI, and the same through the
// command-line client.

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/model/ManifestFile.h"
#include "app/service/TransportError.h"
#include "core/folder/FolderLock.h"
#include "core/folder/SafeFolder.h"
#include "core/sync/Cancelled.h"
#include "core/sync/SyncEngine.h"
#include "tests/app/CloudTestSupport.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

namespace fs = std::filesystem;
using Kind = DriverError::Kind;

std::set<std::string> localNames(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), root).string());
    return names;
}

class EngineRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = cloud.createSession();
        folder = std::make_shared<SafeFolder>(folderPath);
    }
    // A new engine over the manifest read from its file, as every review of the application
    // builds one.
    std::unique_ptr<SyncEngine> engine() {
        ManifestFile file(stateDir, session.account, folder->identity());
        return std::make_unique<SyncEngine>(
            file.load(), folder, makeClient(cloud, {sessionCookie(session)}, session.account),
            [file](const Manifest& m) { file.persist(m); }, [] { return true; });
    }

    std::set<std::string> cloudPaths() {
        std::set<std::string> paths;
        for (const auto& f : cloud.files()) paths.insert(f.at("path").get<std::string>());
        return paths;
    }

    LocalCloudProcess cloud;
    LocalCloudProcess::Session session;
    TempFolder folderTemp{"engine-folder"};
    TempFolder stateTemp{"engine-state"};
    const fs::path folderPath = folderTemp.path();
    const fs::path stateDir = stateTemp.path();
    std::shared_ptr<SafeFolder> folder;
};

TEST_F(EngineRoundTripTest, FilesTravelBothWaysWithConflictCopiesThenNothingIsPlanned) {
    writeFile(folderPath / "a.txt", "local a");
    writeFile(folderPath / "docs/c.txt", "local c");
    cloud.seedFile({{"path", "b.txt"}, {"content", "cloud b"}});
    cloud.seedFile({{"path", "docs/c.txt"}, {"content", "cloud c"}});

    auto first = engine();
    auto plan = runTask<SyncPlan>([&](auto stop) { return first->review(stop); });
    ASSERT_EQ(plan.actions.size(), 4u);
    runTask<void>([&](auto stop) { return first->apply(plan, stop); });

    // Each side keeps its own file and receives the other side's content as a conflict copy.
    const auto local = localNames(folderPath);
    const auto remote = cloudPaths();
    EXPECT_EQ(readFile(folderPath / "b.txt"), "cloud b");
    EXPECT_EQ(readFile(folderPath / "docs/c.txt"), "local c");
    const auto copies = [](const std::set<std::string>& names, const char* word) {
        std::vector<std::string> found;
        for (const auto& name : names)
            if (name.find(word) != std::string::npos) found.push_back(name);
        return found;
    };
    ASSERT_EQ(copies(local, "(Cloud "), std::vector<std::string>{copies(local, "(Cloud ")[0]});
    ASSERT_EQ(copies(remote, "(Mac ").size(), 1u);
    EXPECT_TRUE(copies(local, "(Mac ").empty());
    EXPECT_TRUE(copies(remote, "(Cloud ").empty());
    EXPECT_EQ(readFile(folderPath / copies(local, "(Cloud ")[0]), "cloud c");
    for (const char* name : {"a.txt", "b.txt", "docs/c.txt"}) {
        EXPECT_TRUE(local.count(name)) << name;
        EXPECT_TRUE(remote.count(name)) << name;
    }
    EXPECT_EQ(local.size(), 4u);
    EXPECT_EQ(remote.size(), 4u);

    auto second = engine();
    EXPECT_TRUE(runTask<SyncPlan>([&](auto stop) { return second->review(stop); }).actions.empty());
}

TEST_F(EngineRoundTripTest, UploadDroppedAfterProcessingIsRecoveredWithoutASecondFile) {
    writeFile(folderPath / "d.txt", "dropped answer");
    cloud.addFault({{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "close-after"}});
    auto first = engine();
    auto plan = runTask<SyncPlan>([&](auto stop) { return first->review(stop); });
    EXPECT_THROW(runTask<void>([&](auto stop) { return first->apply(plan, stop); }),
                 TransportError);
    ASSERT_EQ(cloud.files().size(), 1u) << "the service processed the upload";

    auto blocked = engine();
    ASSERT_TRUE(blocked->manifest().journal.has_value());
    EXPECT_EQ(errorKindOf([&](auto stop) { return blocked->review(stop); }), Kind::uncertainUpload);
    runTask<void>([&](auto stop) { return blocked->retryPending(stop); });
    EXPECT_FALSE(blocked->manifest().journal.has_value());
    EXPECT_EQ(cloud.files().size(), 1u);

    auto after = engine();
    EXPECT_TRUE(runTask<SyncPlan>([&](auto stop) { return after->review(stop); }).actions.empty());
}

TEST_F(EngineRoundTripTest, UploadLeftPendingIsConfirmedByReconcile) {
    writeFile(folderPath / "e.txt", "pending until checked");
    cloud.addFault({{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "pending"}});
    auto first = engine();
    auto plan = runTask<SyncPlan>([&](auto stop) { return first->review(stop); });
    EXPECT_EQ(errorKindOf([&](auto stop) { return first->apply(plan, stop); }),
              Kind::uncertainUpload);
    const auto files = cloud.files();
    ASSERT_EQ(files.size(), 1u);
    cloud.setState(files[0].at("id"), "active");

    auto retry = engine();
    runTask<void>([&](auto stop) { return retry->retryPending(stop); });
    EXPECT_FALSE(retry->manifest().journal.has_value());
    EXPECT_EQ(cloud.files().size(), 1u);
}

// Another client takes the path between the lost request and its retry: the re-sent request
// is refused with 409, which would block the pairing for ever. The journal is given up, the
// local file stays, and the next sync places it beside the taken path.
TEST_F(EngineRoundTripTest, UploadWhosePathWasTakenMeanwhileIsSettled) {
    writeFile(folderPath / "f.txt", "never arrived");
    cloud.addFault({{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "close-before"}});
    auto first = engine();
    auto plan = runTask<SyncPlan>([&](auto stop) { return first->review(stop); });
    EXPECT_THROW(runTask<void>([&](auto stop) { return first->apply(plan, stop); }),
                 TransportError);
    ASSERT_TRUE(cloud.files().empty()) << "the service did not process the upload";
    cloud.seedFile({{"path", "f.txt"}, {"content", "another client"}});

    auto retry = engine();
    EXPECT_EQ(errorKindOf([&](auto stop) { return retry->retryPending(stop); }),
              Kind::destinationExists);
    EXPECT_FALSE(engine()->manifest().journal.has_value());
    EXPECT_EQ(readFile(folderPath / "f.txt"), "never arrived");

    auto next = engine();
    plan = runTask<SyncPlan>([&](auto stop) { return next->review(stop); });
    runTask<void>([&](auto stop) { return next->apply(plan, stop); });
    const std::string copy = "f (Mac " + plan.actions.at(0).digest.substr(0, 12) + ").txt";
    EXPECT_EQ(cloudPaths(), (std::set<std::string>{"f.txt", copy}));
    EXPECT_EQ(readFile(folderPath / "f.txt"), "never arrived");
}

// Checks one run's reports: per action in plan order, started, bytes that never go back and
// stay within the action's size, then finished with every byte. Returns the number of byte
// reports of each action that were taken on the wire (sending or receiving, above zero).
std::vector<int> checkActionReports(const std::vector<SyncProgress>& events, const SyncPlan& plan) {
    using K = SyncProgress::Kind;
    std::vector<int> wire(plan.actions.size(), 0);
    std::size_t next = 0;
    bool open = false;
    std::int64_t last = 0;
    for (const SyncProgress& event : events) {
        EXPECT_EQ(event.count, plan.actions.size());
        EXPECT_EQ(event.index, next) << "reports follow the plan's order";
        if (event.index >= plan.actions.size()) continue;
        EXPECT_EQ(event.total, plan.actions[event.index].bytes);
        EXPECT_GE(event.done, last) << "bytes never go back";
        EXPECT_LE(event.done, event.total);
        switch (event.kind) {
            case K::actionStarted:
                EXPECT_FALSE(open);
                EXPECT_EQ(event.done, 0);
                open = true;
                break;
            case K::actionBytes:
                EXPECT_TRUE(open);
                if (event.done > 0 && (event.stage == SyncProgress::Stage::sending ||
                                       event.stage == SyncProgress::Stage::receiving))
                    ++wire[event.index];
                break;
            case K::actionFinished:
                EXPECT_TRUE(open);
                EXPECT_EQ(event.done, event.total);
                open = false;
                ++next;
                break;
            default:
                ADD_FAILURE() << "unexpected report kind " << static_cast<int>(event.kind);
        }
        last = event.kind == K::actionFinished ? 0 : event.done;
    }
    EXPECT_FALSE(open);
    EXPECT_EQ(next, plan.actions.size()) << "every action ended";
    return wire;
}

TEST_F(EngineRoundTripTest, ProgressFollowsEveryTransferInOrderWithGrowingByteCounts) {
    writeFile(folderPath / "b-up.bin", std::string(3'000'000, 'u'));
    writeFile(folderPath / "c.txt", "small");
    cloud.seedFile({{"path", "a-down.bin"}, {"content", std::string(2'000'000, 'd')}});

    auto e = engine();
    std::vector<SyncProgress> events;
    e->setProgressHandler([&](const SyncProgress& event) { events.push_back(event); });
    auto plan = runTask<SyncPlan>([&](auto stop) { return e->review(stop); });
    ASSERT_EQ(plan.actions.size(), 3u);

    // The review: reading the two local files of two found, then the listing.
    using K = SyncProgress::Kind;
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].kind, K::readingFiles);
        EXPECT_EQ(events[i].index, i);
        EXPECT_EQ(events[i].count, 2u);
    }
    EXPECT_EQ(events[3].kind, K::listingCloud);

    events.clear();
    runTask<void>([&](auto stop) { return e->apply(plan, stop); });
    const auto wire = checkActionReports(events, plan);
    EXPECT_GT(wire[0], 0) << "the download reports received bytes";
    EXPECT_GT(wire[1], 0) << "the upload reports sent bytes";
}

TEST_F(EngineRoundTripTest, NothingIsReportedAfterStop) {
    writeFile(folderPath / "a.bin", std::string(4'000'000, 'a'));
    writeFile(folderPath / "b.bin", std::string(4'000'000, 'b'));
    auto e = engine();
    auto plan = runTask<SyncPlan>([&](auto stop) { return e->review(stop); });
    ASSERT_EQ(plan.actions.size(), 2u);

    std::stop_source source;
    bool stopped = false;
    std::vector<SyncProgress> afterStop;
    e->setProgressHandler([&](const SyncProgress& event) {
        if (stopped) {
            afterStop.push_back(event);
        } else if (event.kind == SyncProgress::Kind::actionBytes &&
                   event.stage == SyncProgress::Stage::sending) {
            stopped = true;
            source.request_stop();
        }
    });
    EXPECT_THROW(runTask<void>([&](auto stop) { return e->apply(plan, stop); }, 60, source),
                 Cancelled);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(afterStop.empty()) << afterStop.size() << " reports after Stop";
}

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

class CliRoundTripTest : public EngineRoundTripTest {
protected:
    // `wrapper` runs the client under another program (its arguments first).
    CliResult cli(QStringList arguments, QStringList wrapper = {}) {
        QProcess process;
        QStringList all{"--origin",     LocalCloudProcess::origin,
                        "--connect-to", QString("127.0.0.1:%1").arg(cloud.httpsPort()),
                        "--ca-file",    QString::fromStdString(cloud.caFile().string()),
                        "--cookies",    QString::fromStdString((stateDir / "cookies.txt").string()),
                        "--state-dir",  QString::fromStdString((stateDir / "manifests").string())};
        all += arguments;
        if (wrapper.isEmpty()) {
            process.start(PELLORAN_CLI_BINARY, all);
        } else {
            const QString program = wrapper.takeFirst();
            process.start(program, wrapper + QStringList{PELLORAN_CLI_BINARY} + all);
        }
        EXPECT_TRUE(process.waitForFinished(120'000)) << "the client did not finish";
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    // As `curl -c` writes it: the HttpOnly session cookie carries the "#HttpOnly_" prefix.
    void writeCookies(const std::string& value) {
        writeFile(stateDir / "cookies.txt",
                  "# Netscape HTTP Cookie File\n"
                  "# This file was generated by libcurl! Edit at your own risk.\n\n"
                  "pelloran.localhost\tFALSE\t/\tFALSE\t0\ttheme\tdark\n"
                  "#HttpOnly_pelloran.localhost\tFALSE\t/\tTRUE\t0\t" +
                      session.name + "\t" + value + "\n");
    }
};

TEST_F(CliRoundTripTest, AccountReviewSyncAndAQuietSecondReview) {
    writeCookies(session.value);
    writeFile(folderPath / "up.txt", "from the folder");
    writeFile(folderPath / "both.txt", "folder side");
    cloud.seedFile({{"path", "down.txt"}, {"content", "from the cloud"}});
    cloud.seedFile({{"path", "both.txt"}, {"content", "cloud side"}});
    const QString dir = QString::fromStdString(folderPath.string());

    const auto account = cli({"account"});
    EXPECT_EQ(account.status, 0) << account.err;
    EXPECT_EQ(account.out, session.account + "\n");

    const auto review = cli({"review", dir});
    ASSERT_EQ(review.status, 0) << review.err;
    const auto plan = nlohmann::json::parse(review.out);
    EXPECT_EQ(plan.at("accountId"), session.account);
    EXPECT_EQ(plan.at("folderIdentity"), folder->identity());
    ASSERT_EQ(plan.at("actions").size(), 4u);
    for (const auto& action : plan.at("actions"))
        for (const char* key : {"kind", "localPath", "remotePath", "digest", "bytes", "conflict"})
            EXPECT_TRUE(action.contains(key)) << key;
    EXPECT_TRUE(cloudPaths().count("up.txt") == 0) << "a review changes nothing";

    const auto sync = cli({"sync", dir});
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_EQ(nlohmann::json::parse(sync.out).at("plan").at("actions").size(), 4u);
    EXPECT_FALSE(sync.err.empty()) << "progress goes to standard error";
    // One line per transfer, in plan order, naming the destination.
    std::vector<std::string> transferLines;
    std::istringstream lines(sync.err);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Uploaded ") || line.starts_with("Downloaded "))
            transferLines.push_back(line);
    ASSERT_EQ(transferLines.size(), 4u) << sync.err;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(transferLines[i].find(" " + std::to_string(i + 1) + " of 4: "), std::string::npos)
            << transferLines[i];
    EXPECT_NE(sync.err.find("Downloaded 3 of 4: down.txt (14 bytes)"), std::string::npos)
        << sync.err;
    EXPECT_EQ(readFile(folderPath / "down.txt"), "from the cloud");
    EXPECT_EQ(localNames(folderPath).size(), 4u);
    EXPECT_EQ(cloudPaths().size(), 4u);

    const auto again = cli({"review", dir});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(nlohmann::json::parse(again.out).at("actions").empty());

    const auto retry = cli({"retry", dir});
    EXPECT_EQ(retry.status, 0) << retry.err;

    // Every review, sync and retry is in the state directory's history, oldest first.
    const auto history = cli({"history"});
    ASSERT_EQ(history.status, 0) << history.err;
    std::vector<std::string> entries;
    std::istringstream historyLines(history.out);
    for (std::string line; std::getline(historyLines, line);) entries.push_back(line);
    ASSERT_EQ(entries.size(), 5u) << history.out;
    const std::vector<std::string> expected = {
        "Manual review, completed: Review 4 transfers, then sync.",
        "Manual review, completed: Review 4 transfers, then sync.",
        "Manual sync, completed: 2 uploads, 2 downloads (2 conflict copies) · ",
        "Manual review, completed: Up to date. No transfers prepared.",
        "Manual retry, completed: No upload was pending.",
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(entries[i].find(expected[i]), std::string::npos) << entries[i];
}

TEST_F(CliRoundTripTest, FailuresExitWithOneAndTheUserText) {
    writeCookies("not-a-session");
    const auto account = cli({"account"});
    EXPECT_EQ(account.status, 1);
    EXPECT_NE(account.err.find("Connect your verified Pelloran account again."), std::string::npos)
        << account.err;
    EXPECT_TRUE(account.out.empty());

    writeCookies(session.value);
    const std::string nope = (folderPath / "nope").string();
    const auto missing = cli({"review", QString::fromStdString(nope)});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("An unsafe path or symbolic link was blocked.\n" + nope +
                               ": cannot be opened: No such file or directory\n"),
              std::string::npos)
        << missing.err;

    EXPECT_EQ(cli({"frobnicate"}).status, 2);
}

TEST_F(CliRoundTripTest, SecondProcessOnTheFolderFailsAtOnce) {
    writeCookies(session.value);
    writeFile(folderPath / "up.txt", "from the folder");
    const auto lock = FolderLock::take(*folder);
    const auto sync = cli({"sync", QString::fromStdString(folderPath.string())});
    EXPECT_EQ(sync.status, 1);
    EXPECT_NE(sync.err.find("Another Pelloran Driver process is using this folder."),
              std::string::npos)
        << sync.err;
    EXPECT_TRUE(cloudPaths().empty());
}

// Hidden temporary files of ours anywhere under `root`: a download's, or a manifest writer's.
std::vector<std::string> ourLeftovers(const fs::path& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp"))
            found.push_back(fs::relative(entry.path(), root).string());
    }
    return found;
}

// The client is killed (SIGKILL through strace's fault injection) on its way into the rename
// that would publish a temporary file: a download's create-only rename, or the manifest's
// replacing rename. The next sync, under the folder's lock, removes what the killed one left.
TEST_F(CliRoundTripTest, LeftoversOfAKilledClientAreRemovedByTheNextSync) {
    writeCookies(session.value);
    const QString dir = QString::fromStdString(folderPath.string());
    const struct {
        const char* systemCall;
        fs::path where;
    } cases[] = {
        {"renameat2", folderPath},
        {"rename", stateDir / "manifests"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemCall);
        ++n;
        cloud.seedFile({{"path", "down" + std::to_string(n) + ".txt"}, {"content", "cloud"}});
        writeFile(folderPath / ("up" + std::to_string(n) + ".txt"), "folder");
        const QString call = c.systemCall;
        const auto killed =
            cli({"sync", dir}, {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                "inject=" + call + ":signal=KILL"});
        EXPECT_NE(killed.status, 0);
        ASSERT_EQ(ourLeftovers(c.where).size(), 1u) << "killed before the rename";

        const auto again = cli({"sync", dir});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(ourLeftovers(folderPath).empty());
        EXPECT_TRUE(ourLeftovers(stateDir / "manifests").empty());
        EXPECT_EQ(readFile(folderPath / ("down" + std::to_string(n) + ".txt")), "cloud");
    }
}

TEST_F(CliRoundTripTest, JsonModeGivesTheTextAndTheDetailAsFields) {
    writeCookies(session.value);
    writeFile(folderPath / "Meeting 10:30.txt", "agenda");
    const auto review = cli({"--json", "review", QString::fromStdString(folderPath.string())});
    EXPECT_EQ(review.status, 1);
    EXPECT_TRUE(review.out.empty()) << review.out;
    // Every line of standard error is one JSON object: progress, then the failure.
    std::vector<nlohmann::json> lines;
    std::istringstream err(review.err);
    for (std::string line; std::getline(err, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_GE(lines.size(), 2u) << review.err;
    EXPECT_TRUE(lines.front().contains("progress"));
    EXPECT_EQ(lines.back(),
              (nlohmann::json{{"error", "An unsafe path or symbolic link was blocked."},
                              {"detail", "Meeting 10:30.txt: name contains ':'"},
                              {"path", "Meeting 10:30.txt"}}));
    // The history keeps the detail with the text.
    const auto history = cli({"history"});
    EXPECT_NE(history.out.find("An unsafe path or symbolic link was blocked. (Meeting 10:30.txt: "
                               "name contains ':')"),
              std::string::npos)
        << history.out;
}

// Standard error of a --json run: one JSON object a line.
std::vector<nlohmann::json> jsonLines(const std::string& err) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << line;
        lines.push_back(std::move(parsed));
    }
    return lines;
}

// Checks that the transfer reports among `lines` follow the plan's `actions`: each action in
// order, started, then its bytes never going back nor past its size, then ended. Returns each
// action's outcome.
std::vector<std::string> checkTransferEvents(const std::vector<nlohmann::json>& lines,
                                             const nlohmann::json& actions) {
    std::vector<std::string> outcomes;
    std::optional<std::size_t> current;
    std::int64_t bytes = 0;
    for (const nlohmann::json& line : lines) {
        const std::string event = line.value("event", "");
        if (!event.starts_with("action")) continue;
        SCOPED_TRACE(line.dump());
        const std::size_t index = line.at("index");
        if (index >= actions.size()) {
            ADD_FAILURE() << "no such action";
            break;
        }
        const nlohmann::json& action = actions[index];
        EXPECT_EQ(line.at("count"), actions.size());
        EXPECT_EQ(line.at("kind"), action.at("kind"));
        EXPECT_EQ(line.at("path"),
                  action.at(action.at("kind") == "upload" ? "remotePath" : "localPath"));
        EXPECT_EQ(line.at("conflict"), action.at("conflict"));
        EXPECT_EQ(line.at("bytesTotal"), action.at("bytes"));
        const std::int64_t done = line.at("bytesDone");
        EXPECT_LE(done, line.at("bytesTotal").get<std::int64_t>());
        EXPECT_TRUE(line.at("progress").is_string());
        if (event == "actionStarted") {
            EXPECT_EQ(index, current ? *current + 1 : 0) << "the actions come in plan order";
            EXPECT_EQ(outcomes.size(), index) << "the one before has ended";
            current = index;
            bytes = done;
            continue;
        }
        EXPECT_EQ(current, index) << "reports belong to the action that started last";
        EXPECT_GE(done, bytes) << "bytes never go back";
        bytes = done;
        if (event == "actionEnded") {
            const std::string outcome = line.at("outcome");
            if (outcome == "done") {
                EXPECT_EQ(done, line.at("bytesTotal").get<std::int64_t>());
            }
            outcomes.push_back(outcome);
        } else {
            EXPECT_EQ(event, "actionBytes");
        }
    }
    return outcomes;
}

TEST_F(CliRoundTripTest, JsonModeReportsTheReviewThenEveryTransferAsEventsInOrder) {
    writeCookies(session.value);
    writeFile(folderPath / "big.bin", std::string(3 << 20, 'b'));
    writeFile(folderPath / "both.txt", "folder side");
    writeFile(folderPath / "docs/small.txt", "small");
    cloud.seedFile({{"path", "down.txt"}, {"content", "from the cloud"}});
    cloud.seedFile({{"path", "both.txt"}, {"content", "cloud side"}});
    const auto sync = cli({"--json", "sync", QString::fromStdString(folderPath.string())});
    ASSERT_EQ(sync.status, 0) << sync.err;
    const nlohmann::json actions = nlohmann::json::parse(sync.out).at("plan").at("actions");
    ASSERT_EQ(actions.size(), 5u);
    const auto lines = jsonLines(sync.err);

    // The review: every file read, counted up to the number found, then the listing.
    std::vector<std::string> reviewTexts;
    std::size_t read = 0;
    for (const auto& line : lines) {
        if (line.value("event", "") == "readingFiles") {
            EXPECT_GE(line.at("filesRead").get<std::size_t>(), read);
            read = line.at("filesRead");
            EXPECT_EQ(line.at("filesFound"), 3);
            reviewTexts.push_back(line.at("progress"));
        } else if (line.value("event", "") == "listingCloud") {
            reviewTexts.push_back(line.at("progress"));
        }
    }
    EXPECT_EQ(read, 3u);
    ASSERT_FALSE(reviewTexts.empty());
    EXPECT_EQ(reviewTexts.front(), "Reading 0 of 3 files…");
    EXPECT_EQ(reviewTexts.back(), "Listing the cloud…");

    EXPECT_EQ(checkTransferEvents(lines, actions),
              std::vector<std::string>(actions.size(), "done"));
    // The big upload's bytes are reported on their way, and the end keeps the text line.
    std::set<std::int64_t> bigSent;
    std::vector<std::string> ends;
    for (const auto& line : lines) {
        if (line.value("path", "") == "big.bin" && line.value("stage", "") == "sending")
            bigSent.insert(line.at("bytesDone").get<std::int64_t>());
        if (line.value("event", "") == "actionEnded") ends.push_back(line.at("progress"));
    }
    EXPECT_TRUE(bigSent.count(0)) << "the upload reports its start on the wire";
    EXPECT_TRUE(bigSent.count(3 << 20));
    EXPECT_GT(bigSent.size(), 2u) << "and between start and end";
    ASSERT_EQ(ends.size(), 5u);
    EXPECT_NE(std::find(ends.begin(), ends.end(), "Downloaded 5 of 5: down.txt (14 bytes)"),
              ends.end())
        << nlohmann::json(ends).dump(1);
}

TEST_F(CliRoundTripTest, JsonModeEndsAFailedTransferWithItsOutcomeBeforeTheError) {
    writeCookies(session.value);
    writeFile(folderPath / "up.txt", "refused");
    cloud.addFault(
        {{"method", "POST"}, {"path", "/api/files/upload"}, {"action", "status"}, {"status", 403}});
    const auto sync = cli({"--json", "sync", QString::fromStdString(folderPath.string())});
    EXPECT_EQ(sync.status, 1);
    const auto lines = jsonLines(sync.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.back().contains("error")) << sync.err;
    const nlohmann::json actions = nlohmann::json::array(
        {{{"kind", "upload"}, {"remotePath", "up.txt"}, {"conflict", false}, {"bytes", 7}}});
    EXPECT_EQ(checkTransferEvents(lines, actions), std::vector<std::string>{"failed"});
    const auto& end = lines[lines.size() - 2];
    EXPECT_EQ(end.at("event"), "actionEnded");
    EXPECT_EQ(end.at("progress"), "Upload failed 1 of 1: up.txt (7 bytes of 7 bytes)");
}

}  // namespace
}  // namespace pelloran::testing
