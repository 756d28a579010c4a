#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/RunSummary.h"

namespace pelloran {

// One line of the history: a review, sync or retry that ended, when, started by the user or by
// the timer, how it ended, and what it did or why it failed.
struct ActivityEntry {
    std::chrono::system_clock::time_point time;
    std::string operation;  // "review", "sync" or "retry"
    bool automatic = false;
    std::string outcome;  // "completed", "failed" or "stopped"
    std::string text;     // the status message it ended with (the error's text for a failure)
    std::string detail;   // a failure's detail (which file and why), or empty
    std::optional<RunSummary> summary;  // what a sync did (also when it failed part-way)

    bool operator==(const ActivityEntry&) const = default;
};

// JSON object: "time" (UTC, "2026-12-12T17:20:05Z"), "operation", "trigger" ("manual" or
// "automatic"), "outcome", "text", "detail" and, for a sync, "summary". Reading throws
// nlohmann's exceptions for another shape.
void to_json(nlohmann::json& j, const ActivityEntry& entry);
void from_json(const nlohmann::json& j, ActivityEntry& entry);

// The history of one state directory: "activity.jsonl", one JSON object per line, oldest
// first, written by the application and the command-line client alike. Append-only: a line is
// never changed; when the file would grow past `maxBytes`, the oldest lines are dropped (the file
// is rewritten atomically with the newest lines that fit in half of it), so it stays bounded.
// The file is owner-only (0600). Writers take an exclusive lock on it, so two processes never
// interleave or lose lines.
class ActivityLog {
public:
    static constexpr std::int64_t defaultMaxBytes = 256 * 1024;

    // `directory` must exist.
    explicit ActivityLog(const std::filesystem::path& directory,
                         std::int64_t maxBytes = defaultMaxBytes);

    const std::filesystem::path& path() const { return path_; }

    // Adds one line. Throws std::system_error when the file cannot be written.
    void append(const ActivityEntry& entry) const;

    // Every entry, oldest first, or only the newest `newest` of them (only those lines are
    // decoded: a window showing the last few need not decode a full log); none when there is no
    // file. A line that does not decode (cut short by a crash, edited by hand) is returned as an
    // entry with operation "unreadable" and the line itself as its text, so nothing is hidden.
    // Throws std::system_error when the file cannot be read.
    std::vector<ActivityEntry> read(
        std::size_t newest = std::numeric_limits<std::size_t>::max()) const;

private:
    std::filesystem::path path_;
    std::int64_t maxBytes_;
};

// "12 Dec 2026 18:20" in the local time zone (or UTC when it cannot be told).
std::string formatLocalTime(std::chrono::system_clock::time_point time);

// One entry as a line of text: time, what, how it ended and the text or summary.
std::string describe(const ActivityEntry& entry);

}  // namespace pelloran
