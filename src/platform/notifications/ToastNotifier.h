#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QString>

namespace tessaly {

class DesktopNotifications;
class ToastNotification;

struct ToastNotifierOptions {
    // The bus the notification server is on; the session bus when absent.
    std::optional<QDBusConnection> bus;
    // The program a click starts with "--launch <launch arguments>"; this program when empty.
    QString program;
    // The longest wait for one answer of the notification server.
    std::chrono::milliseconds callTimeout{2000};
};

// Shows toasts as freedesktop desktop notifications (org.freedesktop.Notifications). Copies share one
// connection to the server and one memory of what is on screen, so a toast replaces the earlier one of
// the same tag whichever copy showed it. A click on a toast starts a new process of the program with
// the toast's launch arguments; that process hands them to the instance they name.
//
// Notifications are withdrawn when the application quits: servers deliver a click only to the process
// that sent the notification, so one left behind by an ended process would do nothing when clicked.
class ToastNotifier {
public:
    explicit ToastNotifier(ToastNotifierOptions options = {});

    // Returns at once; the server is asked in the background. A notification that cannot be shown (no
    // server, no bus, a refusal, no answer in time) costs one warning on stderr and changes nothing
    // else. Fails with an InvalidArgumentError when the toast's content is not a toast document.
    void Show(const ToastNotification& notification) const;

private:
    std::shared_ptr<DesktopNotifications> notifications_;
};

} // namespace tessaly
