/*
 * Sets up libcurl once per process and turns its easy and multi result codes into exceptions.
 */
#include "platform/net/CurlHandles.h"

#include <mutex>

#include "platform/core/Error.h"

namespace tessaly::net {

void ensureCurlInitialized()
{
    static std::once_flag once;
    // Outlives the call: a failed set-up is not retried, and every later caller gets the same
    // error.
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    checkCurl(result, "curl_global_init");
}

void checkCurl(CURLcode code, const char* what)
{
    if (code != CURLE_OK) {
        throw InvalidOperationError(
            QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(curl_easy_strerror(code))));
    }
}

void checkCurl(CURLMcode code, const char* what)
{
    // Multi codes have their own numbering, hence their own text function.
    if (code != CURLM_OK) {
        throw InvalidOperationError(
            QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(curl_multi_strerror(code))));
    }
}

} // namespace tessaly::net
