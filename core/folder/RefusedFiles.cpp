#include "core/folder/RefusedFiles.h"

namespace pelloran::folder {

void RefusedFiles::add(const DriverError& error, const std::string& group) {
    if (count_ == 0) {
        first_ = error;
        group_ = group;
    } else if (group.empty() || group != group_) {
        oneGroup_ = false;
    }
    ++count_;
    if (shown_.size() < named) shown_.emplace_back(printablePath(error.path()), error.cause());
}

DriverError RefusedFiles::failure() const {
    if (count_ == 1) return *first_;
    const bool grouped = oneGroup_ && !group_.empty();
    std::string detail =
        std::to_string(count_) + " files " + (grouped ? group_ : "are refused") + ": ";
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (i > 0) detail += ", ";
        detail += shown_[i].first;
        if (!grouped) detail += " (" + shown_[i].second + ")";
    }
    if (count_ > shown_.size())
        detail += " and " + std::to_string(count_ - shown_.size()) + " more";
    // No one path: the detail names several.
    DriverError error(first_->kind(), first_->status());
    return std::move(error).because(std::move(detail));
}

}  // namespace pelloran::folder
