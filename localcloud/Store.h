#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct sqlite3;

namespace pelloran::localcloud {

// A refusal that becomes an HTTP answer: the status and a sentence for the "error" key.
struct ServiceError : std::runtime_error {
    int status;
    ServiceError(int status, const std::string& message)
        : std::runtime_error(message), status(status) {}
};

struct User {
    std::string id;  // a UUID: the account identifier that /api/account reports
    std::string email;
    bool verified = true;
};

// One file of a user's area. `sha256`, `bytes` and `state` are what the service announces;
// `content` is the digest of the stored bytes, which differ only for seeded test entries.
struct FileRecord {
    std::int64_t seq = 0;
    std::string id;
    std::string userId;
    std::string path;
    std::string sha256;
    std::int64_t bytes = 0;
    std::string state;
    std::string content;
    std::int64_t createdMs = 0;
    std::optional<std::int64_t> activeAtMs;  // pending: when it becomes active (absent: never)
    std::optional<std::int64_t> deleteAtMs;  // deleting: when it is removed

    // The client's record: "id", "path", "sha256", "state", "bytes".
    nlohmann::json toJson() const;
};

struct Page {
    std::vector<FileRecord> files;
    std::optional<std::string> next;
};

// What an upload asks for, after the HTTP layer has read it.
struct UploadRequest {
    std::string userId;
    std::string key;   // the idempotency key, a UUID text
    std::string path;  // exactly as sent
    std::string body;
    std::optional<std::int64_t> pendingMs;  // absent: stays pending until changed by hand
};

struct UploadResult {
    FileRecord file;
    bool replayed = false;  // the key was seen before with this same request
};

// A seeded entry: anything the control interface wants to place in a user's area.
struct SeedRequest {
    std::string userId;
    std::string path;
    std::string content;
    std::optional<std::string> id, sha256, state;
    std::optional<std::int64_t> bytes;
};

// The service's storage: users, sessions, files, idempotency keys and listing cursors in one
// SQLite database (DATA/pelloran.sqlite3), file contents as files named by their digest
// (DATA/contents/<sha256>). A content file is written and synced before any record names it,
// so a crash leaves at most an unreferenced content file, which the next start removes.
// Thread-safe: every operation holds one mutex.
class Store {
public:
    explicit Store(const std::filesystem::path& dataDir);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Creates the user or updates its password and verification; keeps its identifier.
    User putUser(const std::string& email, const std::string& password, bool verified);
    std::optional<User> userByEmail(const std::string& email);
    std::optional<User> checkPassword(const std::string& email, const std::string& password);

    // How long a session stays signed in (30 days); the session cookie lasts as long.
    static constexpr std::int64_t sessionLifetimeSeconds = 30LL * 24 * 3600;

    // Sessions are random tokens; only their digests are stored.
    std::string createSession(const std::string& userId);
    std::optional<User> sessionUser(const std::string& token);
    void endSession(const std::string& token);

    // Throws ServiceError 400 for a cursor that is not a UUID or not one this user was given.
    Page list(const std::string& userId, const std::optional<std::string>& after, int pageSize);
    // Throws ServiceError: 400 refused path, 409 taken path, 410 the key's file is gone,
    // 413 file too large, 422 key reused for another request, 507 file count or total limit.
    UploadResult upload(const UploadRequest& request);
    // The current record (a pending file whose time has come becomes active); 404 if unknown.
    FileRecord reconcile(const std::string& userId, const std::string& id);
    // The record and the stored bytes of an active file; 404 unknown, 409 not active.
    std::pair<FileRecord, std::string> download(const std::string& userId, const std::string& id);
    // Marks the file "deleting"; it is removed after `delayMs` by purge().
    FileRecord markDeleting(const std::string& userId, const std::string& id, std::int64_t delayMs);
    // Removes due "deleting" files, unreferenced contents, old cursors and sessions.
    void purge();

    // For the control interface.
    FileRecord seed(const SeedRequest& request);
    FileRecord setState(const std::string& id, const std::string& state);
    std::vector<FileRecord> allFiles(const std::string& userId);

    static std::int64_t nowMs();

private:
    void exec(const char* sql);
    void promoteDue(const std::string& userId);
    std::optional<FileRecord> fileById(const std::string& userId, const std::string& id);
    std::string writeContent(const std::string& bytes);
    void removeUnreferencedContents();

    std::filesystem::path contentsDir_;
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

}  // namespace pelloran::localcloud
