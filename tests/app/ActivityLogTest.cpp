// The activity log on a real temporary directory: entries survive a new log object (a restart),
// the file stays owner-only and bounded, and the oldest lines go first.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/ActivityLog.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

namespace fs = std::filesystem;

ActivityEntry entry(int n, const char* outcome = "completed") {
    ActivityEntry e;
    e.time = std::chrono::system_clock::from_time_t(1'765'000'000 + n);
    e.operation = n % 2 ? "sync" : "review";
    e.automatic = n % 3 == 0;
    e.outcome = outcome;
    e.text = "entry " + std::to_string(n);
    if (n % 2) {
        RunSummary summary;
        summary.uploads = static_cast<std::size_t>(n);
        summary.bytes = n * 100;
        summary.elapsed = std::chrono::milliseconds(n);
        e.summary = summary;
    }
    return e;
}

TEST(ActivityLogTest, EntriesSurviveARestartInOrderAndTheFileIsOwnerOnly) {
    TempFolder dir{"activity"};
    EXPECT_TRUE(ActivityLog(dir.path()).read().empty()) << "no file yet";
    {
        ActivityLog log(dir.path());
        for (int n = 0; n < 5; ++n) log.append(entry(n, n == 4 ? "failed" : "completed"));
    }
    const auto entries = ActivityLog(dir.path()).read();
    ASSERT_EQ(entries.size(), 5u);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(entries[n], entry(n, n == 4 ? "failed" : "completed"));

    struct stat status {};
    ASSERT_EQ(::stat((dir.path() / "activity.jsonl").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(ActivityLogTest, StaysWithinItsBoundByDroppingTheOldestLines) {
    TempFolder dir{"activity"};
    constexpr std::int64_t bound = 4096;
    ActivityLog log(dir.path(), bound);
    for (int n = 0; n < 200; ++n) {
        log.append(entry(n));
        ASSERT_LE(static_cast<std::int64_t>(fs::file_size(log.path())), bound) << "after " << n;
    }
    const auto entries = log.read();
    ASSERT_GT(entries.size(), 5u);
    ASSERT_LT(entries.size(), 200u);
    // The newest survive, in order, ending with the last one written.
    const int first = 200 - static_cast<int>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i], entry(first + static_cast<int>(i)));
    struct stat status {};
    ASSERT_EQ(::stat(log.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the rewritten file too";
    EXPECT_FALSE(fs::exists(log.path().string() + ".tmp"));
}

TEST(ActivityLogTest, ALineThatDoesNotDecodeIsShownNotHidden) {
    TempFolder dir{"activity"};
    ActivityLog log(dir.path());
    log.append(entry(1));
    std::ofstream(log.path(), std::ios::app) << "{\"time\": \"cut short\n";
    log.append(entry(2));
    const auto entries = log.read();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], entry(1));
    EXPECT_EQ(entries[1].operation, "unreadable");
    EXPECT_EQ(entries[1].text, "{\"time\": \"cut short");
    EXPECT_EQ(entries[2], entry(2));
    EXPECT_EQ(describe(entries[1]), "(a line that could not be read) {\"time\": \"cut short");
}

TEST(ActivityLogTest, TheNewestEntriesAloneComeInOrderWithAnUnreadableLineAmongThem) {
    TempFolder dir{"activity"};
    ActivityLog log(dir.path());
    for (int n = 0; n < 3; ++n) log.append(entry(n));
    std::ofstream(log.path(), std::ios::app) << "\n{\"time\": \"cut short\n\n";
    log.append(entry(3));
    // Lines: 0, 1, 2, (empty), unreadable, (empty), 3. Empty lines are no entries.
    const struct {
        std::size_t newest;
        std::vector<std::string> texts;
    } cases[] = {
        {0, {}},
        {1, {"entry 3"}},
        {2, {"{\"time\": \"cut short", "entry 3"}},
        {4, {"entry 1", "entry 2", "{\"time\": \"cut short", "entry 3"}},
        {9, {"entry 0", "entry 1", "entry 2", "{\"time\": \"cut short", "entry 3"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& e : log.read(c.newest)) texts.push_back(e.text);
        EXPECT_EQ(texts, c.texts) << "newest " << c.newest;
    }
    const auto all = log.read();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3].operation, "unreadable");
    EXPECT_EQ(all[4], entry(3)) << "decoded whole";
}

}  // namespace
}  // namespace pelloran::testing
