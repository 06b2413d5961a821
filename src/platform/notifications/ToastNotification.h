#pragma once

#include <QString>

#include "platform/notifications/ToastNotifier.h"
#include "platform/notifications/XmlDocument.h"

namespace tessaly {

enum class ToastTemplateType {
    // A heading and one body text: <binding template="ToastText02"> with <text id="1"/> and <text id="2"/>.
    ToastText02,
};

// A toast: its content document, read when it is shown, and how it is shown. The content's root is a
// <toast> element; its "launch" attribute is handed back to the program on a click; the first <text> of
// its first binding is the heading, the further ones the body, one per line.
class ToastNotification {
public:
    explicit ToastNotification(XmlDocument content) : content_(std::move(content)) {}

    // The document itself, not a copy: changes to it show in the notification.
    XmlDocument Content() const { return content_; }

    // Toasts of one tag replace each other; an empty tag replaces nothing.
    const QString& Tag() const noexcept { return tag_; }
    void SetTag(QString tag) { tag_ = std::move(tag); }

    // A visible button that does what a click does, where the desktop shows buttons; none when empty.
    const QString& ButtonLabel() const noexcept { return buttonLabel_; }
    void SetButtonLabel(QString label) { buttonLabel_ = std::move(label); }

    // A line added to the body where the desktop cannot deliver a click, so the user still has what
    // the click would have given (the path of a file, say); none when empty.
    const QString& FallbackLine() const noexcept { return fallbackLine_; }
    void SetFallbackLine(QString line) { fallbackLine_ = std::move(line); }

private:
    XmlDocument content_;
    QString tag_;
    QString buttonLabel_;
    QString fallbackLine_;
};

struct ToastNotificationManager {
    // A fresh document of the template; later changes to it touch no other copy.
    static XmlDocument GetTemplateContent(ToastTemplateType type);
    // This application's notifier: the session bus, this program for clicks.
    static ToastNotifier CreateToastNotifier();
};

} // namespace tessaly
