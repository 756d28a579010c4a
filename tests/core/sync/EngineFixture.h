#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "core/folder/SafeFolder.h"
#include "core/records/DriverError.h"
#include "core/records/Manifest.h"
#include "core/sync/Cancelled.h"
#include "core/sync/SyncEngine.h"
#include "tests/core/sync/FakeRemoteStore.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {

namespace fs = std::filesystem;

// The DriverError an operation ended with; fails the test on success or another exception type.
template <typename T>
std::optional<DriverError> errorOf(QCoro::Task<T>&& task) {
    try {
        run(std::move(task));
    } catch (const DriverError& e) {
        return e;
    }
    return std::nullopt;
}

template <typename T>
bool cancelled(QCoro::Task<T>&& task) {
    try {
        run(std::move(task));
    } catch (const Cancelled&) {
        return true;
    }
    return false;
}

// A real temporary folder, an in-memory cloud, and a manifest file written by a persist
// callback that can be told to fail at a given write, as a crash at that checkpoint would.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = std::make_unique<TempFolder>("pelloran-engine");
        base_ = temp_->path();
        fs::create_directory(base_ / "folder");
        manifestPath_ = base_ / "manifest.json";
        cloud = std::make_shared<FakeCloud>();
        folder = std::make_shared<SafeFolder>(base_ / "folder");
    }
    void TearDown() override {
        engine.reset();
        folder.reset();
        temp_.reset();
    }

    // A new engine with the manifest read again from its file, as the application builds one
    // for every review.
    SyncEngine& makeEngine() {
        Manifest manifest = fs::exists(manifestPath_)
                                ? decodeManifest(readFile(manifestPath_))
                                : Manifest(cloud->account, folder->identity());
        engine = std::make_unique<SyncEngine>(
            std::move(manifest), folder, std::make_unique<FakeRemoteStore>(cloud),
            [this](const Manifest& m) { persist(m); }, [this] { return current; });
        return *engine;
    }

    void persist(const Manifest& m) {
        if (failWriteAt && writes == *failWriteAt) throw std::runtime_error("disk full");
        const fs::path temporary = manifestPath_.string() + ".tmp";
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << encodeManifest(m);
        fs::rename(temporary, manifestPath_);
        ++writes;
        written.push_back(m);
    }

    std::optional<Manifest> manifestOnDisk() const {
        if (!fs::exists(manifestPath_)) return std::nullopt;
        return decodeManifest(readFile(manifestPath_));
    }

    void writeLocal(const std::string& path, const std::string& content) {
        writeFile(base_ / "folder" / path, content);
    }
    std::optional<std::string> readLocal(const std::string& path) const {
        const fs::path p = base_ / "folder" / path;
        if (!fs::exists(p)) return std::nullopt;
        return readFile(p);
    }
    fs::path folderPath() const { return base_ / "folder"; }

    std::shared_ptr<FakeCloud> cloud;
    std::shared_ptr<SafeFolder> folder;
    std::unique_ptr<SyncEngine> engine;
    bool current = true;
    std::stop_source stop;
    int writes = 0;
    std::optional<int> failWriteAt;
    std::vector<Manifest> written;

private:
    std::unique_ptr<TempFolder> temp_;
    fs::path base_;
    fs::path manifestPath_;
};

}  // namespace pelloran::testing
