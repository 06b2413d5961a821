#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QDBusConnection>
#include <QEventLoopLocker>
#include <QObject>
#include <QString>

namespace tessaly {

// One notification as this program asks the desktop to show it.
struct Notification {
    // Notifications of one tag replace each other on screen; an empty tag replaces nothing.
    QString tag;
    QString summary;
    // Its lines may end in "\r\n", "\r" or "\n".
    QString body;
    // What a click on the notification hands back, through DesktopNotifier::activated.
    QString launchArguments;
    // What a click does, in words, where the desktop shows the notification's action (the program's
    // name when empty). One action only: a second one of the same meaning reads as two choices.
    QString actionLabel;
    // A line added to the body where the desktop cannot deliver a click, so the user still has what
    // the click would have given (a file's path, say); none when empty.
    QString fallbackLine;
    // The click is worth having even once every window has closed: the process then stays until the
    // notification is clicked or closed.
    bool keepsProcessAlive = false;
};

// The client of org.freedesktop.Notifications on one bus. Notifications are sent one after the other
// (one may replace the one before it, so it needs that one's id first). A click on one of ours comes
// back to this process as activated(), with the desktop's activation token for the window or program
// the click brings up.
//
// Clickable notifications are withdrawn when the application quits: the server delivers a click only to
// the connection that sent the notification, so one left behind by an ended process would do nothing.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifier(QDBusConnection bus, std::chrono::milliseconds callTimeout = std::chrono::seconds(2),
                             QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Returns at once; the server is asked in the background. A notification that cannot be shown (no
    // server, no bus, a refusal, no answer in time) costs one warning and changes nothing else.
    void show(Notification notification);

Q_SIGNALS:
    // The user clicked one of our notifications, or its button. `activationToken` is empty when the
    // server sent none.
    void activated(const QString& launchArguments, const QString& activationToken);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onActivationToken(uint id, const QString& token);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Pending {
        Notification notification;
        std::unique_ptr<QEventLoopLocker> keepAlive;
    };
    struct Shown {
        QString tag;
        QString launchArguments;
        QString activationToken;
        bool clickable = false;
        std::unique_ptr<QEventLoopLocker> keepAlive;
    };

    QCoro::Task<> sendQueued();
    QCoro::Task<> send(Pending pending);
    // Takes our clickable notifications off the screen and lets go of the bus while Qt's D-Bus
    // machinery still exists, which a notifier held in a static outlives.
    void detach();

    std::optional<QDBusConnection> m_bus;
    std::chrono::milliseconds m_callTimeout;
    std::deque<Pending> m_queue;
    bool m_sending = false;
    std::map<uint, Shown> m_shown;
    std::map<QString, uint> m_idByTag;
};

} // namespace tessaly
