#include "platform/net/Redaction.h"

#include <QRegularExpression>

namespace tessaly {

QString hideSecrets(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (!secret.isEmpty()) {
            text.replace(secret, QStringLiteral("…"));
        }
    }
    // The authority's user information ends at the last "@" before the path, query or fragment.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s@]*@"));
    text.replace(userInfo, QStringLiteral("\\1…@"));
    return text;
}

} // namespace tessaly
