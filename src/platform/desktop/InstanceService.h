#pragma once

#include <chrono>
#include <memory>

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tessaly {

// One launch of the program: its launch arguments ("instance=KEY&launchFile=true" and the like, empty
// for a plain start) and the desktop's permission to take the focus that came with it (XDG activation
// token or startup id; empty when the launcher gave none).
struct Launch {
    QString arguments;
    QString activationToken;
};

// This process's instance on the session bus. Each running window holds the bus name of its instance
// key (instanceBusName) and serves org.freedesktop.Application at /org/tessaly/Tessaly: Activate is a
// launch without arguments, ActivateAction("launch", [arguments]) a launch with them, and the platform
// data's "activation-token" (or "desktop-startup-id") comes along. The bus drops the name when the
// process ends, however it ends, so a gone owner's key is free for the next process to take.
class InstanceService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // How long a process waits for the holder of a key to take its launch.
    static constexpr std::chrono::milliseconds kHandOverTimeout{5000};

    // Takes the bus name of `key` for this process. When another process holds it, hands `launch` to
    // that process instead and returns nothing; the launch is then carried out there, and only there.
    // Fails with an IOError that names the key when the bus refuses the name, and when the holder does
    // not take the launch within kHandOverTimeout (it is hung, or ended meanwhile); a launch that failed
    // so is never carried out later.
    static std::unique_ptr<InstanceService> claimOrHandOver(QDBusConnection bus, const QString& key,
                                                            const Launch& launch);
    ~InstanceService() override;

Q_SIGNALS:
    // Another process handed this one a launch; emitted from the event loop.
    void launchRequested(const QString& arguments, const QString& activationToken);

public Q_SLOTS:
    // org.freedesktop.Application, as other processes call it; not for calling from here.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& actionName, const QVariantList& parameter,
                                     const QVariantMap& platformData);

private:
    InstanceService(QDBusConnection bus, QString busName);
    void launchIfInTime(const QString& arguments, const QVariantMap& platformData);

    QDBusConnection m_bus;
    QString m_busName;
};

// The bus name that the holder of `key` owns. Any key, of any length or content, gives a short valid
// name of its own: a hash of its UTF-16 code units under our application id.
QString instanceBusName(const QString& key);

} // namespace tessaly
