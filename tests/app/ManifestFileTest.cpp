#include "app/model/ManifestFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"
#include "core/records/Sha256.h"
#include "core/records/Uuid.h"

namespace pelloran {
namespace {

namespace fs = std::filesystem;

class ManifestFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/manifest-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeRaw(const std::string& text) { std::ofstream(file.path()) << text; }

    fs::path dir;
    ManifestFile file{"/nonexistent", "acct", "1:2"};
};

TEST_F(ManifestFileTest, NamesTheFileByTheDigestOfTheScope) {
    EXPECT_EQ(manifestFileName("acct", "1:2"), sha256("acct:1:2") + ".json");
    EXPECT_EQ(manifestFileName("acct", "1:2").size(), 69u);
    EXPECT_NE(manifestFileName("other", "1:2"), manifestFileName("acct", "1:2"));
}

TEST_F(ManifestFileTest, StartsFreshWithoutAFileAndRoundTripsOwnerOnly) {
    file = ManifestFile(dir, "acct", "1:2");
    EXPECT_EQ(file.load(), Manifest("acct", "1:2"));
    EXPECT_FALSE(fs::exists(file.path()));

    Manifest manifest("acct", "1:2");
    manifest.handledRemote.emplace("id", std::string(64, 'a'));
    ::umask(0);
    file.persist(manifest);
    ::umask(022);
    EXPECT_EQ(file.load(), manifest);
    struct stat info {};
    ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the manifest itself is left in the directory: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ManifestFileTest, RefusedManifestNamesItsFileTheReasonAndWhatToDo) {
    file = ManifestFile(dir, "acct", "1:2");
    const auto foreign = [&](const char* account, const char* folder, std::int64_t version) {
        return [=, this] {
            Manifest other(account, folder);
            other.version = version;
            ManifestFile(dir, "acct", "1:2").persist(other);
        };
    };
    Manifest good("acct", "1:2");
    good.handledRemote.emplace("id", std::string(64, 'a'));
    const std::string complete = encodeManifest(good);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        DriverError::Kind kind;
        std::vector<std::string> detail;  // every piece must appear in the detail
    };
    const std::string unusable = "this sync record cannot be used: ";
    const std::string moveAway = "Move it away to start the pairing afresh";
    const std::string pairAgain =
        "Choose the folder again to pair it afresh, or move this file away";
    const Case cases[] = {
        {"symbolic link",
         [&] {
             std::ofstream(dir / "target") << "{}";
             fs::create_symlink(dir / "target", file.path());
         },
         DriverError::Kind::invalidResponse,
         {unusable + "it is a symbolic link", moveAway}},
        {"over 1 MiB",
         [&] { writeRaw(std::string(Manifest::maxEncodedBytes + 1, ' ')); },
         DriverError::Kind::invalidResponse,
         {"it is larger than 1 MiB (1048577 bytes)"}},
        {"truncated",
         [&] { writeRaw(complete.substr(0, complete.size() / 2)); },
         DriverError::Kind::invalidResponse,
         {unusable + "it ends early, after " + std::to_string(complete.size() / 2) +
              " bytes (cut short)",
          moveAway}},
        {"not JSON",
         [&] { writeRaw("{not json}"); },
         DriverError::Kind::invalidResponse,
         {"it is not valid JSON (at byte 3)"}},
        {"field missing",
         [&] { writeRaw(R"({"version":1})"); },
         DriverError::Kind::invalidResponse,
         {"a field is missing or has the wrong type"}},
        {"another account",
         foreign("other", "1:2", 1),
         DriverError::Kind::accountChanged,
         {"this sync record belongs to another account", pairAgain}},
        {"another folder",
         foreign("acct", "1:3", 1),
         DriverError::Kind::accountChanged,
         {"belongs to another folder", pairAgain}},
        {"another version",
         foreign("acct", "1:2", 2),
         DriverError::Kind::accountChanged,
         {"belongs to another version of the application (version 2)", pairAgain}},
    };
    for (const Case& c : cases) {
        fs::remove(file.path());
        c.prepare();
        try {
            file.load();
            ADD_FAILURE() << c.name << ": load succeeded";
        } catch (const DriverError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.what(), DriverError(c.kind).errorDescription()) << c.name;
            EXPECT_EQ(error.path(), file.path().native()) << c.name;
            for (const std::string& piece : c.detail)
                EXPECT_NE(error.detail().find(piece), std::string::npos)
                    << c.name << ": \"" << error.detail() << "\" lacks \"" << piece << "\"";
        }
    }
}

TEST_F(ManifestFileTest, OversizedManifestIsNotWrittenAndOldFileStays) {
    file = ManifestFile(dir, "acct", "1:2");
    Manifest small("acct", "1:2");
    file.persist(small);
    Manifest big("acct", "1:2");
    big.handledRemote.emplace("x", std::string(Manifest::maxEncodedBytes, 'a'));
    try {
        file.persist(big);
        FAIL() << "oversized manifest written";
    } catch (const DriverError& error) {
        EXPECT_EQ(error.kind(), DriverError::Kind::quota);
    }
    EXPECT_EQ(file.load(), small);
}

TEST_F(ManifestFileTest, UnwritableDirectoryFailsWithTheSystemErrorAndKeepsTheOldFile) {
    file = ManifestFile(dir, "acct", "1:2");
    Manifest old("acct", "1:2");
    file.persist(old);
    // As root the permission check never fails, so the write runs as nobody.
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        try {
            Manifest changed("acct", "1:2");
            changed.handledRemote.emplace("id", std::string(64, 'b'));
            file.persist(changed);
        } catch (const std::system_error& error) {
            ::_exit(error.code() == std::errc::permission_denied ? 0 : 2);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(file.load(), old);
}

TEST_F(ManifestFileTest, CreatesTheDirectoryOwnerOnly) {
    const fs::path nested = dir / "a" / "b";
    ensureManifestDirectory(nested);
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NO_THROW(ensureManifestDirectory(nested));
    std::ofstream(dir / "file") << "x";
    EXPECT_THROW(ensureManifestDirectory(dir / "file"), std::system_error);
}

// A writer killed between creating its temporary file and the rename leaves that file behind;
// only exactly such names of this manifest, and only regular files, are removed.
TEST_F(ManifestFileTest, RemovesOnlyItsOwnLeftovers) {
    file = ManifestFile(dir, "acct", "1:2");
    const std::string name = file.path().filename().string();
    const std::string ours = "." + name + "." + randomUuidLower() + ".tmp";
    const struct {
        std::string name;
        bool directory;
        bool removed;
    } cases[] = {
        {ours, false, true},
        {"." + name + "." + randomUuidLower() + ".tmp", false, true},
        {"." + name + "." + randomUuidUpper() + ".tmp", false, false},
        {"." + manifestFileName("other", "1:2") + "." + randomUuidLower() + ".tmp", false, false},
        {"." + name + ".not-a-uuid.tmp", false, false},
        {ours + "x", false, false},
        {"." + name + "." + randomUuidLower() + ".tmp", true, false},
        {name, false, false},
    };
    for (const auto& c : cases) {
        if (c.directory)
            fs::create_directory(dir / c.name);
        else
            std::ofstream(dir / c.name) << "{";
    }
    file.removeLeftovers();
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
}

}  // namespace
}  // namespace pelloran
