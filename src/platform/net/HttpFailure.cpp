#include "platform/net/HttpFailure.h"

#include <cerrno>

#include <QStringList>

#include "platform/net/HttpClient.h"
#include "platform/net/Redaction.h"

namespace tessaly::net {

namespace {

QString reasonPhrase(long status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 408:
        return QStringLiteral("Request Timeout");
    case 410:
        return QStringLiteral("Gone");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return {};
    }
}

// Answers that say "not now" rather than "no": a server or proxy that is busy, restarting or was slow.
bool isPassing(long status)
{
    switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

QString answered(const TransferFacts& facts)
{
    const QString phrase = reasonPhrase(facts.status);
    QString text = QStringLiteral("the server answered %1").arg(facts.status);
    if (!phrase.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(phrase);
    }
    if (facts.retryAfter && facts.retryAfter->count() > 0) {
        text += QStringLiteral(" and asked to try again in %1 s").arg(facts.retryAfter->count());
    }
    return text;
}

// libcurl's certificate complaint without its lead-in: "unable to get local issuer certificate".
QString certificateReason(const QString& curlText)
{
    static const QString lead = QStringLiteral("SSL certificate problem: ");
    return curlText.startsWith(lead) ? curlText.mid(lead.size()) : curlText;
}

} // namespace

std::exception_ptr transportFailure(const TransferFacts& facts, const QString& context, const QStringList& secrets)
{
    const auto permanent = [&](const QString& detail) {
        return std::make_exception_ptr(NetworkError(hideSecrets(context + QStringLiteral(": ") + detail, secrets)));
    };
    const auto transient = [&](const QString& detail) {
        return std::make_exception_ptr(
            HttpTransientError(hideSecrets(context + QStringLiteral(": ") + detail, secrets), facts.retryAfter));
    };
    const QString curlText =
        facts.curlText.isEmpty() ? QString::fromUtf8(curl_easy_strerror(facts.code)) : facts.curlText;

    // An error answer is the cause whatever happened to its body afterwards.
    if (facts.status >= 400 && facts.code != CURLE_TOO_MANY_REDIRECTS) {
        return isPassing(facts.status) ? transient(answered(facts)) : permanent(answered(facts));
    }
    switch (facts.code) {
    case CURLE_OK:
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        if (facts.systemError == ECONNRESET) {
            return transient(QStringLiteral("the connection was reset"));
        }
        return transient(QStringLiteral("the connection failed (%1)").arg(curlText));
    case CURLE_PARTIAL_FILE:
        return transient(QStringLiteral("the connection closed before the whole body arrived (%1)").arg(curlText));
    case CURLE_GOT_NOTHING:
        return transient(QStringLiteral("the server closed the connection without answering"));
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return transient(QStringLiteral("the server broke off the HTTP/2 stream (%1)").arg(curlText));
    case CURLE_PEER_FAILED_VERIFICATION:
        return permanent(
            QStringLiteral("the certificate of %1 is not trusted: %2").arg(facts.host, certificateReason(curlText)));
    case CURLE_COULDNT_RESOLVE_HOST:
        return permanent(QStringLiteral("the host name %1 could not be resolved (%2)").arg(facts.host, curlText));
    case CURLE_COULDNT_CONNECT:
        return permanent(QStringLiteral("no server answers at %1 (%2)").arg(facts.host, curlText));
    default:
        return permanent(curlText);
    }
    if (facts.status < 200 || facts.status > 299) {
        return permanent(answered(facts));
    }
    if (facts.announced >= 0 && facts.announced != facts.received) {
        return transient(
            QStringLiteral("the body has %1 bytes, the server announced %2").arg(facts.received).arg(facts.announced));
    }
    return nullptr;
}

} // namespace tessaly::net
