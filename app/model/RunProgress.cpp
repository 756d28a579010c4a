#include "app/model/RunProgress.h"

#include "app/model/ByteCount.h"

namespace pelloran {

void RunProgress::startReview() {
    clear();
}

void RunProgress::startRun(const std::vector<SyncAction>& actions) {
    clear();
    rows_.reserve(actions.size());
    for (const SyncAction& action : actions) rows_.push_back(Row{action, State::waiting, 0});
}

void RunProgress::clear() {
    rows_.clear();
    reviewStep_.reset();
}

void RunProgress::apply(const SyncProgress& event) {
    using Kind = SyncProgress::Kind;
    if (event.kind == Kind::readingFiles || event.kind == Kind::listingCloud) {
        reviewStep_ = event;
        return;
    }
    Row& row = rows_.at(event.index);
    row.done = event.done;
    switch (event.kind) {
        case Kind::actionStarted:
        case Kind::actionBytes:
            row.state = State::running;
            break;
        case Kind::actionFinished:
            row.state = State::done;
            break;
        case Kind::actionFailed:
            row.state = State::failed;
            break;
        default:
            break;
    }
}

std::size_t RunProgress::finished() const {
    std::size_t count = 0;
    for (const Row& row : rows_)
        if (row.state == State::done) ++count;
    return count;
}

std::int64_t RunProgress::bytesDone() const {
    std::int64_t bytes = 0;
    for (const Row& row : rows_) bytes += row.state == State::done ? row.action.bytes : row.done;
    return bytes;
}

std::int64_t RunProgress::bytesTotal() const {
    std::int64_t bytes = 0;
    for (const Row& row : rows_) bytes += row.action.bytes;
    return bytes;
}

QString RunProgress::activity() const {
    if (!reviewStep_) return {};
    if (reviewStep_->kind == SyncProgress::Kind::listingCloud)
        return QStringLiteral("Listing the cloud…");
    if (reviewStep_->count == 0) return QStringLiteral("Reading %1 files…").arg(reviewStep_->index);
    return QStringLiteral("Reading %1 of %2 files…")
        .arg(reviewStep_->index)
        .arg(reviewStep_->count);
}

QString RunProgress::overall() const {
    if (rows_.empty()) return {};
    return QStringLiteral("%1 of %2 · %3 of %4")
        .arg(finished())
        .arg(rows_.size())
        .arg(formatByteCount(bytesDone()), formatByteCount(bytesTotal()));
}

const char* stateName(RunProgress::State state) {
    switch (state) {
        case RunProgress::State::waiting:
            return "waiting";
        case RunProgress::State::running:
            return "running";
        case RunProgress::State::done:
            return "done";
        case RunProgress::State::failed:
            return "failed";
    }
    return "waiting";
}

}  // namespace pelloran
