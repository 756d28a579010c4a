#include "app/platform/ProfileCookies.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace pelloran {

namespace {

// The database counts microseconds since 1601-01-01 UTC; the Unix epoch is this much later.
constexpr std::chrono::seconds unixEpochSince1601{11644473600};

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

std::string text(sqlite3_stmt* statement, int column) {
    const auto* bytes = sqlite3_column_text(statement, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

}  // namespace

std::vector<ServiceCookie> readProfileCookies(const std::filesystem::path& profileDirectory,
                                              std::chrono::system_clock::time_point now) {
    const std::filesystem::path file = profileDirectory / "Cookies";
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) return {};
    const auto fail = [&](sqlite3* db) {
        throw std::runtime_error("cannot read the saved cookies in " + file.string() + ": " +
                                 (db ? sqlite3_errmsg(db) : "out of memory"));
    };

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, CloseDatabase> db(raw);
    if (opened != SQLITE_OK) fail(raw);

    // The engine's columns; the order of creation is the store's own order.
    constexpr const char* query =
        "SELECT name, value, host_key, path, is_secure, is_httponly, expires_utc "
        "FROM cookies WHERE is_persistent != 0 AND has_expires != 0 AND value != '' "
        "ORDER BY creation_utc";
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), query, -1, &rawStatement, nullptr) != SQLITE_OK)
        fail(db.get());
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(rawStatement);

    std::vector<ServiceCookie> cookies;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        ServiceCookie cookie;
        cookie.name = text(statement.get(), 0);
        cookie.value = text(statement.get(), 1);
        cookie.domain = text(statement.get(), 2);
        cookie.path = text(statement.get(), 3);
        cookie.secure = sqlite3_column_int(statement.get(), 4) != 0;
        cookie.httpOnly = sqlite3_column_int(statement.get(), 5) != 0;
        const std::chrono::microseconds since1601(sqlite3_column_int64(statement.get(), 6));
        cookie.expiry = clampedTimePoint(since1601 - unixEpochSince1601);
        if (*cookie.expiry <= now) continue;
        cookies.push_back(std::move(cookie));
    }
    if (step != SQLITE_DONE) fail(db.get());
    return cookies;
}

}  // namespace pelloran
