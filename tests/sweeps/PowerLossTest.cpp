// The power-loss model on small recorded runs written by hand: which states a crash may leave
// after a create-only write with and without its syncs, and inode numbers that come back.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tests/sweeps/PowerLoss.h"

namespace pelloran::sweeps {
namespace {

namespace fs = std::filesystem;

class PowerLossTest : public ::testing::Test {
protected:
    PowerLossTest() : root_(fs::canonical(temp_.path())) {}

    long make(const std::string& name, const std::string& content) {
        std::ofstream(root_ / name, std::ios::binary) << content;
        struct stat info {};
        ::lstat((root_ / name).c_str(), &info);
        return static_cast<long>(info.st_ino);
    }

    std::string at(const std::string& name) const { return (root_ / name).string(); }

    // A run that writes `content` to a new temporary file `inode` and renames it to `name`.
    void createOnly(long inode, const std::string& name, const std::string& content, bool fileSync,
                    bool directorySync) {
        steps_.push_back(step("open", at(".tmp"), inode,
                              [](ShimPoint& p) { p.flags = O_WRONLY | O_CREAT | O_EXCL; }));
        steps_.push_back(step("write", at(".tmp"), inode, [&](ShimPoint& p) {
            p.at = 0;
            p.len = static_cast<long>(content.size());
            p.data = static_cast<long>(data_.size());
        }));
        data_ += content;
        if (fileSync) steps_.push_back(step("fsync", at(".tmp"), inode, [](ShimPoint&) {}));
        steps_.push_back(
            step("rename", at(name), inode, [&](ShimPoint& p) { p.from = at(".tmp"); }));
        if (directorySync) steps_.push_back(step("fsync", root_.string(), 0, [](ShimPoint&) {}));
    }

    template <typename Fill>
    ShimPoint step(const std::string& kind, const std::string& path, long inode, Fill fill) {
        ShimPoint point;
        point.number = point.fs = static_cast<long>(steps_.size()) + 1;
        point.kind = kind;
        point.path = path;
        point.ino = inode;
        fill(point);
        return point;
    }

    // The distinct images, each as the content of `name` ("-" when it is absent).
    std::set<std::string> outcomes(const std::string& name) {
        PowerLossModel model({root_});
        std::ofstream(temp_ / "data", std::ios::binary) << data_;
        model.record(steps_, temp_ / "data");
        std::set<std::string> seen;
        for (const auto& [lost, image] : model.crashImages()) {
            const auto found = image.find(at(name));
            seen.insert(found == image.end() ? "-" : found->second.value_or("dir"));
        }
        return seen;
    }

    testing::TempFolder temp_{"pelloran-power-loss"};
    fs::path root_;
    std::vector<ShimPoint> steps_;
    std::string data_;
};

TEST_F(PowerLossTest, SyncedFileAndDirectoryLeaveOnlyTheNewFile) {
    createOnly(make("unrelated", "x") + 1000, "new.txt", "content", true, true);
    EXPECT_EQ(outcomes("new.txt"), (std::set<std::string>{"content"}));
}

TEST_F(PowerLossTest, WithoutTheDirectorySyncTheNameMayBeLost) {
    createOnly(make("unrelated", "x") + 1000, "new.txt", "content", true, false);
    EXPECT_EQ(outcomes("new.txt"), (std::set<std::string>{"content", "-"}));
}

TEST_F(PowerLossTest, WithoutTheFileSyncTheNameMayHoldNothing) {
    createOnly(make("unrelated", "x") + 1000, "new.txt", "content", false, true);
    EXPECT_EQ(outcomes("new.txt"), (std::set<std::string>{"content", ""}));
}

TEST_F(PowerLossTest, AnInodeNumberUsedAgainIsAnotherFile) {
    // The old manifest's inode number comes back for the next temporary file, which is never
    // synced: the manifest keeps the content of the write that replaced it, whatever is lost.
    const long old = make("manifest", "old");
    createOnly(old + 1000, "manifest", "second", true, true);
    createOnly(old, "manifest", "third", false, false);
    EXPECT_EQ(outcomes("manifest"), (std::set<std::string>{"second", "third", ""}));
}

}  // namespace
}  // namespace pelloran::sweeps
