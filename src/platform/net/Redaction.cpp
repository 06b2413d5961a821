#include "platform/net/Redaction.h"

#include <QRegularExpression>

namespace tessaly {

QString hideSecrets(QString text, const QStringList& secrets)
{
    // A secret counts where it stands as a token of its own, so a short ticket ("t") does not eat the
    // letters of the words around it.
    for (const QString& secret : secrets) {
        if (!secret.isEmpty()) {
            const QRegularExpression token(
                QStringLiteral("(?<![A-Za-z0-9])%1(?![A-Za-z0-9])").arg(QRegularExpression::escape(secret)));
            text.replace(token, QStringLiteral("…"));
        }
    }
    // The authority's user information ends at the last "@" before the path, query or fragment.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s@]*@"));
    text.replace(userInfo, QStringLiteral("\\1…@"));
    return text;
}

} // namespace tessaly
