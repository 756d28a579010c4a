#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/localcloud/LocalCloudProcess.h"
#include "tests/sweeps/CliRun.h"

namespace pelloran::sweeps {

// What a pairing looks like at one moment, compared whole between runs.
struct Snapshot {
    std::map<std::string, std::string>
        local;  // folder-relative path -> digest, "dir" for a directory
    std::multimap<std::string, std::string> cloud;  // path -> digest of the stored content + state
    std::vector<std::string> stateEntries;          // names in the state directory
};

// The fixed scenario every sweep runs, each time in a fresh account, folder and state directory:
// on the folder's side a 1.5 MiB file and a 4 KiB note to upload, on the cloud's side a 1.5 MiB
// file and a 6 KiB text to download, one file equal on both sides, and "report.txt" with
// different contents on both sides, which gives a conflict copy in each direction. One sync
// carries out all six transfers.
class Scenario {
public:
    // Prepares scenario number `index` under `root` in the cloud's account "sweep<index>@...".
    Scenario(testing::LocalCloudProcess& cloud, const CliSetup& setup,
             const std::filesystem::path& root, int index);

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& stateDir() const { return stateDir_; }
    const std::filesystem::path& dir() const { return dir_; }

    CliResult run(const std::string& command,
                  const std::map<std::string, std::string>& shimEnv = {}) const;

    // Retry, sync and review until a review plans nothing (at most four rounds). Returns the
    // problem when a run fails or the rounds run out.
    std::optional<std::string> recover() const;

    Snapshot snapshot() const;

    // The problems of this pairing's end state against the end state of an uninterrupted run:
    // every file put on either side unchanged, every other file equal to its source, one cloud
    // file per path, nothing else in the folder, nothing but the manifest and the history in the
    // state directory.
    std::vector<std::string> compare(const Snapshot& reference) const;

    // The problems of an uninterrupted run's end state itself against the scenario's files.
    std::vector<std::string> checkReference(const Snapshot& end) const;

    // Whether the manifest file holds an upload journal.
    bool journalPending() const;
    // Hidden entries left in the folder or the state directory.
    std::vector<std::string> leftovers() const;

private:
    testing::LocalCloudProcess& cloud_;
    CliSetup setup_;
    std::filesystem::path dir_, folder_, stateDir_, cookies_;
    std::string email_;
};

// The scenario's file contents, the same in every run: path -> bytes.
const std::map<std::string, std::string>& localOriginals();
const std::map<std::string, std::string>& cloudOriginals();

}  // namespace pelloran::sweeps
