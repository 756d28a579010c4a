#include "app/model/RunSummary.h"

#include "app/model/ByteCount.h"

namespace pelloran {

namespace {

QString counted(std::size_t count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

}  // namespace

RunSummary RunSummary::of(const RunProgress& progress, std::chrono::milliseconds elapsed,
                          std::size_t deferred) {
    RunSummary summary;
    summary.elapsed = elapsed;
    summary.deferred = deferred;
    for (const RunProgress::Row& row : progress.rows()) {
        if (row.state != RunProgress::State::done) {
            ++summary.notCompleted;
            continue;
        }
        ++(row.action.kind == SyncAction::Kind::upload ? summary.uploads : summary.downloads);
        if (row.action.conflict) ++summary.conflictCopies;
        summary.bytes += row.action.bytes;
    }
    return summary;
}

QString RunSummary::text() const {
    QString transfers;
    if (uploads > 0) transfers = counted(uploads, "upload", "uploads");
    if (downloads > 0) {
        if (!transfers.isEmpty()) transfers += QStringLiteral(", ");
        transfers += counted(downloads, "download", "downloads");
    }
    if (transfers.isEmpty()) transfers = QStringLiteral("No transfers");
    if (conflictCopies > 0)
        transfers += QStringLiteral(" (%1)").arg(
            counted(conflictCopies, "conflict copy", "conflict copies"));
    QString result =
        transfers +
        QStringLiteral(" · %1 in %2").arg(formatByteCount(bytes), formatDuration(elapsed));
    if (notCompleted > 0) result += QStringLiteral(" · %1 not completed").arg(notCompleted);
    if (deferred > 0)
        result += QStringLiteral(" · ") + counted(deferred, "change left for the next review",
                                                  "changes left for the next review");
    return result;
}

QString RunSummary::deferredText(std::size_t deferred) {
    if (deferred == 0) return {};
    return counted(deferred, "change left for the next review.",
                   "changes left for the next review.");
}

void to_json(nlohmann::json& j, const RunSummary& summary) {
    j = nlohmann::json{{"uploads", summary.uploads},
                       {"downloads", summary.downloads},
                       {"conflictCopies", summary.conflictCopies},
                       {"notCompleted", summary.notCompleted},
                       {"bytes", summary.bytes},
                       {"milliseconds", summary.elapsed.count()},
                       {"deferred", summary.deferred}};
}

void from_json(const nlohmann::json& j, RunSummary& summary) {
    summary.uploads = j.at("uploads").get<std::size_t>();
    summary.downloads = j.at("downloads").get<std::size_t>();
    summary.conflictCopies = j.at("conflictCopies").get<std::size_t>();
    summary.notCompleted = j.at("notCompleted").get<std::size_t>();
    summary.bytes = j.at("bytes").get<std::int64_t>();
    summary.elapsed = std::chrono::milliseconds(j.at("milliseconds").get<std::int64_t>());
    summary.deferred = j.at("deferred").get<std::size_t>();
}

QString formatDuration(std::chrono::milliseconds elapsed) {
    const auto ms = elapsed.count();
    if (ms < 10'000) return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
    const auto seconds = ms / 1000;
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600) return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

}  // namespace pelloran
