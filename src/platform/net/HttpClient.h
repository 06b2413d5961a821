#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>

#include <QCoroTask>
#include <QString>

#include "platform/core/Error.h"

namespace tessaly {

// An attempt that ran out of its time limit; a caller may try again.
class HttpTimeoutError : public OperationCanceledError {
public:
    using OperationCanceledError::OperationCanceledError;
};

struct HttpFileRequest {
    // An absolute http or https address, sent as it is.
    QString url;
    // Where the complete body lands. A partial body never reaches this path.
    std::filesystem::path target;
    // Leads every error message ("downloading slide7.jpg from https://host/slide7.jpg?playbackTicket=…").
    QString context;
    // A credential inside the address; it is replaced by "…" in any text an error carries.
    QString secret;
    // Counted from the moment the request goes out on a connection, so time spent waiting for a free
    // connection is not charged to the attempt.
    std::chrono::milliseconds timeLimit{10'000};
    // A body (after content decoding) larger than this fails the request.
    std::uint64_t maxBodyBytes = 64ull << 20;
    std::stop_token stop;
};

// All requests of one client share one libcurl multi handle, driven by a worker thread of the client's
// own, so they share connections (HTTP/2 streams where the server offers them) and the caller's thread
// never blocks. Only http and https are spoken, redirects included; the User-Agent names the program.
// Requests may be started from any thread with an event loop; each resumes its awaiting coroutine there.
class HttpClient {
public:
    HttpClient();
    // Requests still running fail with an OperationCanceledError; waits for the worker to end.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GETs the address and stores the body at the target, returning its size in bytes. Fails with a
    // NetworkError on a transport error, a status other than 2xx, a body shorter than its Content-Length
    // or over maxBodyBytes; an IOError when the file cannot be written; an HttpTimeoutError when the time
    // limit passed; an OperationCanceledError when stop was requested. On failure the target is untouched.
    QCoro::Task<std::uint64_t> DownloadFileAsync(HttpFileRequest request);

private:
    class Worker;
    // Shared with running requests, whose stop callbacks may still wake it after the client is gone.
    std::shared_ptr<Worker> worker_;
};

} // namespace tessaly
