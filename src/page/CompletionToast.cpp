/*
 * Builds the notification for a finished compose job. The instance key passes through urlEncode
 * into the launch arguments, which become an attribute of the template's outermost element, while
 * the tag carries the same key unencoded. A success also reads AppState::LastFile, so that must be
 * set before the call.
 */
#include "page/CompletionToast.h"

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

ToastNotification GetNotificationWithMessage(FinishStatusToastType type)
{
    XmlDocument content = ToastNotificationManager::GetTemplateContent(ToastTemplateType::ToastText02);

    QString launchArguments = QStringLiteral("instance=") + urlEncode(AppState::UniqueInstanceId());
    const bool success = type == FinishStatusToastType::Success;
    const QString& message = success ? SUCCESS_TOAST_MESSAGE : ERROR_TOAST_MESSAGE;
    if (success) {
        launchArguments += QStringLiteral("&launchFile=true");
    }

    // The three FirstChild steps go down through toast and visual to binding, whose two text
    // elements are title and message.
    content.FirstChild().FirstChild().FirstChild().ChildNodes().Item(0).SetInnerText(STATUS_TOAST_TITLE);
    content.FirstChild().FirstChild().FirstChild().ChildNodes().Item(1).SetInnerText(message);

    XmlAttribute launch = content.CreateAttribute(QStringLiteral("launch"));
    launch.SetNodeValue(launchArguments);
    content.FirstChild().Attributes().SetNamedItem(launch);

    ToastNotification notification(content);
    notification.SetTag(QStringLiteral("status,") + AppState::UniqueInstanceId());
    if (success) {
        notification.SetButtonLabel(QStringLiteral("Open"));
        // Where a click cannot reach us, the user still learns where the video is.
        if (AppState::LastFile) {
            notification.SetFallbackLine(AppState::LastFile->Path());
        }
    }
    return notification;
}

} // namespace tessaly
