/*
 * Tests SafeFolder::writeNew, which creates one new file at a relative path under a folder once
 * the content matches an expected SHA-256 digest and byte count, along with the create-only rename
 * and link fallback it relies on. Each test builds its fixtures in the FolderTest folder and calls
 * writeNew, either through the write helper or directly. It then compares the error name from
 * errorOf against the expected kind, where "none" marks success. After a refusal, most tests
 * compare a recursive listing with the one taken beforehand. A failed call must therefore leave no
 * directory, temporary file or changed entry behind.
 */
#include <sys/stat.h>

#include <thread>

#include "core/folder/CreateOnlyRename.h"
#include "core/folder/Descriptor.h"
#include "core/folder/SafeFolder.h"
#include "core/records/Limits.h"
#include "core/records/Sha256.h"
#include "tests/core/folder/FolderTestSupport.h"

namespace pelloran {
namespace {

using namespace pelloran::testing;

// Fixture adding a sorted folder listing and a one-call writer whose digest and size always match
// the content, so only the path and the folder's state decide the outcome.
class WriteNewTest : public FolderTest {
protected:
    // Every entry of the folder, recursively, links included, as relative paths.
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder_.path()))
            out.push_back(fs::relative(e.path(), folder_.path()).string());
        // Sorting makes listings comparable regardless of the order in which the directory
        // iterator yields entries.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns the error name for one writeNew call. The digest and size are computed from the
    // content itself, so a refusal here is never a digestMismatch.
    std::string write(const std::string& content, const std::string& path) {
        return errorOf([&] {
            // A fresh SafeFolder per call, so no state carries between writes made through this
            // helper.
            SafeFolder(folder_.path())
                .writeNew(content, path, sha256(content),
                          static_cast<std::int64_t>(content.size()));
        });
    }
};

TEST_F(WriteNewTest, CreatesMissingDirectoriesAndTheFileAndNothingElse) {
    // A content of 1,000,003 bytes, written under two directories that do not exist yet.
    const std::string content = pattern(1'000'003);
    EXPECT_EQ(write(content, "a/b/new.txt"), "none");
    EXPECT_EQ(readFile(folder_ / "a/b/new.txt"), content);
    // Only the two created directories and the file exist, so no temporary name remains after
    // success.
    EXPECT_EQ(entries(), (std::vector<std::string>{"a", "a/b", "a/b/new.txt"}));
    // Empty content with the digest of the empty string is accepted.
    EXPECT_EQ(write("", "empty.txt"), "none");
    // A file of exactly Limits::fileBytes is allowed; one byte more is refused in
    // WrongSizeOrDigestCreatesNothing.
    EXPECT_EQ(write(pattern(Limits::fileBytes), "a/limit.bin"), "none");
    EXPECT_EQ(fs::file_size(folder_ / "a/limit.bin"),
              static_cast<std::uintmax_t>(Limits::fileBytes));
    // The name is created in NFC form.
    EXPECT_EQ(write("e", "e\xCC\x81.txt"), "none");
    EXPECT_TRUE(fs::exists(folder_ / "\xC3\xA9.txt"));
}

// The created file and directory get owner-only permissions with the umask applied on top, checked
// against the live process umask.
TEST_F(WriteNewTest, ModesAreOwnerOnlyLessTheUmask) {
    struct Case {
        mode_t umask;
        mode_t file;
        mode_t dir;
    };
    // For umasks 0, 022, 077 and 066 the results stay 0600 and 0700, because none of them touch
    // owner bits. Umask 0200 removes owner write, leaving 0400 and 0500.
    const Case cases[] = {{0, 0600, 0700},
                          {022, 0600, 0700},
                          {077, 0600, 0700},
                          {066, 0600, 0700},
                          {0200, 0400, 0500}};
    int n = 0;
    for (const auto& c : cases) {
        if (c.umask & 0200 && ::geteuid() != 0) continue;  // an unwritable directory stops a user
        // Each case writes into its own new directory, so that directory is created under that
        // case's umask; n counts only the cases that run.
        const std::string dir = "m" + std::to_string(n++);
        // The umask is process-wide. It is restored before the assertions, so a failing ASSERT
        // cannot leave it changed for later tests.
        const mode_t old = ::umask(c.umask);
        const std::string result = write("x", dir + "/f.txt");
        ::umask(old);
        ASSERT_EQ(result, "none");
        struct stat status {};
        ASSERT_EQ(::stat((folder_ / (dir + "/f.txt")).c_str(), &status), 0);
        // Masking with 07777 drops the file-type bits; on failure the umask is printed in octal.
        EXPECT_EQ(status.st_mode & 07777, c.file) << std::oct << c.umask;
        ASSERT_EQ(::stat((folder_ / dir).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.dir) << std::oct << c.umask;
    }
}

// writeNew must refuse any existing name with destinationExists, whatever kind of entry holds it,
// and must change nothing.
TEST_F(WriteNewTest, NeverReplacesAnExistingEntry) {
    writeFile(folder_ / "file.txt", "original");
    writeFile(folder_ / "dir/inside.txt", "inside");
    writeFile(folder_ / "target.txt", "target");
    fs::create_symlink("target.txt", folder_ / "link.txt");
    fs::create_symlink("nowhere.txt", folder_ / "dangling.txt");
    fs::create_directory_symlink("dir", folder_ / "dirlink");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    const auto before = entries();
    // Covers a regular file, a directory, a link to a file, a dangling link, a link to a directory
    // and a FIFO. The dangling link counts as taken even though its target is absent.
    for (const char* path : {"file.txt", "dir", "link.txt", "dangling.txt", "dirlink", "fifo"}) {
        EXPECT_EQ(write("replacement", path), "destinationExists") << path;
    }
    EXPECT_EQ(entries(), before);  // and no temporary file left behind
    EXPECT_EQ(readFile(folder_ / "file.txt"), "original");
    EXPECT_EQ(readFile(folder_ / "target.txt"), "target");
    // The dangling link still points at its old target, so nothing was created through it.
    EXPECT_EQ(fs::read_symlink(folder_ / "dangling.txt"), "nowhere.txt");
    EXPECT_EQ(readFile(folder_ / "dir/inside.txt"), "inside");
}

// Any mismatch between content and its stated size or digest is reported as digestMismatch before
// anything is created.
TEST_F(WriteNewTest, WrongSizeOrDigestCreatesNothing) {
    const std::string content = "downloaded";
    std::string upper = sha256(content);
    // The correct digest in upper-case hex, which the cases below expect to be refused.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string big = pattern(Limits::fileBytes + 1);
    struct Case {
        const char* name;
        std::string_view content;
        std::string expected;
        std::int64_t bytes;
    };
    // The content is 10 bytes, so sizes 11, 9 and -1 all fail the size check. The digest cases
    // fail even with the right size, and the over-limit case fails with a matching digest and
    // size.
    const Case cases[] = {
        {"one byte short", content, sha256(content), 11},
        {"one byte long", content, sha256(content), 9},
        {"negative size", content, sha256(content), -1},
        {"wrong digest", content, sha256("other"), 10},
        {"upper-case digest", content, upper, 10},
        {"empty digest", content, "", 10},
        {"over the file limit", big, sha256(big), Limits::fileBytes + 1},
    };
    // One SafeFolder is reused across all cases.
    SafeFolder folder(folder_.path());
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { folder.writeNew(c.content, "a/b/new.txt", c.expected, c.bytes); }),
                  "digestMismatch")
            << c.name;
    // Not even the a and a/b directories exist, so checking comes before any directory is made.
    EXPECT_TRUE(entries().empty());
}

// Paths refused as unsafePath, either by their form or because an existing entry on the way is not
// a real directory.
TEST_F(WriteNewTest, RefusedPathsAndBlockedDirectories) {
    // "a" is a file, so a/x.txt and a/b/x.txt would need a directory where a file stands. via-link
    // leads through a link to a real directory, which is also refused.
    writeFile(folder_ / "a", "a file");
    fs::create_directory(folder_ / "real");
    fs::create_directory_symlink("real", folder_ / "via-link");
    const auto before = entries();
    // The rest break path rules: a hidden name, a .git component, a parent step, a colon, a
    // trailing slash, and the empty path.
    for (const char* path : {"a/x.txt", "a/b/x.txt", "via-link/x.txt", ".hidden", "x/.git/y",
                             "../x.txt", "a:b", "x/", ""})
        EXPECT_EQ(write("x", path), "unsafePath") << path;
    // Nothing new was created, not even the x directory for x/.git/y.
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(readFile(folder_ / "a"), "a file");
}

// A directory the writing user cannot write to is reported as unsafePath, whether the file goes
// directly into it or into a subdirectory that would have to be created there.
TEST_F(WriteNewTest, UnwritableDirectoryIsRefusedAndLeavesNothing) {
    fs::create_directory(folder_ / "ro");
    // The block runs as an unprivileged user, and a result of "skip" means that could not be
    // arranged. The chmod happens inside the same block.
    const auto result = errorAsNobody(folder_.path(), [&] {
        ::chmod((folder_ / "ro").c_str(), 0500);
        SafeFolder(folder_.path()).writeNew("x", "ro/x.txt", sha256("x"), 1);
    });
    if (result == "skip") GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(result, "unsafePath");
    // Here a missing subdirectory would have to be created inside the read-only directory.
    EXPECT_EQ(
        errorAsNobody(
            folder_.path(),
            [&] { SafeFolder(folder_.path()).writeNew("x", "ro/sub/x.txt", sha256("x"), 1); }),
        "unsafePath");
    // Only ro remains, with no subdirectory or temporary file.
    EXPECT_EQ(entries(), std::vector<std::string>{"ro"});
}

// Two threads race to create the same name; exactly one may succeed.
TEST_F(WriteNewTest, ConcurrentWritersToOneNameLeaveExactlyOneFile) {
    SafeFolder folder(folder_.path());
    // Twenty rounds, each with a fresh name, give the race several chances to interleave.
    for (int round = 0; round < 20; ++round) {
        const std::string path = "race" + std::to_string(round) + ".txt";
        // Different contents for the two writers, so the surviving file shows who won.
        const std::string mine = pattern(100'000, 1), theirs = pattern(100'000, 2);
        std::string other;
        std::thread competitor([&] {
            other = errorOf([&] { folder.writeNew(theirs, path, sha256(theirs), 100'000); });
        });
        const std::string result =
            errorOf([&] { folder.writeNew(mine, path, sha256(mine), 100'000); });
        // Joining before the checks makes the competitor's write to other visible here.
        competitor.join();
        // Adding the two bools counts the successes, which must be exactly one.
        ASSERT_EQ((result == "none") + (other == "none"), 1) << result << " / " << other;
        EXPECT_EQ(result == "none" ? other : result, "destinationExists");
        // The file holds the winner's whole content, not a mix of both.
        EXPECT_EQ(readFile(folder_ / path), result == "none" ? mine : theirs);
    }
    // No hidden entry is left behind by either writer in any round.
    for (const auto& e : entries()) EXPECT_FALSE(e.starts_with(".")) << e;
}

// The fallback for file systems that refuse the no-replace rename, driven directly.
TEST_F(WriteNewTest, LinkFallbackCreatesOnlyWhereNothingExists) {
    // Three occupied names: a file, a directory and a dangling link.
    writeFile(folder_ / "taken.txt", "original");
    fs::create_directory(folder_ / "dir");
    fs::create_symlink("nowhere", folder_ / "dangling");
    // The folder's descriptor is opened directly and owned by folder::Descriptor, as the create
    // functions take a directory descriptor and names relative to it.
    folder::Descriptor dir(::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* taken : {"taken.txt", "dir", "dangling"}) {
        // The source is rewritten each iteration because a refusal leaves it in place.
        writeFile(folder_ / ".tmp", "new");
        EXPECT_EQ(errorOf([&] { folder::createByLink(dir.get(), ".tmp", taken); }),
                  "destinationExists")
            << taken;
        EXPECT_EQ(readFile(folder_ / ".tmp"), "new");  // left for the caller to remove
    }
    EXPECT_EQ(readFile(folder_ / "taken.txt"), "original");
    EXPECT_EQ(fs::read_symlink(folder_ / "dangling"), "nowhere");

    // With a free target, the content moves to free.txt and the source name disappears.
    EXPECT_EQ(errorOf([&] { folder::createByLink(dir.get(), ".tmp", "free.txt"); }), "none");
    EXPECT_EQ(readFile(folder_ / "free.txt"), "new");
    EXPECT_FALSE(fs::exists(folder_ / ".tmp"));
    // A link count of 1 shows the source name was removed rather than left as a second link to the
    // file.
    EXPECT_EQ(fs::hard_link_count(folder_ / "free.txt"), 1u);
    // The rename itself, for comparison: the same outcomes.
    writeFile(folder_ / ".tmp2", "two");
    // The no-replace rename also refuses an existing target, and free.txt keeps its content.
    EXPECT_EQ(errorOf([&] { folder::createOnlyRename(dir.get(), ".tmp2", "free.txt"); }),
              "destinationExists");
    EXPECT_EQ(readFile(folder_ / "free.txt"), "new");
    EXPECT_EQ(errorOf([&] { folder::createOnlyRename(dir.get(), ".tmp2", "free2.txt"); }), "none");
    EXPECT_EQ(readFile(folder_ / "free2.txt"), "two");
}

}  // namespace
}  // namespace pelloran
