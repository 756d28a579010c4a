// The activity log on a real temporary directory: entries survive a new log object (a restart),
// the file stays owner-only and bounded, and the oldest lines go first. Its recorder, which
// writes it off the event loop's thread: entries land in order, none is lost (a failing one is
// reported in its turn, pending ones are finished when the recorder goes), and a read sees every
// entry recorded before it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/model/ActivityLog.h"
#include "app/model/ActivityRecorder.h"
#include "tests/app/AppModelFakes.h"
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

// What a recorder's `landed` heard: the entry's text, and the failure's text or "".
struct Landing {
    std::string text;
    std::string failure;
    bool operator==(const Landing&) const = default;
};

std::string failureText(std::exception_ptr failure) {
    if (!failure) return "";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

class ActivityRecorderTest : public ::testing::Test {
protected:
    ActivityRecorder::Landed listener() {
        return [this](const ActivityEntry& e, std::exception_ptr failure) {
            landings.push_back({e.text, failureText(failure)});
        };
    }
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : ActivityLog(dir.path()).read()) texts.push_back(e.text);
        return texts;
    }

    TempFolder dir{"activity"};
    std::vector<Landing> landings;
};

// Many appends made at once, some of which make the log drop its oldest lines (a rewrite on the
// worker): the log ends with all of them in order, a read made at once already sees the last
// one, and `landed` hears of each once, in order, only from the event loop.
TEST_F(ActivityRecorderTest, QuickAppendsLandInTheOrderMadeAndAReadSeesThemAll) {
    constexpr int count = 300;
    constexpr std::int64_t bound = 16 * 1024;
    ActivityRecorder recorder([&] { return dir.path(); }, listener(), bound);
    std::vector<Landing> expected;
    for (int n = 0; n < count; ++n) {
        recorder.append(entry(n));
        expected.push_back({entry(n).text, ""});
    }
    EXPECT_TRUE(landings.empty()) << "landed only from the event loop, never inside append()";

    const auto read = recorder.read();
    ASSERT_GT(read.size(), 10u);
    ASSERT_LT(read.size(), static_cast<std::size_t>(count)) << "the bound dropped the oldest";
    const int first = count - static_cast<int>(read.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], entry(first + static_cast<int>(i))) << i;
    EXPECT_EQ(recorder.read(3).back(), entry(count - 1));

    ASSERT_TRUE(waitUntil([&] { return landings.size() >= expected.size(); }));
    spin(std::chrono::milliseconds(50));
    EXPECT_EQ(landings, expected);
}

// An append that fails (the log's place holds a directory, which no user may open for writing,
// root included) is reported in its turn, and the appends around it still land.
TEST_F(ActivityRecorderTest, AFailingAppendIsReportedInItsTurnAndTheOthersStillLand) {
    TempFolder blocked{"activity-blocked"};
    fs::create_directory(blocked.path() / "activity.jsonl");
    int calls = 0;
    ActivityRecorder recorder([&] { return ++calls == 2 ? blocked.path() : dir.path(); },
                              listener());
    for (int n = 0; n < 3; ++n) recorder.append(entry(n));
    ASSERT_TRUE(waitUntil([&] { return landings.size() == 3; }));
    const std::string refused = std::system_error(std::make_error_code(std::errc::is_a_directory),
                                                  "Could not open the activity log " +
                                                      (blocked.path() / "activity.jsonl").string())
                                    .what();
    EXPECT_EQ(landings,
              (std::vector<Landing>{{"entry 0", ""}, {"entry 1", refused}, {"entry 2", ""}}));
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"entry 0", "entry 2"}));

    // A directory that cannot be had at all fails its own append, also in its turn.
    landings.clear();
    ActivityRecorder homeless([]() -> fs::path { throw std::runtime_error("no home"); },
                              listener());
    homeless.append(entry(3));
    ASSERT_TRUE(waitUntil([&] { return landings.size() == 1; }));
    EXPECT_EQ(landings[0], (Landing{"entry 3", "no home"}));
}

// After its appends, the recorder answers a view's bounded reads from what its worker read; the
// answer is always the file's own, also when another process appended to it, rewrote it or
// changed a line in place since, and for more entries than it kept.
TEST_F(ActivityRecorderTest, BoundedReadsAnswerAsTheFileDoesAfterOthersWroteIt) {
    constexpr std::int64_t bound = 4096;
    ActivityRecorder recorder([&] { return dir.path(); }, listener(), bound);
    const ActivityLog other(dir.path(), bound);  // the command-line client, say
    const auto texts = [](const std::vector<ActivityEntry>& entries) {
        std::vector<std::string> result;
        for (const auto& e : entries) result.push_back(e.text);
        return result;
    };
    const auto fromFile = [&](std::size_t newest) { return texts(other.read(newest)); };
    EXPECT_TRUE(recorder.read(3).empty());

    for (int n = 0; n < 5; ++n) recorder.append(entry(n));
    ASSERT_TRUE(waitUntil([&] { return landings.size() == 5; }));
    EXPECT_EQ(texts(recorder.read(3)), (std::vector<std::string>{"entry 2", "entry 3", "entry 4"}));
    EXPECT_EQ(texts(recorder.read(2)), (std::vector<std::string>{"entry 3", "entry 4"}));
    EXPECT_EQ(texts(recorder.read(4)), fromFile(4)) << "more than it kept";

    other.append(entry(90));
    EXPECT_EQ(texts(recorder.read(3)), fromFile(3)) << "appended by another process";
    EXPECT_EQ(fromFile(1), std::vector<std::string>{"entry 90"});

    recorder.append(entry(5));
    EXPECT_EQ(texts(recorder.read(1)), std::vector<std::string>{"entry 5"}) << "still pending";
    ASSERT_TRUE(waitUntil([&] { return landings.size() == 6; }));
    {
        // The last line changed in place: same size, other text.
        std::fstream file(other.path(), std::ios::in | std::ios::out | std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), {});
        file.seekp(static_cast<std::streamoff>(content.rfind("entry 5") + 6));
        file.write("9", 1);
    }
    EXPECT_EQ(texts(recorder.read(3)), fromFile(3)) << "changed in place";
    EXPECT_EQ(fromFile(1), std::vector<std::string>{"entry 9"});

    recorder.append(entry(6));
    ASSERT_TRUE(waitUntil([&] { return landings.size() == 7; }));
    for (int n = 100; fs::file_size(other.path()) > bound / 2 + 512 || n < 110; ++n)
        other.append(entry(n));  // until it was rewritten (the oldest lines dropped)
    EXPECT_EQ(texts(recorder.read(3)), fromFile(3)) << "rewritten by another process";
    EXPECT_EQ(texts(recorder.read(6)), fromFile(6));
    EXPECT_EQ(texts(recorder.read()), fromFile(std::numeric_limits<std::size_t>::max()));
}

// A recorder that goes (the application ends) right after its appends were made finishes them
// instead of dropping them, and says nothing more once it is gone.
TEST_F(ActivityRecorderTest, PendingAppendsAreFinishedWhenTheRecorderGoes) {
    {
        ActivityRecorder recorder([&] { return dir.path(); }, listener());
        for (int n = 0; n < 20; ++n) recorder.append(entry(n));
    }
    std::vector<std::string> expected;
    for (int n = 0; n < 20; ++n) expected.push_back(entry(n).text);
    EXPECT_EQ(logTexts(), expected);
    spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(landings.empty());
}

}  // namespace
}  // namespace pelloran::testing
