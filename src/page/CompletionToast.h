#pragma once

#include <QString>

#include "platform/notifications/DesktopNotifier.h"

namespace tessaly {

// The outcome of a compose job, as the completion notification reports it.
enum class FinishStatusToastType { Success = 0, Error = 1 };

inline const QString STATUS_TOAST_TITLE = QStringLiteral("Video Composing");
inline const QString SUCCESS_TOAST_MESSAGE = QStringLiteral("A video has been composed successfully\r\nClick to open");
inline const QString ERROR_TOAST_MESSAGE = QStringLiteral("Failed to compose a video");

// URL encoding of the launch arguments (UTF-8; letters, digits and -_.!*() kept; space -> '+'; else %xx lower-case).
QString urlEncode(const QString& text);

// The completion notification for a finished job. Its launch arguments name this process's instance
// key; a success's also ask for the rendered video to be opened, which is why the process waits for
// its click. Reads only the constants above, AppState::UniqueInstanceId() and, for the body's fallback
// line on desktops that cannot deliver a click, AppState::LastFile.
Notification completionNotification(FinishStatusToastType type);

// The notifier of this process, made on the session bus on first use; App answers its clicks.
DesktopNotifier& completionNotifier();

// Shows completionNotification(type) at once; see DesktopNotifier::show.
void showCompletionToast(FinishStatusToastType type);

} // namespace tessaly
