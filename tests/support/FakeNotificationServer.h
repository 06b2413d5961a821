#pragma once

#include <mutex>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace tessaly::test {

struct RecordedNotification {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint id = 0;
};

// The object on the bus; lives on the server's thread.
class NotificationServerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationServerObject(QStringList capabilities, bool answers)
        : capabilities_(std::move(capabilities)), answers_(answers)
    {
    }

    std::vector<RecordedNotification> notifications() const
    {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    std::vector<uint> closed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

public Q_SLOTS:
    QStringList GetCapabilities(const QDBusMessage& message)
    {
        if (!answers_) {
            message.setDelayedReply(true); // and never reply
        }
        return capabilities_;
    }

    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion)
    {
        vendor = QStringLiteral("tessaly tests");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        std::lock_guard lock(mutex_);
        const uint id = replacesId != 0 ? replacesId : nextId_++;
        notifications_.push_back({appName, replacesId, icon, summary, body, actions, hints, expireTimeout, id});
        return id;
    }

    void CloseNotification(uint id)
    {
        {
            std::lock_guard lock(mutex_);
            closed_.push_back(id);
        }
        Q_EMIT NotificationClosed(id, 3);
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void ActivationToken(uint id, const QString& activationToken);
    void NotificationClosed(uint id, uint reason);

private:
    QStringList capabilities_;
    bool answers_;
    mutable std::mutex mutex_;
    std::vector<RecordedNotification> notifications_;
    std::vector<uint> closed_;
    uint nextId_ = 7;
};

// A notification server as small as the tests need: it records Notify and CloseNotification, answers
// the capabilities it is given (or never answers) and emits the signals a real server sends on clicks.
// It runs on a thread of its own, so it keeps answering while the code under test blocks on a call.
class FakeNotificationServer {
public:
    FakeNotificationServer(QDBusConnection bus, QStringList capabilities, bool answers = true)
        : bus_(std::move(bus)), object_(new NotificationServerObject(std::move(capabilities), answers))
    {
        // Registered first: Qt gives the object a signal relay of its own, which moves along with it.
        bus_.registerObject(kPath, object_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        thread_.start();
        object_->moveToThread(&thread_);
        bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    ~FakeNotificationServer()
    {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(kPath);
        QMetaObject::invokeMethod(
            object_, [object = object_] { delete object; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    std::vector<RecordedNotification> notifications() const { return object_->notifications(); }
    std::vector<uint> closed() const { return object_->closed(); }

    // Sends the signals from the server's own thread, in the order of the calls.
    void click(uint id, const QString& actionKey, const QString& activationToken = {})
    {
        QMetaObject::invokeMethod(object_, [object = object_, id, actionKey, activationToken] {
            if (!activationToken.isEmpty()) {
                Q_EMIT object->ActivationToken(id, activationToken);
            }
            Q_EMIT object->ActionInvoked(id, actionKey);
        });
    }
    void dismiss(uint id)
    {
        QMetaObject::invokeMethod(object_, [object = object_, id] { Q_EMIT object->NotificationClosed(id, 2); });
    }

    // Signals org.tessaly.Test.Marker after every answer the server has given so far (the bus keeps one
    // sender's messages in order): a client that has received it has received those answers too.
    void sendMarker()
    {
        QMetaObject::invokeMethod(object_, [bus = bus_] {
            bus.send(QDBusMessage::createSignal(QStringLiteral("/"), QStringLiteral("org.tessaly.Test"),
                                                QStringLiteral("Marker")));
        });
    }

private:
    inline static const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    QDBusConnection bus_;
    QThread thread_;
    NotificationServerObject* object_;
};

// Counts the markers that reach one connection.
class MarkerCatcher : public QObject {
    Q_OBJECT

public:
    explicit MarkerCatcher(QDBusConnection bus)
    {
        bus.connect(QString(), QStringLiteral("/"), QStringLiteral("org.tessaly.Test"), QStringLiteral("Marker"), this,
                    SLOT(catchMarker()));
        // A round trip: the bus has taken the subscription before anyone can send a marker.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }

    int caught() const { return caught_; }

public Q_SLOTS:
    void catchMarker() { ++caught_; }

private:
    int caught_ = 0;
};

} // namespace tessaly::test
