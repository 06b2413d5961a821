#include "platform/net/HttpUrl.h"

#include "platform/net/CurlHandles.h"

using tessaly::net::CurlUrl;
using tessaly::net::ensureCurlInitialized;

namespace tessaly {

bool isHttpUrl(const QString& text)
{
    ensureCurlInitialized();
    CurlUrl url(curl_url());
    if (!url) {
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0') || curl_url_set(url.get(), CURLUPART_URL, bytes.constData(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return false;
    }
    const bool http = qstricmp(scheme, "http") == 0 || qstricmp(scheme, "https") == 0;
    curl_free(scheme);
    return http;
}

} // namespace tessaly
