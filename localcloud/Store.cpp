/*
 * Implements Store on one SQLite connection and a directory of content files named by their
 * SHA-256 digest. The operations take mutex_ before touching the database, and the private helpers
 * promoteDue and fileById take no lock, so their callers must already hold it. An upload checks
 * its idempotency key, its path and the quotas, writes the content file, and then inserts the file
 * row and the idempotency row in one transaction. Timed states live in millisecond columns:
 * promoteDue turns a user's due pending files active whenever those files are read, and purge
 * drops due deleting files, old cursors and old sessions, then every content file that no row
 * names.
 */
#include "localcloud/Store.h"

#include <sqlite3.h>

#include <chrono>
#include <set>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"
#include "core/records/Limits.h"
#include "core/records/SafePath.h"
#include "core/records/Sha256.h"
#include "core/records/Uuid.h"
#include "localcloud/Certificates.h"

namespace pelloran::localcloud {

namespace {

// One hour: list() still accepts a cursor until purge() deletes it at this age.
constexpr std::int64_t cursorLifetimeMs = 3600'000;
// 30 days in milliseconds (2,592,000,000). Both sessionUser() and purge() use it as the cut-off,
// so a session expires a fixed time after it was created, however often it is used.
constexpr std::int64_t sessionLifetimeMs = Store::sessionLifetimeSeconds * 1000;

// Lowers ASCII letters only and leaves every other byte as it is. That is enough for UUID text,
// which is hex digits and dashes.
std::string toLower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Two lowercase digits per byte, high nibble first. For byte 171, 171>>4 is 10, giving 'a', and
// 171&15 is 11, giving 'b', so the result is "ab".
std::string hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Draws `bytes` random bytes from OpenSSL and returns twice that many hex characters, so 16 bytes
// gives 32 characters. If no randomness is available it throws instead of returning weaker text.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes available");
    return hex(buffer.data(), bytes);
}

// PBKDF2-HMAC-SHA256 with 20000 iterations gives a 32-byte key, returned as 64 hex characters. The
// salt is fed in as its hex text, which is how putUser stores it. Changing the iteration count or
// the output length would make every stored hash fail to match.
std::string passwordHash(const std::string& password, const std::string& salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), 20000, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("password hashing failed");
    return hex(out, sizeof out);
}

// The key under which two paths count as the same place: their NFC form, when the path rules
// accept them (seeded entries may hold paths the rules refuse; those keep their own text).
std::string pathKey(const std::string& path) {
    // The existing entry's path is never validated here, so seed() can store a path that safePath
    // rejects.
    try {
        return safePath(path);
    } catch (const DriverError&) {
        return path;
    }
}

// A prepared statement that finalizes itself; binds by position, starting at 1.
class Statement {
public:
    // If preparing fails, the constructor throws and no destructor runs.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so temporaries such as
        // sha256(token) can be bound and chained safely.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, std::int64_t value) {
        sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    // An absent value binds SQL NULL. This is how upload stores a pending file that has no
    // activation time.
    Statement& bind(int i, const std::optional<std::int64_t>& value) {
        if (value)
            sqlite3_bind_int64(stmt_, i, *value);
        else
            sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // True while there is a row.
    bool step() {
        // Any result other than a row or done throws. A failed constraint therefore reaches the
        // caller as std::runtime_error, which seed() turns into a 409.
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db_));
    }
    // A NULL column reads as an empty string. The byte count is used rather than a terminator, so
    // embedded NUL bytes are kept.
    std::string text(int col) const {
        auto p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    // Distinguishes NULL from 0, which integer() cannot. readFile relies on this for active_at_ms
    // and delete_at_ms.
    std::optional<std::int64_t> optInteger(int col) const {
        if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(stmt_, col);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at BEGIN. A conflict with another connection therefore
    // appears here, after the busy timeout, rather than halfway through the inserts.
    explicit Transaction(sqlite3* db) : db_(db) { run("BEGIN IMMEDIATE"); }
    ~Transaction() {
        // Runs when the scope is left without commit(), for example when an insert throws. The
        // error from ROLLBACK is ignored because a destructor must not throw.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        run("COMMIT");
        done_ = true;
    }

private:
    void run(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    bool done_ = false;
};

// Column order must match the indexes in readFile. path_key is left out because FileRecord does
// not hold it.
constexpr const char* fileColumns =
    "seq, id, user_id, path, sha256, bytes, state, content, created_ms, active_at_ms, "
    "delete_at_ms";

FileRecord readFile(const Statement& s) {
    FileRecord f;
    f.seq = s.integer(0);
    f.id = s.text(1);
    f.userId = s.text(2);
    f.path = s.text(3);
    f.sha256 = s.text(4);
    f.bytes = s.integer(5);
    f.state = s.text(6);
    f.content = s.text(7);
    f.createdMs = s.integer(8);
    f.activeAtMs = s.optInteger(9);
    f.deleteAtMs = s.optInteger(10);
    return f;
}

}  // namespace

// Leaves out seq, userId, content and the timestamps, so clients never see the stored digest when
// a seeded entry announces a different sha256.
nlohmann::json FileRecord::toJson() const {
    return {{"id", id}, {"path", path}, {"sha256", sha256}, {"state", state}, {"bytes", bytes}};
}

// Wall-clock milliseconds since the epoch, so changing the system clock shifts every expiry and
// activation computed from it.
std::int64_t Store::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Store::Store(const std::filesystem::path& dataDir) : contentsDir_(dataDir / "contents") {
    std::filesystem::create_directories(contentsDir_);
    auto dbPath = dataDir / "pelloran.sqlite3";
    // FULLMUTEX puts the connection in serialized mode, so SQLite guards the connection itself as
    // well as mutex_.
    if (sqlite3_open_v2(dbPath.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // With no handle, SQLite could not even allocate one. sqlite3_close accepts the null
        // handle.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + dbPath.string() + ": " + message);
    }
    // Waits up to 5 seconds for a lock held by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // Foreign keys are per connection in SQLite. Without this line, rows naming an unknown user
    // would be accepted.
    exec("PRAGMA foreign_keys=ON");
    exec(R"(CREATE TABLE IF NOT EXISTS users(
            id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, salt TEXT NOT NULL,
            password_hash TEXT NOT NULL, verified INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS sessions(
            token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
            created_ms INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS files(
            seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
            user_id TEXT NOT NULL REFERENCES users(id), path TEXT NOT NULL,
            path_key TEXT NOT NULL, sha256 TEXT NOT NULL, bytes INTEGER NOT NULL,
            state TEXT NOT NULL, content TEXT NOT NULL, created_ms INTEGER NOT NULL,
            active_at_ms INTEGER, delete_at_ms INTEGER);
        CREATE INDEX IF NOT EXISTS files_by_user ON files(user_id, seq);
        CREATE TABLE IF NOT EXISTS idempotency(
            user_id TEXT NOT NULL, key TEXT NOT NULL, path TEXT NOT NULL, digest TEXT NOT NULL,
            file_id TEXT NOT NULL, PRIMARY KEY(user_id, key));
        CREATE TABLE IF NOT EXISTS cursors(
            id TEXT PRIMARY KEY, user_id TEXT NOT NULL, after_seq INTEGER NOT NULL,
            created_ms INTEGER NOT NULL);)");
    // Sweeps content files that no row names, such as ones left by a crash between writing the
    // content and committing its record.
    std::lock_guard lock(mutex_);
    removeUnreferencedContents();
}

Store::~Store() {
    sqlite3_close(db_);
}

void Store::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("database: " + message);
    }
}

// The hashing happens under the lock, so concurrent putUser calls run one at a time.
User Store::putUser(const std::string& email, const std::string& password, bool verified) {
    std::lock_guard lock(mutex_);
    auto salt = randomHex(16);
    auto hash = passwordHash(password, salt);
    Statement s(db_,
                "INSERT INTO users(id, email, salt, password_hash, verified) VALUES(?,?,?,?,?) "
                "ON CONFLICT(email) DO UPDATE SET salt=excluded.salt, "
                "password_hash=excluded.password_hash, verified=excluded.verified");
    // On a conflict the new UUID is discarded, because the update leaves id alone. That is why the
    // id is read back below.
    s.bind(1, randomUuidLower()).bind(2, email).bind(3, salt).bind(4, hash);
    s.bind(5, std::int64_t{verified ? 1 : 0});
    s.step();
    Statement q(db_, "SELECT id FROM users WHERE email=?");
    q.bind(1, email);
    q.step();
    // Returns the verified flag as requested, which matches what was just stored.
    return User{q.text(0), email, verified};
}

std::optional<User> Store::userByEmail(const std::string& email) {
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT id, email, verified FROM users WHERE email=?");
    q.bind(1, email);
    if (!q.step()) return std::nullopt;
    return User{q.text(0), q.text(1), q.integer(2) != 0};
}

// An unknown email returns immediately, without paying for a hash.
std::optional<User> Store::checkPassword(const std::string& email, const std::string& password) {
    std::string salt, hash;
    User user;
    {
        std::lock_guard lock(mutex_);
        Statement q(db_,
                    "SELECT id, email, verified, salt, password_hash FROM users WHERE email=?");
        q.bind(1, email);
        if (!q.step()) return std::nullopt;
        user = User{q.text(0), q.text(1), q.integer(2) != 0};
        salt = q.text(3);
        hash = q.text(4);
    }
    // The slow hash runs after the lock is released, so sign-in attempts do not block other store
    // operations.
    auto given = passwordHash(password, salt);
    // CRYPTO_memcmp takes the same time wherever the strings differ.
    if (given.size() != hash.size() || CRYPTO_memcmp(given.data(), hash.data(), hash.size()) != 0)
        return std::nullopt;
    return user;
}

std::string Store::createSession(const std::string& userId) {
    // 32 random bytes become a 64-character token. Only its digest reaches the database, so
    // reading the sessions table cannot yield a usable cookie.
    auto token = randomHex(32);
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO sessions(token_hash, user_id, created_ms) VALUES(?,?,?)");
    s.bind(1, sha256(token)).bind(2, userId).bind(3, nowMs());
    s.step();
    return token;
}

std::optional<User> Store::sessionUser(const std::string& token) {
    std::lock_guard lock(mutex_);
    Statement q(db_,
                "SELECT u.id, u.email, u.verified FROM sessions s JOIN users u ON u.id=s.user_id "
                "WHERE s.token_hash=? AND s.created_ms>?");
    // The session counts only if it was created after now minus 30 days. Expired rows stay until
    // purge() deletes them.
    q.bind(1, sha256(token)).bind(2, nowMs() - sessionLifetimeMs);
    if (!q.step()) return std::nullopt;
    return User{q.text(0), q.text(1), q.integer(2) != 0};
}

void Store::endSession(const std::string& token) {
    std::lock_guard lock(mutex_);
    // An unknown or already ended token deletes nothing and raises no error.
    Statement s(db_, "DELETE FROM sessions WHERE token_hash=?");
    s.bind(1, sha256(token));
    s.step();
}

// Only pending files with a due time are promoted. One whose active_at_ms is NULL stays pending
// until setState changes it.
void Store::promoteDue(const std::string& userId) {
    Statement s(db_,
                "UPDATE files SET state='active', active_at_ms=NULL WHERE user_id=? AND "
                "state='pending' AND active_at_ms IS NOT NULL AND active_at_ms<=?");
    s.bind(1, userId).bind(2, nowMs());
    s.step();
}

// Scoped to the user, so another user's file id looks unknown.
std::optional<FileRecord> Store::fileById(const std::string& userId, const std::string& id) {
    std::string sql = std::string("SELECT ") + fileColumns + " FROM files WHERE user_id=? AND id=?";
    Statement q(db_, sql.c_str());
    q.bind(1, userId).bind(2, id);
    if (!q.step()) return std::nullopt;
    return readFile(q);
}

Page Store::list(const std::string& userId, const std::optional<std::string>& after, int pageSize) {
    std::lock_guard lock(mutex_);
    std::int64_t afterSeq = 0;
    // The cursor is checked before promoteDue runs, so a bad cursor changes nothing.
    if (after) {
        if (!isUuidText(*after)) throw ServiceError(400, "The cursor is not a UUID.");
        Statement q(db_, "SELECT after_seq FROM cursors WHERE id=? AND user_id=?");
        // Lowering the cursor lets a client send it in upper case. Filtering by user_id makes
        // another user's cursor look unknown.
        q.bind(1, toLower(*after)).bind(2, userId);
        if (!q.step()) throw ServiceError(400, "The cursor is unknown or has expired.");
        afterSeq = q.integer(0);
    }
    promoteDue(userId);
    std::string sql = std::string("SELECT ") + fileColumns +
                      " FROM files WHERE user_id=? AND seq>? ORDER BY seq LIMIT ?";
    Statement q(db_, sql.c_str());
    // One row more than the page is fetched to learn whether another page exists. With pageSize
    // 50, a result of 51 rows means a next page: the extra row is dropped and the cursor records
    // the 50th row's seq.
    q.bind(1, userId).bind(2, afterSeq).bind(3, std::int64_t{pageSize} + 1);
    Page page;
    while (q.step()) page.files.push_back(readFile(q));
    if (static_cast<int>(page.files.size()) > pageSize) {
        page.files.pop_back();
        // A cursor of its own (not a file's id) stays valid when that file is removed.
        auto cursor = randomUuidLower();
        Statement s(db_, "INSERT INTO cursors(id, user_id, after_seq, created_ms) VALUES(?,?,?,?)");
        // The cursor stores the last returned seq. seq is AUTOINCREMENT, so files added later
        // appear on later pages and files already shown are not listed again.
        s.bind(1, cursor).bind(2, userId).bind(3, page.files.back().seq).bind(4, nowMs());
        s.step();
        page.next = cursor;
    }
    return page;
}

// Content is stored under its digest, so identical bytes share one file.
std::string Store::writeContent(const std::string& bytes) {
    auto digest = sha256(bytes);
    auto path = contentsDir_ / digest;
    std::error_code ec;
    // An existing file of the right size is taken as already written. On error, file_size returns
    // -1 and ec is set, so the comparison fails and the file is rewritten.
    if (std::filesystem::file_size(path, ec) == bytes.size() && !ec) return digest;
    writeFileDurably(path, bytes, 0600);
    return digest;
}

UploadResult Store::upload(const UploadRequest& request) {
    std::string key;
    try {
        // The normalized path is the key for the duplicate check. The original text is kept as the
        // file's path.
        key = safePath(request.path);
    } catch (const DriverError&) {
        throw ServiceError(400, "The path is not acceptable.");
    }
    auto size = static_cast<std::int64_t>(request.body.size());
    // Size, digest and key are computed before the lock is taken, so hashing a large body does not
    // hold up other operations.
    if (size > Limits::fileBytes) throw ServiceError(413, "The file is larger than 8 MiB.");
    auto digest = sha256(request.body);
    auto idemKey = toLower(request.key);

    std::lock_guard lock(mutex_);
    {
        Statement q(db_, "SELECT path, digest, file_id FROM idempotency WHERE user_id=? AND key=?");
        q.bind(1, request.userId).bind(2, idemKey);
        if (q.step()) {
            // A replay must match the earlier request's exact path text and body digest. The same
            // key with other data is refused, not replayed.
            if (q.text(0) != request.path || q.text(1) != digest)
                throw ServiceError(422, "This idempotency key was used for another request.");
            promoteDue(request.userId);
            auto file = fileById(request.userId, q.text(2));
            // Reached when purge() has removed the file since its first upload, while its
            // idempotency row remains.
            if (!file) throw ServiceError(410, "The file of this request has been removed.");
            return UploadResult{*file, true};
        }
    }
    {
        // Every stored file blocks its path, whatever its state, including deleting. Two paths
        // with the same normalized form collide.
        Statement q(db_, "SELECT 1 FROM files WHERE user_id=? AND path_key=?");
        q.bind(1, request.userId).bind(2, key);
        if (q.step()) throw ServiceError(409, "A file already exists at this path.");
    }
    {
        Statement q(db_,
                    "SELECT COUNT(*), COALESCE(SUM(MAX(bytes,0)),0) FROM files WHERE user_id=?");
        q.bind(1, request.userId);
        q.step();
        if (q.integer(0) >= Limits::files)
            throw ServiceError(507, "The cloud area already holds 200 files.");
        if (q.integer(1) + size > Limits::totalBytes)
            throw ServiceError(507, "The cloud area would exceed 64 MiB.");
    }
    // The content is on disk, synced, before the record that names it is committed.
    writeContent(request.body);
    // writeContent runs under the same lock hold as the insert, so a concurrent purge cannot
    // delete the new content before its row exists. If the transaction fails, the content file is
    // removed by the next purge or start.
    FileRecord file;
    file.id = randomUuidLower();
    file.userId = request.userId;
    file.path = request.path;
    file.sha256 = digest;
    file.bytes = size;
    file.content = digest;
    file.createdMs = nowMs();
    // A pendingMs of zero or less makes the file active at once. A positive value sets a due time:
    // created at 1000 with pendingMs 5000 gives 6000. An absent value leaves the file pending with
    // no due time.
    if (request.pendingMs && *request.pendingMs <= 0) {
        file.state = "active";
    } else {
        file.state = "pending";
        if (request.pendingMs) file.activeAtMs = file.createdMs + *request.pendingMs;
    }
    // The file row and its idempotency row commit together, so a retry can never find one without
    // the other.
    Transaction tx(db_);
    Statement s(db_,
                "INSERT INTO files(id, user_id, path, path_key, sha256, bytes, state, content, "
                "created_ms, active_at_ms) VALUES(?,?,?,?,?,?,?,?,?,?)");
    s.bind(1, file.id).bind(2, file.userId).bind(3, file.path).bind(4, key).bind(5, file.sha256);
    s.bind(6, file.bytes).bind(7, file.state).bind(8, file.content).bind(9, file.createdMs);
    s.bind(10, file.activeAtMs);
    s.step();
    // Reliable because mutex_ keeps any other insert on this connection from running in between.
    file.seq = sqlite3_last_insert_rowid(db_);
    Statement k(db_,
                "INSERT INTO idempotency(user_id, key, path, digest, file_id) VALUES(?,?,?,?,?)");
    k.bind(1, request.userId).bind(2, idemKey).bind(3, request.path).bind(4, digest);
    k.bind(5, file.id);
    k.step();
    tx.commit();
    return UploadResult{file, false};
}

FileRecord Store::reconcile(const std::string& userId, const std::string& id) {
    // Promotion runs first, so a file whose due time has passed is reported as active.
    std::lock_guard lock(mutex_);
    promoteDue(userId);
    auto file = fileById(userId, id);
    if (!file) throw ServiceError(404, "There is no such file.");
    return *file;
}

std::pair<FileRecord, std::string> Store::download(const std::string& userId,
                                                   const std::string& id) {
    FileRecord file;
    {
        std::lock_guard lock(mutex_);
        promoteDue(userId);
        auto found = fileById(userId, id);
        if (!found) throw ServiceError(404, "There is no such file.");
        if (found->state != "active") throw ServiceError(409, "The file is not active.");
        // The record is copied out so the lock can be released before the disk read.
        file = *found;
    }
    // Contents are never rewritten once named, so reading outside the lock is safe; a removal
    // racing with this read shows up as a missing file.
    FILE* in = std::fopen((contentsDir_ / file.content).c_str(), "rb");
    if (!in) throw ServiceError(404, "The file's content is gone.");
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
    bool failed = std::ferror(in);
    std::fclose(in);
    // A read failure is a plain runtime_error, not a ServiceError.
    if (failed) throw std::runtime_error("cannot read the content of file " + file.id);
    return {file, bytes};
}

FileRecord Store::markDeleting(const std::string& userId, const std::string& id,
                               std::int64_t delayMs) {
    std::lock_guard lock(mutex_);
    auto file = fileById(userId, id);
    if (!file) throw ServiceError(404, "There is no such file.");
    Statement s(db_, "UPDATE files SET state='deleting', delete_at_ms=? WHERE id=?");
    // Filtering by id alone is enough here because fileById has already checked that the file
    // belongs to this user.
    s.bind(1, nowMs() + delayMs).bind(2, file->id);
    s.step();
    return *fileById(userId, file->id);
}

void Store::purge() {
    std::lock_guard lock(mutex_);
    auto now = nowMs();
    {
        // Files are deleted before the content sweep, so the content of a removed file is no
        // longer referenced and is deleted in the same call. A deleting file with no delete_at_ms
        // is never removed.
        Statement s(db_,
                    "DELETE FROM files WHERE state='deleting' AND delete_at_ms IS NOT NULL AND "
                    "delete_at_ms<=?");
        s.bind(1, now);
        s.step();
    }
    {
        Statement s(db_, "DELETE FROM cursors WHERE created_ms<?");
        s.bind(1, now - cursorLifetimeMs);
        s.step();
    }
    {
        Statement s(db_, "DELETE FROM sessions WHERE created_ms<?");
        s.bind(1, now - sessionLifetimeMs);
        s.step();
    }
    removeUnreferencedContents();
}

void Store::removeUnreferencedContents() {
    std::set<std::string> referenced;
    Statement q(db_, "SELECT DISTINCT content FROM files");
    while (q.step()) referenced.insert(q.text(0));
    std::error_code ec;
    // A missing directory sets ec and yields no entries, so nothing is removed and nothing is
    // thrown.
    for (const auto& entry : std::filesystem::directory_iterator(contentsDir_, ec)) {
        auto name = entry.path().filename().string();
        // Leftover temporary files of an interrupted write, and contents no record names.
        if (!referenced.count(name)) std::filesystem::remove(entry.path(), ec);
    }
}

FileRecord Store::seed(const SeedRequest& request) {
    std::lock_guard lock(mutex_);
    FileRecord file;
    // The content is written first and its digest becomes the stored name, even if the insert then
    // fails.
    file.content = writeContent(request.content);
    file.id = request.id.value_or(randomUuidLower());
    file.userId = request.userId;
    file.path = request.path;
    // Any field the request leaves out falls back to the true values: the content digest, its size
    // and "active". Given fields are stored as they are, so the announced metadata can differ from
    // the stored bytes.
    file.sha256 = request.sha256.value_or(file.content);
    file.bytes = request.bytes.value_or(static_cast<std::int64_t>(request.content.size()));
    file.state = request.state.value_or("active");
    file.createdMs = nowMs();
    Statement s(db_,
                "INSERT INTO files(id, user_id, path, path_key, sha256, bytes, state, content, "
                "created_ms) VALUES(?,?,?,?,?,?,?,?,?)");
    // pathKey falls back to the raw text for paths the rules refuse. The schema has no unique
    // constraint on path_key, so a seed can share a path with an existing file.
    s.bind(1, file.id).bind(2, file.userId).bind(3, file.path).bind(4, pathKey(file.path));
    s.bind(5, file.sha256).bind(6, file.bytes).bind(7, file.state).bind(8, file.content);
    s.bind(9, file.createdMs);
    try {
        s.step();
    } catch (const std::runtime_error& e) {
        // Step failures become 409, for example a repeated id or, with foreign keys on, an unknown
        // user.
        throw ServiceError(409, std::string("cannot seed: ") + e.what());
    }
    file.seq = sqlite3_last_insert_rowid(db_);
    return file;
}

// Not scoped to a user. Both timers are cleared, so a file set to pending here never promotes, and
// one set to deleting is never purged.
FileRecord Store::setState(const std::string& id, const std::string& state) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE files SET state=?, active_at_ms=NULL, delete_at_ms=NULL WHERE id=?");
    s.bind(1, state).bind(2, id);
    s.step();
    // sqlite3_changes counts rows this UPDATE matched, so zero means the id does not exist.
    if (sqlite3_changes(db_) == 0) throw ServiceError(404, "There is no such file.");
    std::string sql = std::string("SELECT ") + fileColumns + " FROM files WHERE id=?";
    Statement q(db_, sql.c_str());
    q.bind(1, id);
    q.step();
    return readFile(q);
}

std::vector<FileRecord> Store::allFiles(const std::string& userId) {
    std::lock_guard lock(mutex_);
    // Promotes first, then returns every record of the user in upload order, with no paging and no
    // limit.
    promoteDue(userId);
    std::string sql =
        std::string("SELECT ") + fileColumns + " FROM files WHERE user_id=? ORDER BY seq";
    Statement q(db_, sql.c_str());
    q.bind(1, userId);
    std::vector<FileRecord> files;
    while (q.step()) files.push_back(readFile(q));
    return files;
}

}  // namespace pelloran::localcloud
