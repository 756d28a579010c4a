// Every way the folder layer refuses a file, against real folders: the error's case and text
// stay as they are, and the detail names the file and the cause.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/folder/SafeFolder.h"
#include "core/records/Sha256.h"
#include "tests/core/folder/FolderTestSupport.h"

namespace pelloran {
namespace {

using namespace pelloran::testing;

// The outcome of one operation: the case's name and the detail.
struct Outcome {
    std::string kind = "none";
    std::string text;
    std::string detail;
};

Outcome outcomeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DriverError& e) {
        return {kindName(e.kind()), e.what(), e.detail()};
    }
    return {};
}

// Files at most this large may be written while it is in force (RLIMIT_FSIZE: the disk is full
// for this process); writes past it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_;
};

class FailureDetailTest : public FolderTest {
protected:
    void sized(const std::string& path, std::int64_t bytes) {
        writeFile(folder_ / path, "");
        fs::resize_file(folder_ / path, static_cast<std::uintmax_t>(bytes));
    }
    void write(const std::string& content, const std::string& path) {
        SafeFolder(folder_.path())
            .writeNew(content, path, sha256(content), static_cast<std::int64_t>(content.size()));
    }
    Outcome scan() {
        return outcomeOf([&] { SafeFolder(folder_.path()).scan(); });
    }
};

TEST_F(FailureDetailTest, EachRefusalNamesTheFileAndTheCause) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> act;
        const char* kind;
        const char* text;
        std::vector<std::string> detail;  // every piece must appear in the detail
    };
    const char* const unsafe = "An unsafe path or symbolic link was blocked.";
    const char* const changed = "A file changed after review. Review sync again.";
    const char* const taken = "A destination already exists. Your existing file was preserved.";
    const std::string content = pattern(100'000);
    const std::function<void()> scanning = [&] { SafeFolder(folder_.path()).scan(); };
    const Case cases[] = {
        {"file over 8 MiB",
         [&] { sized("notes/big.iso", 9'000'000); },
         scanning,
         "unsafePath",
         unsafe,
         {"notes/big.iso: larger than 8 MiB (9.0 MB)"}},
        {"colon in a name",
         [&] { writeFile(folder_ / "Meeting 10:30.txt", "x"); },
         scanning,
         "unsafePath",
         unsafe,
         {"Meeting 10:30.txt: name contains ':'"}},
        {"space at the end of a folder name",
         [&] { writeFile(folder_ / "old /a.txt", "x"); },
         scanning,
         "unsafePath",
         unsafe,
         {"old : name begins or ends with white space"}},
        {"name of 129 bytes",
         [&] { writeFile(folder_ / std::string(129, 'n'), "x"); },
         scanning,
         "unsafePath",
         unsafe,
         {"name longer than 128 bytes (129)"}},
        {"hard link",
         [&] {
             writeFile(folder_ / "a.txt", "x");
             fs::create_hard_link(folder_ / "a.txt", folder_ / "b.txt");
         },
         scanning,
         "unsafePath",
         unsafe,
         {"2 files are hard-linked: ", "a.txt", "b.txt"}},
        {"several files over 8 MiB",
         [&] {
             for (const char* name : {"a.iso", "b.iso", "c.iso", "d.iso", "e.iso"})
                 sized(name, 8'388'609);
         },
         scanning,
         "unsafePath",
         unsafe,
         {"5 files are over 8 MiB: ", " and 2 more"}},
        {"refused for different reasons",
         [&] {
             sized("big.iso", 9'000'000);
             writeFile(folder_ / "x:y.txt", "x");
         },
         scanning,
         "unsafePath",
         unsafe,
         {"2 files are refused: ", "big.iso (larger than 8 MiB (9.0 MB))",
          "x:y.txt (name contains ':')"}},
        {"name that is not UTF-8",
         [&] { writeFile(folder_ / "bad\xff.txt", "x"); },
         scanning,
         "changedFile",
         changed,
         {"bad\\xFF.txt: name is not valid UTF-8"}},
        {"more than 200 files",
         [&] {
             for (int i = 0; i < 201; ++i) writeFile(folder_ / ("f" + std::to_string(i)), "x");
         },
         scanning,
         "quota",
         "Sync is limited to 200 files, 8 MiB per file and 64 MiB total.",
         {"the folder holds more than 200 files"}},
        {"read of a file that changed since review",
         [&] { writeFile(folder_ / "r.txt", "new"); },
         [&] { SafeFolder(folder_.path()).read("r.txt", sha256("old")); },
         "changedFile",
         changed,
         {"r.txt: its content is no longer the reviewed one"}},
        {"FIFO at a download's destination",
         [&] { ASSERT_EQ(::mkfifo((folder_ / "report.txt").c_str(), 0600), 0); },
         [&] { write(content, "report.txt"); },
         "destinationExists",
         taken,
         {"report.txt: a FIFO already exists there"}},
        {"file at a download's destination",
         [&] { writeFile(folder_ / "report.txt", "mine"); },
         [&] { write(content, "report.txt"); },
         "destinationExists",
         taken,
         {"report.txt: a regular file already exists there"}},
        {"file where a folder should be",
         [&] { writeFile(folder_ / "docs", "x"); },
         [&] { write(content, "docs/report.txt"); },
         "unsafePath",
         unsafe,
         {"docs: not a folder"}},
        {"full disk during a download",
         [] {},
         [&] {
             FileSizeLimit full(4096);
             write(content, "report.txt");
         },
         "changedFile",
         changed,
         {"report.txt: writing failed: File too large"}},
        {"download of the wrong size",
         [] {},
         [&] { SafeFolder(folder_.path()).writeNew(content, "report.txt", sha256(content), 99); },
         "digestMismatch",
         "Downloaded content did not match its verified size and SHA-256.",
         {"report.txt: received 100000 bytes, announced 99"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder_.path());
        fs::create_directory(folder_.path());
        c.prepare();
        Outcome outcome;
        outcome = outcomeOf(c.act);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
        for (const std::string& piece : c.detail)
            EXPECT_NE(outcome.detail.find(piece), std::string::npos)
                << c.name << ": \"" << outcome.detail << "\" lacks \"" << piece << "\"";
    }
}

// A program that keeps appending to a file (a log) makes every scan fail; the failure names it.
TEST_F(FailureDetailTest, FileAppendedToWhileScannedIsNamed) {
    writeFile(folder_ / "calm.txt", "x");
    writeFile(folder_ / "app.log", pattern(1'000'000));
    std::atomic<bool> running{true};
    std::thread writer([&] {
        std::ofstream log(folder_ / "app.log", std::ios::binary | std::ios::app);
        while (running) log.put('.').flush();
    });
    // The writer may be descheduled for the whole of one scan; one of many scans meets it.
    Outcome outcome;
    for (int attempt = 0; attempt < 200 && outcome.kind == "none"; ++attempt) outcome = scan();
    running = false;
    writer.join();
    EXPECT_EQ(outcome.kind, "changedFile");
    EXPECT_EQ(outcome.detail, "app.log: changed while it was read");
}

}  // namespace
}  // namespace pelloran
