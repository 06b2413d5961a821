#include "page/CompletionToast.h"

#include <QCoreApplication>
#include <QPointer>

#include "page/AppState.h"

namespace tessaly {

QString urlEncode(const QString& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    QString encoded;
    for (const char c : text.toUtf8()) {
        // Without the cast, bytes above 0x7f would be negative where char is signed, and byte >> 4
        // would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            QByteArrayView("-_.!*()").contains(c)) {
            encoded += QLatin1Char(c);
        } else if (byte == ' ') {
            encoded += QLatin1Char('+');
        } else {
            encoded += QLatin1Char('%');
            // High four bits first, then the low four: é is the UTF-8 bytes c3 a9 and becomes
            // %c3%a9.
            encoded += QLatin1Char(kHex[byte >> 4]);
            encoded += QLatin1Char(kHex[byte & 0xf]);
        }
    }
    return encoded;
}

Notification completionNotification(FinishStatusToastType type)
{
    const bool success = type == FinishStatusToastType::Success;
    Notification notification;
    notification.tag = QStringLiteral("status,") + AppState::UniqueInstanceId();
    notification.summary = STATUS_TOAST_TITLE;
    notification.body = success ? SUCCESS_TOAST_MESSAGE : ERROR_TOAST_MESSAGE;
    notification.launchArguments = QStringLiteral("instance=") + urlEncode(AppState::UniqueInstanceId());
    if (success) {
        notification.launchArguments += QStringLiteral("&launchFile=true");
        notification.actionLabel = QStringLiteral("Open video");
        // Where a click cannot reach us, the user still learns where the video is.
        if (AppState::LastFile) {
            notification.fallbackLine = AppState::LastFile->Path();
        }
        // Opening the video needs no window, so a click after the window has closed still counts.
        notification.keepsProcessAlive = true;
    }
    return notification;
}

DesktopNotifier& completionNotifier()
{
    // Goes with the application; the session bus is looked up once.
    static QPointer<DesktopNotifier> notifier;
    if (!notifier) {
        notifier =
            new DesktopNotifier(QDBusConnection::sessionBus(), std::chrono::seconds(2), QCoreApplication::instance());
    }
    return *notifier;
}

void showCompletionToast(FinishStatusToastType type)
{
    completionNotifier().show(completionNotification(type));
}

} // namespace tessaly
