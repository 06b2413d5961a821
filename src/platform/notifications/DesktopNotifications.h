#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace tessaly {

// What one toast asks of the desktop, read from its document when it is shown.
struct DesktopToast {
    QString tag;
    QString summary;
    QString body;
    QString launchArguments;
    QString buttonLabel;
    QString fallbackLine;
};

// The client side of org.freedesktop.Notifications for one bus: sends toasts one after the other (a
// toast may replace the one before it, so it needs that one's id first), remembers which notifications
// on screen are ours, and turns a click on one of them into a new process of the program.
class DesktopNotifications : public QObject, public std::enable_shared_from_this<DesktopNotifications> {
    Q_OBJECT

public:
    DesktopNotifications(std::optional<QDBusConnection> bus, QString program, std::chrono::milliseconds timeout);
    ~DesktopNotifications() override;

    void show(DesktopToast toast);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onActivationToken(uint id, const QString& token);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        QString tag;
        QString launchArguments;
        QString activationToken;
        bool clickable = false;
    };

    // Connects to the bus and its signals once, and to the application's exit once it exists.
    void attach();
    QCoro::Task<> sendQueued();
    QCoro::Task<> send(DesktopToast toast);
    QCoro::Task<QDBusMessage> call(QDBusMessage message);
    void launch(const QString& launchArguments, const QString& activationToken) const;
    // Takes our notifications off the screen: once this process has ended nobody would answer a click.
    void withdrawAll();
    void detach();

    std::optional<QDBusConnection> bus_;
    bool attached_ = false;
    bool detached_ = false;
    QString program_;
    std::chrono::milliseconds timeout_;
    std::deque<DesktopToast> queue_;
    bool sending_ = false;
    std::map<uint, Shown> shown_;
    std::map<QString, uint> idByTag_;
};

} // namespace tessaly
