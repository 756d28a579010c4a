#include "app/service/TransportSession.h"

#include <curl/curl.h>

#include <QMetaObject>
#include <QSocketNotifier>

#include <charconv>
#include <coroutine>
#include <exception>

#include "app/service/RequestRules.h"
#include "app/service/TransportError.h"
#include "app/service/TransportFailure.h"
#include "core/records/DriverError.h"
#include "core/sync/Cancelled.h"

namespace pelloran {

namespace {

void initialiseCurlOnce() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!done) throw TransportError(CURLE_FAILED_INIT, "The network library could not start.");
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The value of a "Content-Length" header line; absent for any other line or a value that is
// not a plain decimal number (such a response is then bounded by its actual size).
std::optional<std::int64_t> contentLengthOf(std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (!startsWithNoCase(line, name)) return std::nullopt;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error == std::errc::result_out_of_range) return INT64_MAX;
    if (error != std::errc() || end != line.data() + line.size() || value < 0) return std::nullopt;
    return value;
}

// A socket libcurl asked us to watch, with one notifier per direction.
struct SocketWatch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

void retire(QSocketNotifier*& notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    // The notifier whose signal is being delivered right now may be this one.
    notifier->deleteLater();
    notifier = nullptr;
}

}  // namespace

struct TransportSession::Transfer {
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;  // libcurl keeps pointing at both lists until the end
    TransportRequest request;
    std::string body;
    std::optional<std::int64_t> declaredLength;
    std::exception_ptr refusal;  // a DriverError decided while the response streamed in
    CURLcode result = CURLE_OK;
    char errorText[CURL_ERROR_SIZE] = {};
    std::int64_t reported = -1;  // the last byte count given to request.progress
    bool finished = false;
    bool cancelled = false;
    std::coroutine_handle<> waiter;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
        if (connectTo) curl_slist_free_all(connectTo);
    }

    // Called for every header line of every response head (interim ones included). The status
    // and the declared length are judged once the final head is complete, before any body byte.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const std::string_view line(data, size * count);
        if (startsWithNoCase(line, "http/")) t->declaredLength.reset();
        if (auto length = contentLengthOf(line)) t->declaredLength = length;
        if (line != "\r\n" && line != "\n") return line.size();
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return line.size();
        try {
            checkStatus(status);
            checkDeclaredLength(t->declaredLength, t->request.limit);
        } catch (...) {
            t->refusal = std::current_exception();
            return 0;  // ends the transfer; its body is never read
        }
        if (t->declaredLength) t->body.reserve(static_cast<std::size_t>(*t->declaredLength));
        return line.size();
    }

    // The limit is checked before the piece is appended, so a body never holds more than
    // `limit` bytes, whatever the server declared.
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t length = size * count;
        if (static_cast<std::int64_t>(t->body.size() + length) > t->request.limit) {
            t->refusal = std::make_exception_ptr(DriverError::quota());
            return 0;
        }
        t->body.append(data, length);
        return length;
    }

    // libcurl calls this often, also when nothing moved: only a changed count is passed on.
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded) {
        auto* t = static_cast<Transfer*>(self);
        const bool sending = t->request.method == "POST";
        const auto done = static_cast<std::int64_t>(sending ? uploaded : downloaded);
        const auto total = static_cast<std::int64_t>(sending ? uploadTotal : downloadTotal);
        if (done == t->reported) return 0;
        t->reported = done;
        try {
            t->request.progress(done, total);
        } catch (...) {
            // An exception must not cross libcurl: it ends this transfer and is thrown from
            // perform() instead.
            t->refusal = std::current_exception();
            return 1;
        }
        return 0;
    }
};

namespace {

struct TransferDone {
    TransportSession::Transfer* transfer;
    bool await_ready() const noexcept { return transfer->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { transfer->waiter = handle; }
    void await_resume() const noexcept {}
};

}  // namespace

TransportSession::TransportSession(TransportConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    if (!multi_) throw TransportError(CURLE_FAILED_INIT, "The network library could not start.");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &TransportSession::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &TransportSession::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

TransportSession::~TransportSession() {
    timer_.stop();
    for (auto& [id, transfer] : transfers_) curl_multi_remove_handle(multi_, transfer->easy);
    transfers_.clear();
    curl_multi_cleanup(multi_);
}

int TransportSession::onSocket(void*, int socket, int what, void* self, void* socketData) {
    auto* session = static_cast<TransportSession*>(self);
    auto* watch = static_cast<SocketWatch*>(socketData);
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            retire(watch->read);
            retire(watch->write);
            delete watch;
            curl_multi_assign(session->multi_, socket, nullptr);
        }
        return 0;
    }
    if (!watch) {
        watch = new SocketWatch;
        curl_multi_assign(session->multi_, socket, watch);
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !watch->read) {
        watch->read = new QSocketNotifier(socket, QSocketNotifier::Read, session);
        connect(watch->read, &QSocketNotifier::activated, session,
                [session, socket] { session->socketAction(socket, CURL_CSELECT_IN); });
    } else if (!wantRead) {
        retire(watch->read);
    }
    if (wantWrite && !watch->write) {
        watch->write = new QSocketNotifier(socket, QSocketNotifier::Write, session);
        connect(watch->write, &QSocketNotifier::activated, session,
                [session, socket] { session->socketAction(socket, CURL_CSELECT_OUT); });
    } else if (!wantWrite) {
        retire(watch->write);
    }
    return 0;
}

int TransportSession::onTimer(void*, long timeoutMs, void* self) {
    auto* session = static_cast<TransportSession*>(self);
    // Never call back into the multi handle from here: 0 means "soon", on the event loop.
    if (timeoutMs < 0)
        session->timer_.stop();
    else
        session->timer_.start(static_cast<int>(timeoutMs));
    return 0;
}

void TransportSession::socketAction(int socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collectFinished();
}

void TransportSession::collectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, message->easy_handle);
        if (!transfer) continue;
        transfer->result = result;
        finish(transfer);
    }
}

void TransportSession::finish(Transfer* transfer) {
    transfer->finished = true;
    transfers_.erase(transfer->id);
    if (auto waiter = transfer->waiter) {
        // Resume from the event loop, never from inside libcurl: the resumed code may start
        // the next request at once.
        QMetaObject::invokeMethod(
            this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

void TransportSession::cancel(std::uint64_t id) {
    const auto found = transfers_.find(id);
    if (found == transfers_.end()) return;
    Transfer* transfer = found->second;
    curl_multi_remove_handle(multi_, transfer->easy);
    transfer->cancelled = true;
    finish(transfer);
}

void TransportSession::invalidateAndCancel() {
    invalidated_ = true;
    std::vector<std::uint64_t> ids;
    for (const auto& [id, transfer] : transfers_) ids.push_back(id);
    for (auto id : ids) cancel(id);
}

QCoro::Task<std::string> TransportSession::perform(TransportRequest request, std::stop_token stop) {
    checkCancelled(stop);
    if (invalidated_) throw Cancelled{};

    auto transfer = std::make_unique<Transfer>();
    Transfer* t = transfer.get();
    t->id = nextId_++;
    t->request = std::move(request);
    t->easy = curl_easy_init();
    if (!t->easy) throw TransportError(CURLE_FAILED_INIT, "The network library could not start.");
    CURL* easy = t->easy;

    curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    delegate_.configure(easy);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    // Larger pieces mean fewer trips through the event loop for an 8 MiB file.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    if (t->request.progress) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }

    // The idle limit covers connecting and every stall; the total limit the whole request.
    const long idleSeconds =
        std::max<long>(1, static_cast<long>(config_.timeouts.idle.count() + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config_.timeouts.idle.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.timeouts.total.count()));

    if (!config_.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, config_.caFile.c_str());
    if (!config_.connectTo.empty()) {
        const std::string mapping = config_.host + ":443:" + config_.connectTo;
        t->connectTo = curl_slist_append(nullptr, mapping.c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t->connectTo);
    }

    for (const auto& header : t->request.headers)
        t->headers = curl_slist_append(t->headers, header.c_str());
    // libcurl would otherwise hold a large body back for an interim "100 Continue".
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);

    if (t->request.method == "POST") {
        // libcurl reads the body from this buffer until the transfer ends: it must be the
        // transfer's own string, never a temporary.
        if (!t->request.body) t->request.body.emplace();
        const std::string& body = *t->request.body;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // On a reused connection that the server closes without answering, libcurl sends the
        // request again by itself. A POST must reach the service at most once per call, so it
        // always gets a connection of its own.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    if (curl_multi_add_handle(multi_, easy) != CURLM_OK)
        throw TransportError(CURLE_FAILED_INIT, "The request could not be started.");
    transfers_[t->id] = t;

    {
        // The token may be triggered on any thread; the transfer is dropped on this one.
        const std::uint64_t id = t->id;
        std::stop_callback onStop(stop, [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { cancel(id); }, Qt::QueuedConnection);
        });
        co_await TransferDone{t};
    }

    if (t->cancelled) throw Cancelled{};
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    try {
        if (t->refusal) std::rethrow_exception(t->refusal);
        if (status == 0 && t->result == CURLE_OK) throw DriverError::invalidResponse();
        if (t->result == CURLE_OK) checkStatus(status);
    } catch (DriverError& error) {
        throw describedRefusal(std::move(error), t->request, status);
    }
    if (t->result != CURLE_OK) {
        const std::string curlText =
            t->errorText[0] != '\0' ? std::string(t->errorText) : curl_easy_strerror(t->result);
        curl_off_t elapsed = 0;
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &elapsed);
        throw transportFailure(t->result, curlText, t->request,
                               std::chrono::milliseconds(elapsed / 1000), config_.timeouts);
    }
    co_return std::move(t->body);
}

}  // namespace pelloran
