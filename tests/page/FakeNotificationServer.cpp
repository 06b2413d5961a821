/*
 * Runs a private D-Bus daemon, takes the desktop notification name on it and records the summary
 * and body of each Notify call. Calls are answered on the server's own thread while the test reads
 * from another, so both sides take the same mutex and the reader gets a copy.
 */
#include "FakeNotificationServer.h"

#include <QDBusError>

namespace tessaly::test {

namespace {
const QString kConnectionName = QStringLiteral("fake-notification-server");
}

FakeNotificationServer::FakeNotificationServer() = default;

FakeNotificationServer::~FakeNotificationServer()
{
    // The thread ends before the connection and the daemon go, so no call is still running in this
    // object while it is torn down.
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(kConnectionName);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
}

bool FakeNotificationServer::start()
{
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
        return false;
    }
    // With --print-address=1 the daemon writes its address to standard output as one line.
    const QByteArray address = daemon_.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), kConnectionName);
    thread_.start();
    moveToThread(&thread_);
    return bus.isConnected() && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const
{
    std::lock_guard lock(mutex_);
    return notifications_;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("actions")};
}

uint FakeNotificationServer::Notify(const QString&, uint replacesId, const QString&, const QString& summary,
                                    const QString& body, const QStringList&, const QVariantMap&, int)
{
    std::lock_guard lock(mutex_);
    notifications_.push_back({summary, body});
    // A replacement is appended too, so new ids follow the list's length: a first call gives 1,
    // replacing it gives 1 again, and the next new one gives 3.
    return replacesId != 0 ? replacesId : static_cast<uint>(notifications_.size());
}

void FakeNotificationServer::CloseNotification(uint) {}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

} // namespace tessaly::test
