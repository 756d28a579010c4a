#include "app/service/CloudAPI.h"

#include <chrono>
#include <set>

#include "app/service/ServiceAnswers.h"
#include "core/records/ByteText.h"
#include "core/records/DriverError.h"
#include "core/records/Limits.h"
#include "core/records/SafePath.h"
#include "core/records/Sha256.h"
#include "core/records/Unicode.h"
#include "core/records/Uuid.h"

namespace pelloran {

namespace {

constexpr std::size_t maxCursors = 5;

}  // namespace

CloudAPI::CloudAPI(std::string origin, std::string connectTo, std::string caFile,
                   CookieSource cookies, std::optional<std::string> expectedAccount,
                   TransportTimeouts timeouts)
    : origin_(ServiceOrigin::parse(origin)),
      connectTo_(std::move(connectTo)),
      caFile_(std::move(caFile)),
      cookies_(std::move(cookies)),
      expectedAccount_(std::move(expectedAccount)),
      timeouts_(timeouts) {}

std::shared_ptr<TransportSession> CloudAPI::session() {
    if (!session_)
        session_ = std::make_shared<TransportSession>(
            TransportConfig{origin_.host, connectTo_, caFile_, timeouts_});
    return session_;
}

QCoro::Task<std::string> CloudAPI::request(std::string path, std::string method,
                                           std::optional<std::string> body,
                                           std::optional<std::string> key, std::int64_t limit,
                                           Purpose purpose, std::stop_token stop,
                                           TransferProgress progress) {
    const RequestTarget target = requestTarget(origin_, path);
    std::vector<ServiceCookie> all;
    if (cookies_) all = cookies_();
    const auto selected =
        selectCookies(all, origin_.host, target.path, std::chrono::system_clock::now());
    TransportRequest request{
        target.url,
        method,
        std::move(body),
        requestHeaders(origin_, expectedAccount_, cookieHeaderValue(selected), method, key),
        limit,
        std::move(progress),
        std::move(purpose.what),
        std::move(purpose.file),
        purpose.uncertain};
    // Held here so that the session outlives the transfer even if the client lets it go.
    auto transport = session();
    co_return co_await transport->perform(std::move(request), stop);
}

QCoro::Task<std::string> CloudAPI::currentAccount(std::stop_token stop) {
    const Purpose purpose{"the account check"};
    const auto body = co_await request("/api/account", "GET", std::nullopt, std::nullopt, jsonLimit,
                                       purpose, stop);
    const auto user = decodeAccountAnswer(body);
    if (!user) throw DriverError::signInRequired().because("the service reports no signed-in user");
    if (!user->emailVerified)
        throw DriverError::signInRequired().because("the account's e-mail address is not verified");
    if (expectedAccount_ && !canonicallyEqual(user->id, *expectedAccount_))
        throw DriverError::signInRequired().because("another account is signed in now");
    co_return user->id;
}

QCoro::Task<std::vector<RemoteFile>> CloudAPI::list(std::stop_token stop) {
    std::vector<RemoteFile> result;
    std::set<std::string> seen;
    std::optional<std::string> cursor;
    for (;;) {
        const std::string path = cursor ? "/api/files?after=" + *cursor : "/api/files";
        const Purpose purpose{"the cloud file listing"};
        const auto body =
            co_await request(path, "GET", std::nullopt, std::nullopt, jsonLimit, purpose, stop);
        ListingPage page = decodeListingPage(body);
        const std::optional<std::string>& nextCursor = page.next;
        result.insert(result.end(), page.files.begin(), page.files.end());
        const auto invalid = [](const std::string& cause) {
            return DriverError::invalidResponse().because("the cloud file listing: " + cause);
        };
        if (static_cast<std::int64_t>(result.size()) > Limits::files)
            throw DriverError::quota().because("the cloud holds more than 200 files");
        if (!nextCursor) co_return result;
        if (!isUuidText(*nextCursor)) throw invalid("its next-page cursor is not a UUID");
        if (!seen.insert(*nextCursor).second) throw invalid("its pages repeat");
        if (seen.size() >= maxCursors)
            throw invalid("more than " + std::to_string(maxCursors) + " pages");
        cursor = nextCursor;
    }
}

QCoro::Task<RemoteFile> CloudAPI::upload(std::string data, std::string path, std::string requestId,
                                         std::stop_token stop) {
    if (static_cast<std::int64_t>(data.size()) > Limits::fileBytes)
        throw DriverError::quota().at(path).because(
            "larger than 8 MiB (" + byteText(static_cast<std::int64_t>(data.size())) + ")");
    if (!isUuidText(requestId))
        throw DriverError::quota().at(path).because("the upload's request key is not a UUID");
    safePath(path);
    const std::string target = "/api/files/upload?path=" + encodeQueryValue(path);
    const Purpose purpose{"the upload", path, true};
    const auto body = co_await request(target, "POST", std::move(data), requestId, jsonLimit,
                                       purpose, stop, transferProgress_);
    co_return decodeFileAnswer(body);
}

QCoro::Task<RemoteFile> CloudAPI::reconcile(std::string id, std::stop_token stop) {
    if (!isUuidText(id))
        throw DriverError::invalidResponse().because(
            "the pending upload's identifier is not a UUID");
    const Purpose purpose{"the confirmation of the pending upload"};
    const auto body = co_await request("/api/files/" + id + "/reconcile", "POST", std::string("{}"),
                                       std::nullopt, jsonLimit, purpose, stop);
    co_return decodeFileAnswer(body);
}

QCoro::Task<std::string> CloudAPI::download(RemoteFile file, std::stop_token stop) {
    const RemoteFile checked = file.validated();
    if (checked.state != "active")
        throw DriverError::invalidResponse()
            .at(checked.path)
            .because("not ready for download in the cloud (state " + checked.state + ")");
    const Purpose purpose{"the download", checked.path};
    auto content =
        co_await request("/api/files/" + checked.id + "/download", "GET", std::nullopt,
                         std::nullopt, Limits::fileBytes, purpose, stop, transferProgress_);
    if (static_cast<std::int64_t>(content.size()) != checked.bytes)
        throw DriverError::digestMismatch()
            .at(checked.path)
            .because("received " + std::to_string(content.size()) + " bytes, announced " +
                     std::to_string(checked.bytes));
    if (sha256(content) != checked.sha256)
        throw DriverError::digestMismatch()
            .at(checked.path)
            .because("its SHA-256 is not the announced one");
    co_return content;
}

QCoro::Task<void> CloudAPI::signOut(std::stop_token stop) {
    const Purpose purpose{"the sign-out"};
    co_await request("/api/auth/sign-out", "POST", std::string("{}"), std::nullopt, jsonLimit,
                     purpose, stop);
}

}  // namespace pelloran
