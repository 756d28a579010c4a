#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/DriverError.h"

namespace pelloran::folder {

// The files one scan refuses, gathered so that a single failure can name them all. The first
// refusal decides the failure's case; the detail counts them and names the first few:
//   one file:        "Meeting 10:30.txt: name contains ':'"
//   one reason:      "3 files are over 8 MiB: a.iso, b.iso, c.iso"
//   several reasons: "5 files are refused: a.iso (larger than 8 MiB (9.0 MB)), b:c (name
//                     contains ':'), d (hard-linked) and 2 more"
// Holds the first few only, whatever the count.
class RefusedFiles {
public:
    static constexpr std::size_t named = 3;

    // `error` names its file (path) and cause. `group`: the reason shared by files refused the
    // same way, as the rest of "N files ..." ("are over 8 MiB"), or empty when each file's
    // cause must be told.
    void add(const DriverError& error, const std::string& group);
    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }

    // The failure naming them. Only when !empty().
    DriverError failure() const;

private:
    std::optional<DriverError> first_;
    std::vector<std::pair<std::string, std::string>> shown_;  // printable path, cause
    std::string group_;
    bool oneGroup_ = true;
    std::size_t count_ = 0;
};

}  // namespace pelloran::folder
