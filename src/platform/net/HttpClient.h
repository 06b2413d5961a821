#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "platform/core/Error.h"

namespace tessaly {

// An attempt that ran out of its time limit; a caller may try again.
class HttpTimeoutError : public OperationCanceledError {
public:
    using OperationCanceledError::OperationCanceledError;
};

// A failure that another attempt may cure: the connection was reset or closed before the whole body
// arrived, or the server answered 408, 429, 500, 502, 503 or 504. retryAfter is the wait the server
// asked for (Retry-After), when it named one.
class HttpTransientError : public NetworkError {
public:
    explicit HttpTransientError(const QString& message, std::optional<std::chrono::seconds> retryAfter = std::nullopt)
        : NetworkError(message), retryAfter_(retryAfter)
    {
    }
    std::optional<std::chrono::seconds> retryAfter() const noexcept { return retryAfter_; }

private:
    std::optional<std::chrono::seconds> retryAfter_;
};

struct HttpFileRequest {
    // An absolute http or https address, sent as it is.
    QString url;
    // Where the complete body lands. A partial body never reaches this path.
    std::filesystem::path target;
    // Leads every error message ("downloading slide7.jpg from https://host/slide7.jpg?playbackTicket=…").
    QString context;
    // Credentials inside the address (a ticket as given and as sent); they, and any user:password of
    // an address, are replaced by "…" in any text an error carries.
    QStringList secrets;
    // How long an attempt may go without progress. The clock starts when the transfer starts to connect
    // or, on a connection that is already open, when its request goes out: time spent queued for a
    // connection is not charged. It starts again whenever kProgressBytes more of the body arrived, so a
    // slow but moving transfer is never cut off, while a server that drips a few bytes is.
    std::chrono::milliseconds timeLimit{10'000};
    // A body (after content decoding) larger than this fails the request.
    std::uint64_t maxBodyBytes = 64ull << 20;
    // Asked before a complete body is kept, with its first bytes (at most kBodyHeadBytes) and the
    // response's Content-Type; a non-empty answer is the reason the body is refused: the request then
    // fails with a NetworkError carrying it, and the target stays untouched.
    std::function<QString(QByteArrayView head, QByteArrayView contentType)> refuseBody;
    // The Accept header: the media types the caller can use, so that a server offering several picks
    // one of them. Empty sends libcurl's "*/*".
    QByteArray accept;
    std::stop_token stop;

    static constexpr std::uint64_t kProgressBytes = 1024;
    static constexpr std::size_t kBodyHeadBytes = 64;
};

// Which certificate authorities vouch for https servers: by default the system's. A program started
// with CURL_CA_BUNDLE set to a PEM file (the variable the curl command line reads) trusts the
// authorities of that file instead, which is how a lecture host with a private authority, or a test
// server with an authority made for the test, is reached without touching the system's store. The
// server's certificate and name are always verified.
struct TlsTrust {
    // A PEM file of authorities to trust instead of the system's; empty for the system's.
    std::filesystem::path authorities;

    static TlsTrust fromEnvironment();
};

// All requests of one client share one libcurl multi handle, driven by a worker thread of the client's
// own, so they share connections (HTTP/2 streams where the server offers them) and the caller's thread
// never blocks. Only http and https are spoken, redirects included; the User-Agent names the program.
// Connections are opened as a considerate client opens them: a host gets a few requests at first and
// one more each time it answers, up to the cap, so a server with a short listen queue never sees a
// burst of connections at once. Requests to an https host wait for its first connection to tell
// whether it multiplexes; a host that does gets its requests as streams of a few connections, queued
// for the streams the server allows rather than spread over more connections.
// Requests may be started from any thread with an event loop; each resumes its awaiting coroutine there.
class HttpClient {
public:
    explicit HttpClient(TlsTrust trust = TlsTrust::fromEnvironment());
    // Requests still running fail with an OperationCanceledError; waits for the worker to end.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GETs the address and stores the body at the target, returning its size in bytes. Fails with an
    // HttpTransientError on a failure another attempt may cure; a NetworkError on any other transport
    // error or status other than 2xx, a body over maxBodyBytes or refused by refuseBody; an IOError when
    // the file cannot be written; an HttpTimeoutError when the time limit passed; an
    // OperationCanceledError when stop was requested. On failure the target is untouched.
    QCoro::Task<std::uint64_t> DownloadFileAsync(HttpFileRequest request);

private:
    class Worker;
    // Shared with running requests, whose stop callbacks may still wake it after the client is gone.
    std::shared_ptr<Worker> worker_;
};

} // namespace tessaly
