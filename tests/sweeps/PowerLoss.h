#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/sweeps/ShimLog.h"

namespace pelloran::sweeps {

// The files below some roots as a disk could hold them after a power loss: absolute path ->
// content, or no content for a directory.
using DiskImage = std::map<std::string, std::optional<std::string>>;

// The states a power loss can leave after a run that the call shim recorded (with its data
// file), built from what was on disk before the run.
//
// The model: each recorded call that changes something is one step that either survives whole or
// is lost whole. A write survives for sure once its file was fsynced after it; a name made,
// renamed, linked or removed (open with O_CREAT of a new file, rename, link, unlink, mkdir)
// survives for sure once its directory was fsynced after it. Of the steps not yet made durable,
// any subset may survive (all subsets up to 10 such steps; beyond that each one lost alone, each
// prefix kept, and all lost). A file whose directory was lost is lost. Not modelled: a write torn
// inside one call, file sizes or times that outrun their data, and the stronger ordering that
// journaling file systems give (the model allows more states than ext4 would leave, not fewer).
class PowerLossModel {
public:
    // `roots`: the directories the run worked in; everything below them is read now as the
    // state before the run, with inode numbers to match the log.
    explicit PowerLossModel(const std::vector<std::filesystem::path>& roots);

    // The run's file-system points up to the crash, and the shim's data file.
    void record(std::vector<ShimPoint> points, const std::filesystem::path& dataFile);

    // Indices (into the recorded points) of the steps not yet durable at the crash.
    std::vector<std::size_t> unsynced() const;

    // The distinct images a crash can leave, each with one set of lost steps that gives it.
    std::vector<std::pair<std::set<std::size_t>, DiskImage>> crashImages() const;

    DiskImage image(const std::set<std::size_t>& lost) const;

    // Replaces everything below the roots (the roots themselves stay) by `image`.
    void materialize(const DiskImage& image) const;

private:
    bool changes(const ShimPoint& point) const;

    std::vector<std::filesystem::path> roots_;
    std::map<std::string, long> baseEntries_;  // path -> inode, -1 for a directory
    std::map<long, std::shared_ptr<const std::string>> baseContents_;
    std::vector<ShimPoint> points_;
    std::string data_;
};

}  // namespace pelloran::sweeps
