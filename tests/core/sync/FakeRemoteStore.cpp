#include "tests/core/sync/FakeRemoteStore.h"

#include <QCoro/QCoroTimer>
#include <chrono>

#include "core/records/DriverError.h"
#include "core/records/Sha256.h"
#include "core/records/Unicode.h"
#include "core/records/Uuid.h"

namespace pelloran::testing {

using namespace std::chrono_literals;

void FakeCloud::fail(const std::string& op, std::exception_ptr error, When when, int times) {
    faults_[op] = Fault{std::move(error), when, times};
}

const FakeCloud::File& FakeCloud::seed(const std::string& path, const std::string& content,
                                       const std::string& state) {
    files.push_back(File{RemoteFile(randomUuidLower(), path, sha256(content), state,
                                    static_cast<std::int64_t>(content.size())),
                         content});
    return files.back();
}

const FakeCloud::File* FakeCloud::find(const std::string& path) const {
    for (const File& f : files)
        if (canonicallyEqual(f.record.path, path)) return &f;
    return nullptr;
}

int FakeCloud::uploadCount() const {
    int n = 0;
    for (const auto& call : calls) n += call.starts_with("upload ") ? 1 : 0;
    return n;
}

QCoro::Task<void> FakeCloud::enter(const std::string& op, const std::string& detail) {
    calls.push_back(detail.empty() ? op : op + " " + detail);
    if (onCall) onCall(op);
    co_await QCoro::sleepFor(0ms);
    while (held_[op]) co_await QCoro::sleepFor(1ms);
    maybeFail(op, When::before);
}

void FakeCloud::maybeFail(const std::string& op, When when) {
    auto it = faults_.find(op);
    if (it == faults_.end() || it->second.when != when) return;
    std::exception_ptr error = it->second.error;
    if (--it->second.times <= 0) faults_.erase(it);
    std::rethrow_exception(error);
}

RemoteFile FakeCloud::answer(const std::string& op, RemoteFile record) {
    maybeFail(op, When::after);
    auto it = rewrite.find(op);
    return it == rewrite.end() ? record : it->second(record);
}

QCoro::Task<std::string> FakeCloud::currentAccount() {
    co_await enter("account", "");
    maybeFail("account", When::after);
    co_return std::string(account);  // a copy: co_return of an lvalue would move from it
}

QCoro::Task<std::vector<RemoteFile>> FakeCloud::list() {
    co_await enter("list", "");
    maybeFail("list", When::after);
    std::vector<RemoteFile> out;
    for (const File& f : files) out.push_back(f.record);
    co_return out;
}

QCoro::Task<RemoteFile> FakeCloud::upload(std::string data, std::string path,
                                          std::string requestId) {
    co_await enter("upload", path + " " + requestId);
    const std::string digest = sha256(data);
    if (auto used = keys_.find(requestId); used != keys_.end()) {
        // A repeated request answers the file it created; a reused key for something else is
        // refused.
        if (!canonicallyEqual(used->second.path, path) || used->second.digest != digest)
            throw DriverError::requestFailed(422);
        for (const File& f : files)
            if (f.record.id == used->second.id) co_return answer("upload", f.record);
        throw DriverError::requestFailed(404);
    }
    if (find(path) != nullptr) throw DriverError::requestFailed(409);
    files.push_back(
        File{RemoteFile(randomUuidLower(), path, digest, uploadsPending ? "pending" : "active",
                        static_cast<std::int64_t>(data.size())),
             data});
    keys_[requestId] = KeyUse{path, digest, files.back().record.id};
    co_return answer("upload", files.back().record);
}

QCoro::Task<RemoteFile> FakeCloud::reconcile(std::string id) {
    co_await enter("reconcile", id);
    for (File& f : files) {
        if (f.record.id != id) continue;
        if (reconcileActivates && f.record.state == "pending") f.record.state = "active";
        co_return answer("reconcile", f.record);
    }
    throw DriverError::requestFailed(404);
}

QCoro::Task<std::string> FakeCloud::download(RemoteFile file) {
    co_await enter("download", file.id);
    maybeFail("download", When::after);
    for (const File& f : files)
        if (f.record.id == file.id) co_return std::string(f.content);
    throw DriverError::requestFailed(404);
}

}  // namespace pelloran::testing
