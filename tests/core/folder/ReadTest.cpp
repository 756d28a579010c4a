/*
 * Tests reading one file from a folder: SafeFolder::read by relative path, and
 * folder::readVerified, which hands the content to a ReadSink from inside its read loop. Each test
 * starts in FolderTest's empty temporary folder, which fails the test if a descriptor is left
 * open. Every outcome is compared as the DriverError kind name that errorOf returns. The cases
 * cover whole content up to Limits::fileBytes, exact digest matching, refusal of anything that is
 * not a single-link regular file, entries swapped after a scan, changes made while a read is under
 * way, and files the caller may not open.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "core/folder/Descriptor.h"
#include "core/folder/SafeFolder.h"
#include "core/folder/VerifiedRead.h"
#include "core/records/Limits.h"
#include "core/records/Sha256.h"
#include "tests/core/folder/FolderTestSupport.h"

namespace pelloran {
namespace {

using namespace pelloran::testing;

class ReadTest : public FolderTest {};

TEST_F(ReadTest, ReturnsWholeContentUpToTheFileLimit) {
    // The sizes run from empty through 3 × 65,536 + 17 = 196,625 bytes in a nested directory up to
    // exactly Limits::fileBytes, so a file at the limit itself must still be accepted.
    const std::pair<std::string, std::string> cases[] = {
        {"empty.txt", ""},
        {"one.txt", "1"},
        {"deep/er/chunks.bin", pattern(3 * 65'536 + 17)},
        {"limit.bin", pattern(Limits::fileBytes)},
    };
    for (const auto& [path, content] : cases) writeFile(folder_ / path, content);
    SafeFolder folder(folder_.path());
    for (const auto& [path, content] : cases) {
        EXPECT_EQ(folder.read(path, std::nullopt), content) << path;
        // Each file is read twice, once without a digest and once with its own, and both reads
        // must return the same content.
        EXPECT_EQ(folder.read(path, sha256(content)), content) << path;
    }
}

TEST_F(ReadTest, ExpectedDigestMustMatchExactly) {
    writeFile(folder_ / "empty.txt", "");
    writeFile(folder_ / "a.txt", "abc");
    SafeFolder folder(folder_.path());
    std::string upper = sha256("abc");
    // The same digest in upper case must be refused, so the comparison is case-sensitive.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An empty expected digest counts as a mismatch and is not treated as "no check"; only
    // std::nullopt skips the comparison.
    const std::pair<std::string, std::string> wrong[] = {
        {"empty.txt", sha256("x")},
        {"a.txt", upper},
        {"a.txt", sha256("abd")},
        {"a.txt", ""},
    };
    for (const auto& [path, expected] : wrong)
        EXPECT_EQ(errorOf([&] { folder.read(path, expected); }), "changedFile") << expected;
}

TEST_F(ReadTest, RefusesEverythingButASingleLinkRegularFileWithoutWaiting) {
    writeFile(folder_ / "target.txt", "t");
    writeFile(folder_ / "big.bin", pattern(Limits::fileBytes + 1));
    writeFile(folder_ / "linked.txt", "l");
    // The hard link gives both names a link count of two, so both linked.txt and other-name.txt
    // must be refused.
    fs::create_hard_link(folder_ / "linked.txt", folder_ / "other-name.txt");
    fs::create_symlink("target.txt", folder_ / "link.txt");
    fs::create_directory(folder_ / "dir");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    // A socket bound in the folder.
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder_ / "sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    SafeFolder folder(folder_.path());
    // Each of these is refused with the same unsafePath kind, whether the entry is too big,
    // linked, special, missing, hidden or badly spelt. The fifo must be refused without opening it
    // for reading, because that open would wait for a writer until the watchdog ends the test.
    const char* paths[] = {"big.bin", "linked.txt",  "other-name.txt", "link.txt", "dir", "fifo",
                           "sock",    "missing.txt", ".hidden",        "dir/",     "a:b", ""};
    for (const char* path : paths)
        EXPECT_EQ(errorOf([&] { folder.read(path, std::nullopt); }), "unsafePath") << path;
}

TEST_F(ReadTest, EntrySwappedAfterTheScanIsRefused) {
    writeFile(folder_ / "a.txt", "first");
    writeFile(folder_ / "elsewhere.txt", "other");
    SafeFolder folder(folder_.path());
    // The scan comes first, so each refusal below is checked against entries that changed after a
    // scan had already accepted them.
    ASSERT_EQ(folder.scan().size(), 2u);

    fs::remove(folder_ / "a.txt");
    fs::create_symlink("elsewhere.txt", folder_ / "a.txt");
    EXPECT_EQ(errorOf([&] { folder.read("a.txt", std::nullopt); }), "unsafePath");

    fs::remove(folder_ / "a.txt");
    ASSERT_EQ(::mkfifo((folder_ / "a.txt").c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { folder.read("a.txt", std::nullopt); }), "unsafePath");

    fs::remove(folder_ / "a.txt");
    fs::create_directory(folder_ / "d");
    writeFile(folder_ / "d/b.txt", "b");
    // This read succeeds, then the directory is moved and replaced by a link to it; the same file
    // stays reachable through the link but must be refused, because no path component may be a
    // link.
    ASSERT_EQ(folder.read("d/b.txt", std::nullopt), "b");
    fs::rename(folder_ / "d", folder_ / "d-moved");
    fs::create_directory_symlink("d-moved", folder_ / "d");
    EXPECT_EQ(errorOf([&] { folder.read("d/b.txt", std::nullopt); }), "unsafePath");
}

// Another writer acting on the file between two chunks of the read: the sink runs inside the
// read loop, so what it does happens while the read is in progress.
class Interfering : public folder::ReadSink {
public:
    explicit Interfering(std::function<void()> act) : act_(std::move(act)) {}
    // Only the first chunk triggers the action, so the interference happens once, after part of
    // the file has been delivered and before the read finishes.
    void chunk(std::string_view) override {
        if (chunks_++ == 0) act_();
    }

private:
    std::function<void()> act_;
    int chunks_ = 0;
};

TEST_F(ReadTest, ChangeDuringTheReadIsDetected) {
    const fs::path file = folder_ / "f.bin";
    auto append = [&](std::size_t n) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << pattern(n, 9);
    };
    struct Case {
        const char* name;
        std::size_t size;
        std::function<void()> act;
        const char* error;
    };
    const Case cases[] = {
        {"appended", 200'000, [&] { append(10); }, "changedFile"},
        {"grown past the limit", Limits::fileBytes - 100, [&] { append(70'000); }, "quota"},
        {"truncated", 200'000, [&] { fs::resize_file(file, 100); }, "changedFile"},
        {"mtime changed", 200'000,
         [&] {
             // UTIME_OMIT leaves the access time alone; the modification time moves from
             // 1,500,000,000 s to 1,000,000,000 s plus 123 ns while size and content stay the
             // same, so only the timestamp shows the change.
             struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         "changedFile"},
        {"overwritten in place, same size", 200'000,
         [&] {
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(150'000);
             out << "changed";
         },
         "changedFile"},
    };
    for (const auto& c : cases) {
        writeFile(file, pattern(c.size));
        // An old, fixed modification time, so that a write during the read moves it.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        // The directory is opened before `before` is taken, so the descriptor check covers only
        // what readVerified opens and must close, including on the error path.
        folder::Descriptor dir(::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY));
        Interfering sink(c.act);
        const int before = openDescriptors();
        EXPECT_EQ(errorOf([&] { folder::readVerified(dir.get(), "f.bin", sink); }), c.error)
            << c.name;
        EXPECT_EQ(openDescriptors(), before) << c.name;
    }
}

TEST_F(ReadTest, UnreadableFileIsRefused) {
    writeFile(folder_ / "d/secret.txt", "s");
    writeFile(folder_ / "closed/x.txt", "x");
    // Under root, errorAsNobody first hands the tree to uid 65534 and runs the lambda in a child
    // that has dropped to that user, so the chmod applies to a file the child owns and root's
    // bypass of permission bits cannot hide the refusal.
    std::string read = errorAsNobody(folder_.path(), [&] {
        ::chmod((folder_ / "d/secret.txt").c_str(), 0);
        SafeFolder folder(folder_.path());
        folder.read("d/secret.txt", std::nullopt);
    });
    if (read == "skip") GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(read, "unsafePath");
    // Here the file is readable but its directory has mode 0, so the walk to the file is what gets
    // refused.
    EXPECT_EQ(errorAsNobody(folder_.path(),
                            [&] {
                                ::chmod((folder_ / "closed").c_str(), 0);
                                SafeFolder folder(folder_.path());
                                folder.read("closed/x.txt", std::nullopt);
                            }),
              "unsafePath");
}

}  // namespace
}  // namespace pelloran
