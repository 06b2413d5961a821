#pragma once

#include <mutex>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace tessaly::test {

// A desktop notification server on a private D-Bus daemon, for tests that check what the program
// announces. The daemon's address goes into DBUS_SESSION_BUS_ADDRESS, so it must be started before
// anything in the process first touches the session bus. The server answers on a thread of its own,
// so the program's blocking calls to it cannot wait on the test's event loop.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        QString summary;
        QString body;
    };

    FakeNotificationServer();
    ~FakeNotificationServer() override;

    // False when the daemon could not be started or the name not taken.
    bool start();
    std::vector<Notification> notifications() const;

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QProcess daemon_;
    QThread thread_;
    mutable std::mutex mutex_;
    std::vector<Notification> notifications_;
};

} // namespace tessaly::test
