#pragma once

#include <chrono>
#include <exception>
#include <optional>

#include <QString>

#include <curl/curl.h>

namespace tessaly::net {

// What a finished transfer knows about how it went, read from its handle.
struct TransferFacts {
    CURLcode code = CURLE_OK;
    long status = 0; // of the last response; 0 when none arrived
    curl_off_t announced = -1; // Content-Length, -1 when the server sent none
    curl_off_t received = 0; // body bytes as they came over the wire, before decoding
    long systemError = 0; // errno of the failed socket call, 0 when there was none
    std::optional<std::chrono::seconds> retryAfter;
    QString host; // of the address last asked, after redirects
    QString curlText; // libcurl's own words, empty when it had none
};

// The failure in plain words, named by its cause, or nullptr when the transport brought a whole
// successful response. A cause that another attempt may cure (a reset or early close, a short body,
// an answer of 408, 429, 500, 502, 503 or 504) is an HttpTransientError; every other one a
// NetworkError. `context` leads the message, which never shows a secret.
std::exception_ptr transportFailure(const TransferFacts& facts, const QString& context, const QStringList& secrets);

} // namespace tessaly::net
