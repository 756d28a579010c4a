#include "app/model/ActivityLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <system_error>

#include "app/model/FileDescriptor.h"

namespace pelloran {

namespace {

constexpr const char* fileName = "activity.jsonl";

void writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failWithErrno("Could not write the activity log", path);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string readAll(int fd, const std::filesystem::path& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failWithErrno("Could not read the activity log", path);
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string utcText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::chrono::system_clock::time_point parseUtc(const std::string& text) {
    std::tm utc{};
    std::istringstream in(text);
    in >> std::get_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
    if (in.fail()) throw std::invalid_argument("not a UTC time: " + text);
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

// The newest whole lines of `content` that fit in `budget` bytes.
std::string newestLines(const std::string& content, std::int64_t budget) {
    std::size_t start = content.size();
    while (start > 0) {
        // The line ending at `start` begins after the line break before it.
        const std::size_t previousBreak =
            start >= 2 ? content.rfind('\n', start - 2) : std::string::npos;
        const std::size_t lineStart = previousBreak == std::string::npos ? 0 : previousBreak + 1;
        if (static_cast<std::int64_t>(content.size() - lineStart) > budget) break;
        start = lineStart;
    }
    return content.substr(start);
}

}  // namespace

void to_json(nlohmann::json& j, const ActivityEntry& entry) {
    j = nlohmann::json{{"time", utcText(entry.time)},
                       {"operation", entry.operation},
                       {"trigger", entry.automatic ? "automatic" : "manual"},
                       {"outcome", entry.outcome},
                       {"text", entry.text},
                       {"detail", entry.detail}};
    if (entry.summary) j["summary"] = *entry.summary;
}

void from_json(const nlohmann::json& j, ActivityEntry& entry) {
    entry.time = parseUtc(j.at("time").get<std::string>());
    entry.operation = j.at("operation").get<std::string>();
    entry.automatic = j.at("trigger").get<std::string>() == "automatic";
    entry.outcome = j.at("outcome").get<std::string>();
    entry.text = j.at("text").get<std::string>();
    entry.detail = j.value("detail", std::string());
    if (j.contains("summary"))
        entry.summary = j.at("summary").get<RunSummary>();
    else
        entry.summary.reset();
}

ActivityLog::ActivityLog(const std::filesystem::path& directory, std::int64_t maxBytes)
    : path_(directory / fileName), maxBytes_(maxBytes) {}

void ActivityLog::append(const ActivityEntry& entry) const {
    const std::string line = nlohmann::json(entry).dump() + "\n";
    for (;;) {
        Descriptor file(
            ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) failWithErrno("Could not open the activity log", path_);
        if (::flock(file.get(), LOCK_EX) != 0)
            failWithErrno("Could not lock the activity log", path_);
        // Another writer may have replaced the file while this one waited for the lock.
        struct stat opened {
        }, current{};
        if (::fstat(file.get(), &opened) != 0)
            failWithErrno("Could not examine the activity log", path_);
        if (::stat(path_.c_str(), &current) != 0 || current.st_ino != opened.st_ino ||
            current.st_dev != opened.st_dev)
            continue;
        if (::fchmod(file.get(), 0600) != 0)
            failWithErrno("Could not protect the activity log", path_);

        const auto size = static_cast<std::int64_t>(opened.st_size);
        if (size + static_cast<std::int64_t>(line.size()) <= maxBytes_) {
            writeAll(file.get(), line, path_);
            if (::fsync(file.get()) != 0) failWithErrno("Could not write the activity log", path_);
            return;
        }

        // Too long: the newest lines that fit in half the bound, then the new one, written to a
        // temporary file that replaces the log in one rename.
        if (::lseek(file.get(), 0, SEEK_SET) != 0)
            failWithErrno("Could not read the activity log", path_);
        const std::string kept = newestLines(
            readAll(file.get(), path_), maxBytes_ / 2 - static_cast<std::int64_t>(line.size()));
        const std::filesystem::path temporary = path_.string() + ".tmp";
        ::unlink(temporary.c_str());
        Descriptor out(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) failWithErrno("Could not write the activity log", temporary);
        writeAll(out.get(), kept + line, temporary);
        if (::fsync(out.get()) != 0) failWithErrno("Could not write the activity log", temporary);
        if (::rename(temporary.c_str(), path_.c_str()) != 0)
            failWithErrno("Could not replace the activity log", path_);
        return;
    }
}

std::vector<ActivityEntry> ActivityLog::read(std::size_t newest) const {
    Descriptor file(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return {};
        failWithErrno("Could not open the activity log", path_);
    }
    const std::string content = readAll(file.get(), path_);
    // The non-empty lines, newest first, as far back as wanted.
    std::vector<std::string_view> wanted;
    for (std::size_t end = content.size(); end > 0 && wanted.size() < newest;) {
        const std::size_t lineBreak = content.rfind('\n', end - 1);
        const std::size_t start = lineBreak == std::string::npos ? 0 : lineBreak + 1;
        if (start < end) wanted.emplace_back(content.data() + start, end - start);
        if (lineBreak == std::string::npos) break;
        end = lineBreak;
    }
    std::vector<ActivityEntry> entries;
    entries.reserve(wanted.size());
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
        const std::string_view line = *it;
        try {
            entries.push_back(nlohmann::json::parse(line).get<ActivityEntry>());
        } catch (const std::exception&) {
            ActivityEntry unreadable;
            unreadable.operation = "unreadable";
            unreadable.outcome = "unreadable";
            unreadable.text = std::string(line);
            entries.push_back(std::move(unreadable));
        }
    }
    return entries;
}

std::string formatLocalTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) gmtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d %b %Y %H:%M", &local);
    return text;
}

std::string describe(const ActivityEntry& entry) {
    if (entry.operation == "unreadable") return "(a line that could not be read) " + entry.text;
    std::string line = formatLocalTime(entry.time) + "  " +
                       (entry.automatic ? "Automatic " : "Manual ") + entry.operation + ", " +
                       entry.outcome + ": ";
    if (entry.summary && entry.outcome == "completed")
        line += entry.summary->text().toStdString();
    else
        line += entry.text;
    if (!entry.detail.empty()) line += " (" + entry.detail + ")";
    if (entry.summary && entry.outcome != "completed")
        line += " · " + entry.summary->text().toStdString();
    return line;
}

}  // namespace pelloran
