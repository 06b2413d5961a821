/*
 * Turns a toast's XML content into the plain record that the shared notification object displays.
 * Show reads the document on the calling thread, so a malformed toast throws before anything is
 * passed on. The texts come from the XML, while tag, button label and fallback line come from the
 * notification object.
 */
#include "platform/notifications/ToastNotifier.h"

#include <QDomElement>

#include "platform/core/Error.h"
#include "platform/notifications/DesktopNotifications.h"
#include "platform/notifications/ToastNotification.h"

namespace tessaly {

namespace {

// Pairs go first: in the other order "a\r\nb" would become "a\n\nb", with an extra blank line.
QString plainLines(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

DesktopToast readToast(const ToastNotification& notification)
{
    const QDomElement toast = notification.Content().dom().toDocument().documentElement();
    if (toast.tagName() != QLatin1String("toast")) {
        throw InvalidArgumentError(QStringLiteral("toast content has <%1> as its root, not <toast>").arg(toast.tagName()));
    }
    // A missing <visual> yields a null element, whose children are null too, so that case ends in
    // the check for empty texts.
    const QDomElement binding = toast.firstChildElement(QStringLiteral("visual")).firstChildElement(QStringLiteral("binding"));
    QStringList texts;
    for (QDomElement text = binding.firstChildElement(QStringLiteral("text")); !text.isNull();
         text = text.nextSiblingElement(QStringLiteral("text"))) {
        texts << plainLines(text.text());
    }
    if (texts.isEmpty()) {
        throw InvalidArgumentError(QStringLiteral("toast content has no <text> in <visual><binding>"));
    }
    DesktopToast desktop;
    desktop.tag = notification.Tag();
    desktop.summary = texts.takeFirst();
    // The summary has been taken out already: texts A, B, C give summary "A" and body "B\nC", and
    // a single text leaves the body empty.
    desktop.body = texts.join(QLatin1Char('\n'));
    desktop.launchArguments = toast.attribute(QStringLiteral("launch"));
    desktop.buttonLabel = notification.ButtonLabel();
    desktop.fallbackLine = notification.FallbackLine();
    return desktop;
}

} // namespace

ToastNotifier::ToastNotifier(ToastNotifierOptions options)
    : notifications_(std::make_shared<DesktopNotifications>(std::move(options.bus), std::move(options.program),
                                                             options.callTimeout))
{
}

void ToastNotifier::Show(const ToastNotification& notification) const
{
    notifications_->show(readToast(notification));
}

} // namespace tessaly
