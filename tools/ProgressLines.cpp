#include "tools/ProgressLines.h"

#include "app/model/ByteCount.h"
#include "app/model/RunProgress.h"

namespace pelloran {

namespace {

using Kind = SyncProgress::Kind;

bool isReview(const SyncProgress& event) {
    return event.kind == Kind::readingFiles || event.kind == Kind::listingCloud;
}

const char* eventName(Kind kind) {
    switch (kind) {
        case Kind::readingFiles:
            return "readingFiles";
        case Kind::listingCloud:
            return "listingCloud";
        case Kind::actionStarted:
            return "actionStarted";
        case Kind::actionBytes:
            return "actionBytes";
        case Kind::actionFinished:
        case Kind::actionFailed:
            return "actionEnded";
    }
    return "";
}

const char* stageName(SyncProgress::Stage stage) {
    switch (stage) {
        case SyncProgress::Stage::reading:
            return "reading";
        case SyncProgress::Stage::sending:
            return "sending";
        case SyncProgress::Stage::receiving:
            return "receiving";
        case SyncProgress::Stage::writing:
            return "writing";
    }
    return "";
}

std::string bytes(std::int64_t count) {
    return formatByteCount(count).toStdString();
}

}  // namespace

void ProgressLines::startRun(std::vector<SyncAction> actions) {
    actions_ = std::move(actions);
    last_.reset();
}

std::optional<std::string> ProgressLines::lineFor(const SyncProgress& event) {
    if (!isReview(event) && event.index >= actions_.size()) return std::nullopt;
    if (!json_) {
        if (event.kind != Kind::actionFinished && event.kind != Kind::actionFailed)
            return std::nullopt;
        return text(event);
    }
    if (event.kind == Kind::actionBytes && last_ && last_->index == event.index &&
        last_->stage == event.stage && last_->done == event.done)
        return std::nullopt;
    last_ = event;
    // Paths that are not UTF-8 would make dump() throw; such bytes are replaced instead.
    return object(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ProgressLines::object(const SyncProgress& event) const {
    nlohmann::json line{{"progress", text(event)}, {"event", eventName(event.kind)}};
    if (event.kind == Kind::readingFiles) {
        line["filesRead"] = event.index;
        line["filesFound"] = event.count == 0 ? nlohmann::json() : nlohmann::json(event.count);
    }
    if (isReview(event)) return line;
    const SyncAction& action = actions_.at(event.index);
    const bool upload = action.kind == SyncAction::Kind::upload;
    line["index"] = event.index;
    line["count"] = event.count;
    line["kind"] = std::string(kindText(action.kind));
    line["path"] = upload ? action.remotePath : action.localPath;
    line["conflict"] = action.conflict;
    line["stage"] = stageName(event.stage);
    line["bytesDone"] = event.done;
    line["bytesTotal"] = event.total;
    if (event.kind == Kind::actionFinished) line["outcome"] = "done";
    if (event.kind == Kind::actionFailed) line["outcome"] = "failed";
    return line;
}

// A review's text is the window's ("Reading 57 of 200 files…", "Listing the cloud…"); an
// action's names its verb, its place in the plan, its destination and its bytes.
std::string ProgressLines::text(const SyncProgress& event) const {
    if (isReview(event)) {
        RunProgress review;
        review.apply(event);
        return review.activity().toStdString();
    }
    const SyncAction& action = actions_.at(event.index);
    const bool upload = action.kind == SyncAction::Kind::upload;
    std::string line;
    switch (event.kind) {
        case Kind::actionStarted:
        case Kind::actionBytes:
            line = upload ? "Uploading " : "Downloading ";
            break;
        case Kind::actionFinished:
            line = upload ? "Uploaded " : "Downloaded ";
            break;
        default:
            line = upload ? "Upload failed " : "Download failed ";
            break;
    }
    line += std::to_string(event.index + 1) + " of " + std::to_string(event.count) + ": " +
            (upload ? action.remotePath : action.localPath) + " (";
    if (event.kind == Kind::actionStarted || event.kind == Kind::actionFinished)
        line += bytes(event.kind == Kind::actionStarted ? event.total : event.done);
    else
        line += bytes(event.done) + " of " + bytes(event.total);
    line += action.conflict ? ", conflict copy)" : ")";
    return line;
}

}  // namespace pelloran
