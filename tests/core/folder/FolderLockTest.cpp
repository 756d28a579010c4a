#include "core/folder/FolderLock.h"

#include <sys/file.h>

#include "core/records/Uuid.h"
#include "tests/core/folder/FolderTestSupport.h"

namespace pelloran::testing {
namespace {

// A lock on the folder through an open file of its own: to flock, that is another process.
class OtherHolder {
public:
    explicit OtherHolder(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OtherHolder() { ::close(fd_); }
    bool tryLock() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    void unlock() { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
};

TEST(FolderLock, ExclusiveAgainstOthersSharedWithinTheProcess) {
    TempFolder temp;
    SafeFolder folder(temp.path());
    SafeFolder sameFolderAgain(temp.path());
    OtherHolder other(temp.path());

    int taken = 0;
    auto lock = FolderLock::take(folder, [&] { ++taken; });
    EXPECT_FALSE(other.tryLock()) << "the lock must hold against another open file";
    // A second holder in this process shares the lock and does not clean up again.
    auto shared = FolderLock::take(sameFolderAgain, [&] { ++taken; });
    EXPECT_EQ(shared, lock);
    EXPECT_EQ(taken, 1);

    lock.reset();
    EXPECT_FALSE(other.tryLock()) << "released only when the last holder lets go";
    shared.reset();
    ASSERT_TRUE(other.tryLock());

    try {
        FolderLock::take(folder, [&] { ++taken; });
        ADD_FAILURE() << "taken while another process holds it";
    } catch (const FolderInUse& error) {
        EXPECT_STREQ(error.what(),
                     "Another Pelloran Driver process is using this folder. Try again when it "
                     "has finished.");
    }
    EXPECT_EQ(taken, 1);
    other.unlock();
    EXPECT_NE(FolderLock::take(folder), nullptr);
}

// Only the exact leftovers of a download are removed: a regular file named ".pelloran-", an
// upper-case UUID, ".tmp", in a visible directory. Everything else is a user's and stays.
TEST(FolderLock, RemovesOnlyOurOwnDownloadLeftovers) {
    TempFolder temp;
    const std::string ours = ".pelloran-" + randomUuidUpper() + ".tmp";
    const std::string lower = ".pelloran-" + randomUuidLower() + ".tmp";
    const struct {
        std::string path;
        const char* kind;  // "file", "dir", "link"
        bool removed;
    } cases[] = {
        {ours, "file", true},
        {"docs/deep/" + ours, "file", true},
        {"docs/other-" + ours, "file", false},
        {".git/" + ours, "file", false},  // a hidden directory is never written by a download
        {"a/" + ours, "dir", false},
        {"b/" + ours, "link", false},
        {lower, "file", false},
        {".pelloran-ABC.tmp", "file", false},
        {ours.substr(1), "file", false},
        {ours + ".part", "file", false},
        {"visible.txt", "file", false},
    };
    for (const auto& c : cases) {
        const fs::path path = temp.path() / c.path;
        fs::create_directories(path.parent_path());
        if (std::string(c.kind) == "dir")
            fs::create_directory(path);
        else if (std::string(c.kind) == "link")
            fs::create_symlink("/etc/hostname", path);
        else
            std::ofstream(path) << "partial";
    }

    SafeFolder folder(temp.path());
    auto lock = FolderLock::take(folder);
    for (const auto& c : cases)
        EXPECT_EQ(fs::symlink_status(temp.path() / c.path).type() == fs::file_type::not_found,
                  c.removed)
            << c.path;
    EXPECT_FALSE(isDownloadTemporaryName(lower));
    EXPECT_TRUE(isDownloadTemporaryName(ours));
}

}  // namespace
}  // namespace pelloran::testing
