/*
 * Tests SafeFolder as a handle on one directory. It may only be opened on a real directory whose
 * final path component is not a link. Its identity is "st_dev:st_ino" and stays the same when the
 * folder is renamed. Reads and writeNew never leave the folder and never follow a link. The folder
 * holds exactly one descriptor while it exists and releases it when destroyed.
 */
#include "core/folder/SafeFolder.h"

#include <sys/stat.h>

#include <regex>

#include "core/records/Sha256.h"
#include "tests/core/folder/FolderTestSupport.h"

namespace pelloran {
namespace {

using namespace pelloran::testing;

class SafeFolderTest : public FolderTest {};

TEST_F(SafeFolderTest, RefusesAnythingButADirectoryReachedWithoutAFinalLink) {
    fs::create_directory(folder_ / "real");
    fs::create_directory_symlink(folder_ / "real", folder_ / "link");
    writeFile(folder_ / "file.txt", "x");
    // A link to a directory is refused even though its target is a valid folder; the empty path is
    // refused too.
    const fs::path cases[] = {folder_ / "link", folder_ / "file.txt", folder_ / "missing", ""};
    for (const auto& path : cases)
        EXPECT_EQ(errorOf([&] { SafeFolder folder(path); }), "unsafePath") << path;
}

TEST_F(SafeFolderTest, IdentityIsDeviceAndInodeAndFollowsTheFolderWhenMoved) {
    fs::create_directory(folder_ / "paired");
    struct stat status {};
    ASSERT_EQ(::stat((folder_ / "paired").c_str(), &status), 0);
    const std::string expected =
        std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);

    SafeFolder first(folder_ / "paired");
    SafeFolder second(folder_ / "paired");
    EXPECT_EQ(first.identity(), expected);
    EXPECT_EQ(second.identity(), expected);
    EXPECT_EQ(first.url(), folder_ / "paired");
    // Both numbers must be non-zero decimals without leading zeros.
    EXPECT_TRUE(std::regex_match(first.identity(), std::regex("[1-9][0-9]*:[1-9][0-9]*")));

    fs::rename(folder_ / "paired", folder_ / "moved");
    EXPECT_EQ(SafeFolder(folder_ / "moved").identity(), expected);
    // The open handle keeps reaching the folder it was made for, wherever it now is.
    writeFile(folder_ / "moved/n.txt", "n");
    EXPECT_EQ(first.read("n.txt", std::nullopt), "n");
}

TEST_F(SafeFolderTest, WalkNeverLeavesTheFolderOrFollowsALink) {
    // a: a link to a directory inside; out: a link to one outside; f: a regular file.
    fs::create_directory(folder_ / "root");
    fs::create_directory(folder_ / "root/inner");
    writeFile(folder_ / "root/inner/x.txt", "inside");
    writeFile(folder_ / "secret/x.txt", "outside");
    fs::create_directory_symlink("inner", folder_ / "root/a");
    fs::create_directory_symlink(folder_ / "secret", folder_ / "root/out");
    fs::create_directory_symlink("missing", folder_ / "root/dangling");
    writeFile(folder_ / "root/f", "file");
    SafeFolder folder(folder_ / "root");

    // The cases are links inside, outside and dangling, a regular file used as a directory, "..",
    // a ".." that would resolve back inside, an absolute path and an empty component. Every one is
    // refused.
    const char* paths[] = {"a/x.txt",      "out/x.txt",       "dangling/x.txt",
                           "f/x.txt",      "../secret/x.txt", "inner/../inner/x.txt",
                           "/inner/x.txt", "inner//x.txt"};
    for (const char* path : paths) {
        EXPECT_EQ(errorOf([&] { folder.read(path, std::nullopt); }), "unsafePath") << path;
        // The digest matches the content "y", so a refusal here can only come from the path.
        EXPECT_EQ(errorOf([&] { folder.writeNew("y", std::string(path), sha256("y"), 1); }),
                  "unsafePath")
            << path;
    }
    // Reading never creates the missing directory writing would.
    EXPECT_EQ(errorOf([&] { folder.read("nope/x.txt", std::nullopt); }), "unsafePath");
    EXPECT_FALSE(fs::exists(folder_ / "root/nope"));
    EXPECT_EQ(readFile(folder_ / "secret/x.txt"), "outside");
    // Even through the "out" link, writeNew placed nothing in the directory outside the folder.
    EXPECT_FALSE(fs::exists(folder_ / "secret/y"));
    EXPECT_EQ(folder.read("inner/x.txt", std::nullopt), "inside");
}

TEST_F(SafeFolderTest, DestructionClosesTheFolder) {
    const int before = openDescriptors();
    {
        SafeFolder folder(folder_.path());
        // Exactly one descriptor is held for the lifetime of the folder.
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace pelloran
