/*
 * Hands out what a caller needs to show a toast: a template document with empty texts to fill, and
 * a notifier.
 */
#include "platform/notifications/ToastNotification.h"

#include "platform/core/Error.h"

namespace tessaly {

XmlDocument ToastNotificationManager::GetTemplateContent(ToastTemplateType type)
{
    switch (type) {
    case ToastTemplateType::ToastText02:
        return XmlDocument::LoadXml(QStringLiteral(
            R"(<toast><visual><binding template="ToastText02"><text id="1"/><text id="2"/></binding></visual></toast>)"));
    }
    // A value cast from outside the enumeration matches no case and ends here, its number in the
    // message.
    throw InvalidArgumentError(QStringLiteral("unknown toast template %1").arg(static_cast<int>(type)));
}

ToastNotifier ToastNotificationManager::CreateToastNotifier()
{
    // The default options also limit the wait for each server answer to 2000 ms.
    return ToastNotifier();
}

} // namespace tessaly
