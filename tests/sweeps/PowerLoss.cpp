/*
 * Models what a power loss could leave on disk after a run traced by the call shim. The
 * constructor snapshots every path under the roots, and record keeps the successful file-system
 * points and loads the data file that writes reference. unsynced finds change steps with no
 * covering fsync, and image replays the points over the snapshot while skipping a chosen lost set.
 * crashImages enumerates lost sets and removes duplicate images, and materialize writes one image
 * over the roots; record must come first.
 */
#include "tests/sweeps/PowerLoss.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace pelloran::sweeps {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string parentOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

}  // namespace

// Hard links sharing an inode share one content entry.
PowerLossModel::PowerLossModel(const std::vector<fs::path>& roots) : roots_(roots) {
    for (const auto& root : roots_)
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            struct stat info {};
            ::lstat(it->path().c_str(), &info);
            if (S_ISDIR(info.st_mode)) {
                baseEntries_[it->path().string()] = -1;
            } else {
                baseEntries_[it->path().string()] = static_cast<long>(info.st_ino);
                baseContents_[static_cast<long>(info.st_ino)] =
                    std::make_shared<const std::string>(readFile(it->path()));
            }
        }
}

// Indices used by unsynced and image refer to this filtered list, not to the shim's full log.
void PowerLossModel::record(std::vector<ShimPoint> points, const fs::path& dataFile) {
    points_.clear();
    for (auto& point : points)
        if (!point.network() && !point.killed && !point.failed && point.result >= 0)
            points_.push_back(std::move(point));
    // A write point's `data` field is an offset into these bytes.
    data_ = readFile(dataFile);
}

bool PowerLossModel::changes(const ShimPoint& point) const {
    if (point.kind == "open") return (point.flags & O_CREAT) != 0;
    return point.kind == "write" || point.kind == "rename" || point.kind == "link" ||
           point.kind == "unlink" || point.kind == "mkdir";
}

// A write needs a later fsync of the same inode, and any other step needs a later fsync whose path
// is its parent directory. So mkdir /r/d followed by fsync of /r is durable, while an fsync of
// /r/d alone leaves it listed.
std::vector<std::size_t> PowerLossModel::unsynced() const {
    std::vector<std::size_t> steps;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const ShimPoint& step = points_[i];
        if (!changes(step)) continue;
        bool durable = false;
        for (std::size_t j = i + 1; j < points_.size() && !durable; ++j) {
            const ShimPoint& sync = points_[j];
            if (sync.kind != "fsync") continue;
            durable =
                step.kind == "write" ? sync.ino == step.ino : sync.path == parentOf(step.path);
        }
        if (!durable) steps.push_back(i);
    }
    return steps;
}

// Each file gets a fresh identity from `made`, so two files that reused one inode never share
// contents.
DiskImage PowerLossModel::image(const std::set<std::size_t>& lost) const {
    // Inode numbers are reused once a file is gone, so every file made gets its own identity;
    // `live` maps an inode number to the file that holds it now.
    std::map<long, long> live;
    std::map<std::string, long> entries;  // path -> identity, -1 for a directory
    std::map<long, std::shared_ptr<const std::string>> contents;
    long made = 0;
    for (const auto& [path, inode] : baseEntries_) {
        if (inode < 0) {
            entries[path] = -1;
            continue;
        }
        live[inode] = ++made;
        entries[path] = made;
        contents[made] = baseContents_.at(inode);
    }
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const ShimPoint& step = points_[i];
        if (!changes(step)) continue;
        const bool keep = !lost.contains(i);
        if (step.kind == "open") {
            // O_EXCL always makes a new file; a plain O_CREAT only where the name is free.
            if (!(step.flags & O_EXCL) && live.contains(step.ino)) continue;
            live[step.ino] = ++made;
            contents[made] = std::make_shared<const std::string>();
            if (keep) entries[step.path] = made;
        } else if (step.kind == "write") {
            // The string is copied because it is const and may be shared with baseContents_.
            if (!keep) continue;
            const long file = live.at(step.ino);
            auto text = std::make_shared<std::string>(*contents[file]);
            // Writing past the end zero-fills the gap: 4 bytes plus a 3-byte write at 10 gives 13
            // bytes, with bytes 4 to 9 zero.
            const auto end = static_cast<std::size_t>(step.at + step.len);
            if (text->size() < end) text->resize(end);
            text->replace(static_cast<std::size_t>(step.at), static_cast<std::size_t>(step.len),
                          data_, static_cast<std::size_t>(step.data),
                          static_cast<std::size_t>(step.len));
            contents[file] = std::move(text);
        } else if (!keep) {
            continue;
        } else if (step.kind == "mkdir") {
            entries[step.path] = -1;
        } else if (step.kind == "unlink") {
            // Only the name goes; contents stay for other names of the same identity.
            entries.erase(step.path);
        } else if (const auto from = entries.find(step.from); from != entries.end()) {
            const long file = from->second;
            if (step.kind == "rename") entries.erase(from);
            entries[step.path] = file;
        }
    }

    // Seeded with the roots, so top-level entries pass, and each kept directory lets its own
    // children through.
    std::set<std::string> directories;
    for (const auto& root : roots_) directories.insert(root.string());
    DiskImage result;
    for (const auto& [path, inode] : entries) {               // parents sort before their children
        if (!directories.contains(parentOf(path))) continue;  // its directory was lost
        if (inode < 0) {
            directories.insert(path);
            result[path] = std::nullopt;
        } else {
            result[path] = *contents.at(inode);
        }
    }
    return result;
}

std::vector<std::pair<std::set<std::size_t>, DiskImage>> PowerLossModel::crashImages() const {
    const std::vector<std::size_t> open = unsynced();
    std::vector<std::set<std::size_t>> choices;
    // Up to 10 open steps give at most 1024 masks; bit b marks open[b] lost.
    if (open.size() <= 10) {
        for (std::size_t mask = 0; mask < (std::size_t{1} << open.size()); ++mask) {
            std::set<std::size_t> lost;
            for (std::size_t bit = 0; bit < open.size(); ++bit)
                if (mask & (std::size_t{1} << bit)) lost.insert(open[bit]);
            choices.push_back(std::move(lost));
        }
    } else {
        // Each suffix from i is lost (i = 0 loses all, i = n none), plus open[i] alone. For n = 12
        // that is 13 suffixes and 12 singletons.
        for (std::size_t i = 0; i <= open.size(); ++i) {
            choices.emplace_back(open.begin() + static_cast<std::ptrdiff_t>(i), open.end());
            if (i < open.size()) choices.push_back({open[i]});
        }
    }
    std::vector<std::pair<std::set<std::size_t>, DiskImage>> distinct;
    for (auto& lost : choices) {
        DiskImage candidate = image(lost);
        bool known = false;
        // The first lost set giving each image is the one kept.
        for (const auto& [other, seen] : distinct) known = known || seen == candidate;
        if (!known) distinct.emplace_back(std::move(lost), std::move(candidate));
    }
    return distinct;
}

// Entries come in path order, so directories exist before their files.
void PowerLossModel::materialize(const DiskImage& image) const {
    for (const auto& root : roots_)
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    for (const auto& [path, content] : image) {
        if (!content) {
            fs::create_directory(path);
            fs::permissions(path, fs::perms::owner_all);
        } else {
            std::ofstream(path, std::ios::binary) << *content;
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

}  // namespace pelloran::sweeps
