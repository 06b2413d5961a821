#include "platform/desktop/InstanceService.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include "Version.h"
#include "platform/core/Error.h"

namespace tessaly {

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const QString kObjectPath = QStringLiteral("/org/tessaly/Tessaly");
const QString kInterface = QStringLiteral("org.freedesktop.Application");
const QString kLaunchAction = QStringLiteral("launch");
const QString kActivationTokenKey = QStringLiteral("activation-token");
const QString kStartupIdKey = QStringLiteral("desktop-startup-id");
// When the sender stops waiting, in microseconds of the machine's monotonic clock (steady_clock): a
// launch that arrives later is refused, for its sender has reported it as failed by then.
const QString kDeadlineKey = QStringLiteral("org.tessaly.deadline");
// The deadline lies this far before the sender stops waiting, so that an answer given just before the
// deadline still reaches the sender in time.
constexpr auto kAnswerMargin = 1s;
// An owner that ends while we hand a launch to it frees its name; we then try to take the name again.
constexpr int kAttempts = 3;

qint64 monotonicMicroseconds()
{
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

QString describeKey(const QString& key)
{
    return QStringLiteral("the running instance for key \"%1\"").arg(key);
}

QVariantMap platformDataOf(const Launch& launch)
{
    QVariantMap data{
        {kDeadlineKey, monotonicMicroseconds() +
                           duration_cast<microseconds>(InstanceService::kHandOverTimeout - kAnswerMargin).count()}};
    if (!launch.activationToken.isEmpty()) {
        data.insert(kActivationTokenKey, launch.activationToken);
        data.insert(kStartupIdKey, launch.activationToken);
    }
    return data;
}

} // namespace

QString instanceBusName(const QString& key)
{
    // The UTF-16 code units themselves, so that keys differing only in unpaired surrogates stay apart.
    const QByteArrayView units(reinterpret_cast<const char*>(key.utf16()), key.size() * 2);
    const QByteArray hash = QCryptographicHash::hash(units, QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("%1.Instance.K%2").arg(QLatin1String(kApplicationId), QLatin1String(hash));
}

InstanceService::InstanceService(QDBusConnection bus, QString busName)
    : m_bus(std::move(bus)), m_busName(std::move(busName))
{
}

InstanceService::~InstanceService()
{
    m_bus.unregisterObject(kObjectPath);
    m_bus.unregisterService(m_busName);
}

std::unique_ptr<InstanceService> InstanceService::claimOrHandOver(QDBusConnection bus, const QString& key,
                                                                  const Launch& launch)
{
    const QString name = instanceBusName(key);
    std::unique_ptr<InstanceService> service(new InstanceService(bus, name));
    // Served before the name is ours, so that whoever finds the name finds the object too.
    if (!bus.registerObject(kObjectPath, service.get(), QDBusConnection::ExportScriptableSlots)) {
        throw IOError(QStringLiteral("serving %1 on the session bus: the path is taken").arg(kObjectPath));
    }
    QDBusConnectionInterface* names = bus.interface();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken = names->registerService(
            name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (!taken.isValid()) {
            throw IOError(QStringLiteral("taking the bus name %1 for the instance key \"%2\": %3")
                              .arg(name, key, taken.error().message()));
        }
        if (taken.value() == QDBusConnectionInterface::ServiceRegistered) {
            return service;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(name, kObjectPath, kInterface, QStringLiteral("ActivateAction"));
        call << kLaunchAction << QVariantList{launch.arguments} << platformDataOf(launch);
        // Nothing else is going on in this process: it only waits for the answer.
        const QDBusMessage answer = bus.call(call, QDBus::Block, static_cast<int>(kHandOverTimeout.count()));
        if (answer.type() == QDBusMessage::ReplyMessage) {
            return nullptr;
        }
        if (names->isServiceRegistered(name)) {
            if (answer.errorName() == QDBusError::errorString(QDBusError::NoReply)) {
                throw IOError(QStringLiteral("%1 did not answer within %2 s")
                                  .arg(describeKey(key))
                                  .arg(duration_cast<seconds>(kHandOverTimeout).count()));
            }
            throw IOError(QStringLiteral("%1 refused the launch: %2: %3")
                              .arg(describeKey(key), answer.errorName(), answer.errorMessage()));
        }
    }
    throw IOError(QStringLiteral("%1 kept ending while the launch was handed to it").arg(describeKey(key)));
}

void InstanceService::Activate(const QVariantMap& platformData)
{
    launchIfInTime({}, platformData);
}

void InstanceService::Open(const QStringList& /*uris*/, const QVariantMap& /*platformData*/)
{
    sendErrorReply(QDBusError::NotSupported,
                   QStringLiteral("%1 opens no files it is given").arg(QLatin1String(kDisplayName)));
}

void InstanceService::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                     const QVariantMap& platformData)
{
    if (actionName != kLaunchAction || parameter.size() != 1 ||
        parameter[0].metaType() != QMetaType::fromType<QString>()) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("the one action is \"%1\", with the launch arguments as its one string parameter")
                           .arg(kLaunchAction));
        return;
    }
    launchIfInTime(parameter[0].toString(), platformData);
}

void InstanceService::launchIfInTime(const QString& arguments, const QVariantMap& platformData)
{
    if (const QVariant deadline = platformData.value(kDeadlineKey); deadline.isValid()) {
        bool valid = false;
        const qint64 microseconds = deadline.toLongLong(&valid);
        if (!valid || monotonicMicroseconds() > microseconds) {
            sendErrorReply(QDBusError::TimedOut,
                           QStringLiteral("the launch came after its sender had stopped waiting"));
            return;
        }
    }
    QString token = platformData.value(kActivationTokenKey).toString();
    if (token.isEmpty()) {
        token = platformData.value(kStartupIdKey).toString();
    }
    // After the answer, so that the sender is free at once and many senders are answered in turn.
    QMetaObject::invokeMethod(
        this, [this, arguments, token] { Q_EMIT launchRequested(arguments, token); }, Qt::QueuedConnection);
}

} // namespace tessaly
