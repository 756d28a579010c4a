/*
 * Runs every case against both walks of a folder: scan(), which lists path, size and SHA-256
 * digest, and sizes(), which lists path and size. walk() copies either result into Listed, so the
 * assertions are shared and the two walks must list the same files and refuse the same folders.
 * The cases cover byte-ordered listing, skipped hidden entries, links and special files, refused
 * names, the depth limit, names that are not UTF-8 or not in NFC, files the read would refuse, and
 * the limits on file count and total size. They also cover directories and files that cannot be
 * read when run as an unprivileged user.
 */
#include <sys/stat.h>

#include <optional>

#include "core/folder/SafeFolder.h"
#include "core/records/Limits.h"
#include "core/records/Sha256.h"
#include "tests/core/folder/FolderTestSupport.h"

namespace pelloran {
namespace {

using namespace pelloran::testing;

// Both walks of the folder: the scan with digests, and the names-and-sizes walk, which must
// list the same files and refuse the same folders.
enum class Walk { digests, sizes };

struct Listed {
    std::string path;
    std::int64_t bytes;
    std::optional<std::string> sha256;  // the scan's digest; none from the sizes walk
};

// Each call opens a fresh SafeFolder, so it sees the folder exactly as it is on disk at that
// moment.
std::vector<Listed> walk(Walk kind, const fs::path& root) {
    std::vector<Listed> out;
    if (kind == Walk::digests) {
        for (auto& f : SafeFolder(root).scan()) out.push_back({f.path, f.bytes, f.sha256});
    } else {
        for (auto& f : SafeFolder(root).sizes()) out.push_back({f.path, f.bytes, std::nullopt});
    }
    return out;
}

class ScanTest : public FolderTest, public ::testing::WithParamInterface<Walk> {
protected:
    std::vector<Listed> scan() { return walk(GetParam(), folder_.path()); }
    std::string scanError() {
        return errorOf([&] { scan(); });
    }
    static std::vector<std::string> paths(const std::vector<Listed>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.path);
        return out;
    }
};

// Depth counts the path components including the file: nested(1) is "f.txt" and nested(3) is
// "d/d/f.txt".
std::string nested(int depth) {
    std::string out;
    for (int i = 1; i < depth; ++i) out += "d/";
    return out + "f.txt";
}

TEST_P(ScanTest, EmptyFolderGivesAnEmptyList) {
    EXPECT_TRUE(scan().empty());
}

TEST_P(ScanTest, ListsVisibleRegularFilesSortedWithDigestAndSize) {
    const std::pair<std::string, std::string> files[] = {
        {"a0.txt", "zero"},
        {"a.txt", ""},
        {"a/b.txt", pattern(70'000)},
        {"B.txt", "upper"},
        {"\xC3\xA9t\xC3\xA9.txt", "e"},
        {"report .txt", "inner space is fine"},
    };
    for (const auto& [path, content] : files) writeFile(folder_ / path, content);
    const auto listed = scan();
    // The order is by raw bytes. "B" (0x42) sorts before every lower-case name. "a.txt" comes
    // before "a/b.txt" because '.' is 0x2E and '/' is 0x2F. "a/b.txt" comes before "a0.txt"
    // because '0' is 0x30. The name starting with byte 0xC3 comes last.
    EXPECT_EQ(paths(listed), (std::vector<std::string>{"B.txt", "a.txt", "a/b.txt", "a0.txt",
                                                       "report .txt", "\xC3\xA9t\xC3\xA9.txt"}));
    for (const auto& file : listed) {
        const std::string content = readFile(folder_ / file.path);
        if (GetParam() == Walk::digests) {
            EXPECT_EQ(file.sha256, sha256(content)) << file.path;
        }
        EXPECT_EQ(file.bytes, static_cast<std::int64_t>(content.size())) << file.path;
    }
}

TEST_P(ScanTest, SkipsHiddenEntriesLinksAndSpecialFiles) {
    writeFile(folder_ / "keep.txt", "k");
    writeFile(folder_ / "sub/keep.txt", "k");
    writeFile(folder_ / ".DS_Store", "x");
    writeFile(folder_ / ".git/config", "x");
    writeFile(folder_ / ".cache/deep/file", "x");
    writeFile(folder_ / ".hidden:with bad name ", "x");  // hidden: the name rules never apply
    TempFolder outside;
    writeFile(outside / "outside.txt", "o");
    fs::create_symlink("keep.txt", folder_ / "link-to-file");
    fs::create_directory_symlink("sub", folder_ / "link-to-dir");
    fs::create_symlink("nowhere", folder_ / "sub/dangling");
    fs::create_symlink(outside / "outside.txt", folder_ / "sub/out");
    fs::create_directory_symlink(outside.path(), folder_ / "sub/outdir");
    fs::create_directory_symlink("/", folder_ / "sub/root");
    ASSERT_EQ(::mkfifo((folder_ / "sub/fifo").c_str(), 0600), 0);
    fs::create_directory(folder_ / "empty");
    // Nothing under a hidden name is listed, not even the contents of a hidden directory. Links of
    // every kind, the fifo and the empty directory are skipped too, so only the two regular files
    // remain.
    EXPECT_EQ(paths(scan()), (std::vector<std::string>{"keep.txt", "sub/keep.txt"}));
}

TEST_P(ScanTest, RefusedNamesFailTheScanWhateverTheEntry) {
    const std::string long129(129, 'x');
    // The refused names contain a colon, a trailing or leading space, a backslash, a tab, U+202E,
    // the C1 control U+0085, DEL or U+00A0, and one is 129 bytes long.
    const std::string names[] = {
        "a:b.txt",     "report.txt ", " lead.txt",
        "back\\slash", "tab\tname",   "bidi\xE2\x80\xAEtxt",
        "c1\xC2\x85",  "del\x7F",     "nbsp\xC2\xA0",
        long129,
    };
    // Each bad name as a file, a link, a named pipe and an empty directory, at the top and
    // one level down.
    for (const auto& name : names) {
        for (const std::string prefix : {"", "sub/"}) {
            // A fresh scratch folder per case holds just the one bad entry. Because links, pipes
            // and empty directories are otherwise skipped, their refusal shows that the name is
            // checked before the entry type decides whether it is listed.
            for (int kind = 0; kind < 4; ++kind) {
                TempFolder scratch;
                fs::create_directories(scratch / "sub");
                const fs::path entry = scratch / (prefix + name);
                if (kind == 0) writeFile(entry, "x");
                if (kind == 1) fs::create_symlink("nowhere", entry);
                if (kind == 2) {
                    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
                }
                if (kind == 3) fs::create_directory(entry);
                EXPECT_EQ(errorOf([&] { walk(GetParam(), scratch.path()); }), "unsafePath")
                    << prefix << name << " kind " << kind;
            }
        }
    }
}

TEST_P(ScanTest, DepthSixteenIsListedSeventeenFails) {
    writeFile(folder_ / nested(16), "deep");
    EXPECT_EQ(paths(scan()), std::vector<std::string>{nested(16)});
    std::string emptyAt16;
    for (int i = 1; i < 16; ++i) emptyAt16 += "d/";
    // emptyAt16 has 15 "d/" parts plus "e", so the directory sits at depth 16. It adds nothing to
    // the list and causes no refusal, while a file at depth 17 fails the whole walk.
    fs::create_directories(folder_ / (emptyAt16 + "e"));  // an empty directory at depth 16
    EXPECT_EQ(scan().size(), 1u);
    writeFile(folder_ / nested(17), "too deep");
    EXPECT_EQ(scanError(), "unsafePath");
}

TEST_P(ScanTest, NameThatIsNotUtf8FailsAsChanged) {
    writeFile(folder_ / "ok.txt", "x");
    writeFile(folder_ / "bad\xFF.txt", "x");
    // A byte that can never occur in UTF-8 fails as changedFile rather than unsafePath.
    EXPECT_EQ(scanError(), "changedFile");
    // Even when a file holds exactly the name the bad bytes decode to.
    writeFile(folder_ / "bad\xEF\xBF\xBD.txt", "y");
    // The bad name is still on disk, so adding the valid lookalike does not make the scan pass.
    EXPECT_EQ(scanError(), "changedFile");
}

TEST_P(ScanTest, NameStoredInAnotherNormalisationFormCannotBeReachedAndFails) {
    // Every name is looked up in NFC form; "e" + U+0301 on disk is not that name here.
    writeFile(folder_ / "e\xCC\x81.txt", "x");
    // The decomposed spelling fails as unsafePath, unlike the changedFile kind given for bytes
    // that are not UTF-8.
    EXPECT_EQ(scanError(), "unsafePath");
}

TEST_P(ScanTest, FilesTheReadRefusesFailTheScan) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* error;
    };
    // A hard link is refused even when its second name is hidden and would never be listed,
    // because the link count of the visible name is still two.
    const Case cases[] = {
        {"hard link inside",
         [&] {
             writeFile(folder_ / "a.txt", "a");
             fs::create_hard_link(folder_ / "a.txt", folder_ / "sub/b.txt");
         },
         "unsafePath"},
        {"hard link hidden",
         [&] {
             writeFile(folder_ / "sub/a.txt", "a");
             fs::create_hard_link(folder_ / "sub/a.txt", folder_ / ".backup");
         },
         "unsafePath"},
        {"over the file limit",
         [&] { writeFile(folder_ / "sub/big", pattern(Limits::fileBytes + 1)); }, "unsafePath"},
    };
    for (const auto& c : cases) {
        // remove_all deletes the folder itself and create_directories recreates it with "sub", so
        // each case starts from a clean folder.
        fs::remove_all(folder_.path());
        fs::create_directories(folder_ / "sub");
        c.make();
        EXPECT_EQ(scanError(), c.error) << c.name;
    }
}

TEST_P(ScanTest, FileCountLimit) {
    // Two hundred visible regular files are accepted, and one more anywhere, here in a
    // subdirectory, gives quota. The hidden file, link, fifo and directory do not count towards
    // the limit.
    for (int i = 0; i < 200; ++i) writeFile(folder_ / ("f" + std::to_string(i)), "x");
    // None of these count.
    writeFile(folder_ / ".hidden", "x");
    fs::create_symlink("f1", folder_ / "link");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder_ / "dir");
    EXPECT_EQ(scan().size(), 200u);
    writeFile(folder_ / "dir/f200", "x");
    EXPECT_EQ(scanError(), "quota");
}

TEST_P(ScanTest, TotalSizeLimit) {
    writeFile(folder_ / "one.bin", pattern(Limits::fileBytes));
    const auto listed = scan();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bytes, Limits::fileBytes);
    // With seven copies there are eight files of Limits::fileBytes each, which the check below
    // requires to add up to exactly Limits::totalBytes; one more byte then gives quota.
    for (int i = 1; i < 8; ++i)
        fs::copy_file(folder_ / "one.bin", folder_ / ("part" + std::to_string(i) + ".bin"));
    std::int64_t total = 0;
    for (const auto& f : scan()) total += f.bytes;
    EXPECT_EQ(total, Limits::totalBytes);
    writeFile(folder_ / "sub/extra", "1");
    EXPECT_EQ(scanError(), "quota");
}

TEST_P(ScanTest, UnlistableDirectoryFailsTheScan) {
    writeFile(folder_ / "a.txt", "a");
    writeFile(folder_ / "locked/b.txt", "b");
    writeFile(folder_ / "unreadable.txt", "u");
    // Run as uid 65534 so that mode 0 is enforced. First the directory cannot be listed, then the
    // directory is restored and a single file cannot be opened; both fail with unsafePath, for the
    // sizes walk as well as the digest scan.
    const std::string locked = errorAsNobody(folder_.path(), [&] {
        ::chmod((folder_ / "locked").c_str(), 0);
        scan();
    });
    if (locked == "skip") GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(locked, "unsafePath");
    EXPECT_EQ(errorAsNobody(folder_.path(),
                            [&] {
                                ::chmod((folder_ / "locked").c_str(), 0700);
                                ::chmod((folder_ / "unreadable.txt").c_str(), 0);
                                scan();
                            }),
              "unsafePath");
}

// The generator names the two instances Digests and Sizes in the test names.
INSTANTIATE_TEST_SUITE_P(BothWalks, ScanTest, ::testing::Values(Walk::digests, Walk::sizes),
                         [](const auto& info) {
                             return info.param == Walk::digests ? "Digests" : "Sizes";
                         });

}  // namespace
}  // namespace pelloran
