#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records/RemoteFile.h"
#include "core/sync/RemoteStore.h"

namespace pelloran::testing {

// An in-memory cloud that behaves like the service: a listing, create-only uploads with
// idempotency keys, pending and active states, reconcile and download. Tests can make any call
// fail before or after it took effect, rewrite an answer, hold a call until released, hook
// into every call, and read back what was asked. Every operation suspends at least once, as a
// real network call does.
class FakeCloud {
public:
    struct File {
        RemoteFile record;
        std::string content;
    };
    enum class When { before, after };  // fail before the call takes effect, or after (answer lost)

    std::string account = "user-1";
    std::vector<File> files;
    bool uploadsPending = false;     // new uploads start "pending"
    bool reconcileActivates = true;  // reconcile turns a pending file "active"
    std::vector<std::string>
        calls;  // "account", "list", "upload <path> <key>", "reconcile <id>", "download <id>"
    std::function<void(const std::string& op)> onCall;  // runs at the start of each call
    std::map<std::string, std::function<RemoteFile(RemoteFile)>> rewrite;  // op -> answer rewrite

    // The next `times` calls of `op` ("account", "list", "upload", "reconcile", "download") throw.
    void fail(const std::string& op, std::exception_ptr error, When when = When::before,
              int times = 1);
    void clearFaults() { faults_.clear(); }
    // Calls of `op` wait until release(op).
    void hold(const std::string& op) { held_[op] = true; }
    void release(const std::string& op) { held_[op] = false; }

    // Files seeded straight into the area (as another device would).
    const File& seed(const std::string& path, const std::string& content,
                     const std::string& state = "active");
    const File* find(const std::string& path) const;
    int uploadCount() const;

    // The operations, as the store adapter calls them.
    QCoro::Task<std::string> currentAccount();
    QCoro::Task<std::vector<RemoteFile>> list();
    QCoro::Task<RemoteFile> upload(std::string data, std::string path, std::string requestId);
    QCoro::Task<RemoteFile> reconcile(std::string id);
    QCoro::Task<std::string> download(RemoteFile file);

private:
    struct Fault {
        std::exception_ptr error;
        When when;
        int times;
    };
    struct KeyUse {
        std::string path, digest, id;
    };

    QCoro::Task<void> enter(const std::string& op, const std::string& detail);
    void maybeFail(const std::string& op, When when);
    RemoteFile answer(const std::string& op, RemoteFile record);

    std::map<std::string, Fault> faults_;
    std::map<std::string, bool> held_;
    std::map<std::string, KeyUse> keys_;
};

// The RemoteStore the engine owns; the cloud itself outlives it and is shared with the test.
class FakeRemoteStore : public RemoteStore {
public:
    explicit FakeRemoteStore(std::shared_ptr<FakeCloud> cloud) : cloud_(std::move(cloud)) {}

    QCoro::Task<std::string> currentAccount(std::stop_token) override {
        return cloud_->currentAccount();
    }
    QCoro::Task<std::vector<RemoteFile>> list(std::stop_token) override { return cloud_->list(); }
    QCoro::Task<RemoteFile> upload(std::string data, std::string path, std::string requestId,
                                   std::stop_token) override {
        return cloud_->upload(std::move(data), std::move(path), std::move(requestId));
    }
    QCoro::Task<RemoteFile> reconcile(std::string id, std::stop_token) override {
        return cloud_->reconcile(std::move(id));
    }
    QCoro::Task<std::string> download(RemoteFile file, std::stop_token) override {
        return cloud_->download(std::move(file));
    }

private:
    std::shared_ptr<FakeCloud> cloud_;
};

}  // namespace pelloran::testing
