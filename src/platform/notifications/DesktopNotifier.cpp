#include "platform/notifications/DesktopNotifier.h"

#include <utility>

#include <QCoreApplication>
#include <QCoroDBus>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>
#include <QPointer>

#include "Version.h"
#include "platform/core/Error.h"

namespace tessaly {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = kService;

// The click itself and the visible button: the only action keys we answer.
const QString kDefaultAction = QStringLiteral("default");

const char* const kSignalSlots[][2] = {
    {"ActionInvoked", SLOT(onActionInvoked(uint, QString))},
    {"ActivationToken", SLOT(onActivationToken(uint, QString))},
    {"NotificationClosed", SLOT(onNotificationClosed(uint, uint))},
};

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString plainLines(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// Servers with "body-markup" read the body as a small subset of HTML, where a path holding "&" or "<"
// would be cut short or rejected.
QString escapeMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += QStringLiteral("&amp;");
            break;
        case '<':
            escaped += QStringLiteral("&lt;");
            break;
        case '>':
            escaped += QStringLiteral("&gt;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A free function, not a member: the notifier may be gone when the answer comes.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected()) {
        throw IOError(QStringLiteral("not connected to D-Bus: %1").arg(bus.lastError().message()));
    }
    const QDBusPendingCall pending = bus.asyncCall(message, static_cast<int>(timeout.count()));
    QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw IOError(QStringLiteral("%1 of %2: %3: %4")
                          .arg(message.member(), kService, reply.errorName(), reply.errorMessage()));
    }
    co_return reply;
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, std::chrono::milliseconds callTimeout, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_callTimeout(callTimeout)
{
    if (m_bus->isConnected()) {
        for (const auto& [name, slot] : kSignalSlots) {
            m_bus->connect(kService, kPath, kInterface, QLatin1String(name), this, slot);
        }
    }
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &DesktopNotifier::detach);
        // A program that never runs the event loop does not emit aboutToQuit.
        connect(app, &QObject::destroyed, this, &DesktopNotifier::detach);
    }
}

DesktopNotifier::~DesktopNotifier()
{
    detach();
}

void DesktopNotifier::show(Notification notification)
{
    // Held from now on, so that a window closed before the server answers does not end the process.
    auto keepAlive = notification.keepsProcessAlive ? std::make_unique<QEventLoopLocker>() : nullptr;
    m_queue.push_back({std::move(notification), std::move(keepAlive)});
    if (!m_sending) {
        m_sending = true;
        auto sending = sendQueued(); // runs on by itself and reports its own failures
        Q_UNUSED(sending);
    }
}

QCoro::Task<> DesktopNotifier::sendQueued()
{
    const QPointer<DesktopNotifier> self(this);
    while (!m_queue.empty()) {
        Pending pending = std::move(m_queue.front());
        m_queue.pop_front();
        const QString summary = pending.notification.summary;
        try {
            co_await send(std::move(pending));
        } catch (const std::exception& error) {
            // The work the notification reports on is done either way; losing it must not undo that.
            qWarning().noquote() << QStringLiteral("Could not show the notification \"%1\": %2")
                                        .arg(oneLine(summary), oneLine(describeError(error)));
        }
        if (!self) {
            co_return;
        }
    }
    m_sending = false;
}

QCoro::Task<> DesktopNotifier::send(Pending pending)
{
    if (!m_bus) {
        throw InvalidOperationError(QStringLiteral("the application is quitting"));
    }
    const QPointer<DesktopNotifier> self(this);
    const QDBusConnection bus = *m_bus;
    const QDBusMessage capabilitiesReply = co_await call(
        bus, QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
        m_callTimeout);
    if (!self || !m_bus) {
        co_return;
    }
    const QStringList capabilities = capabilitiesReply.arguments().value(0).toStringList();
    const bool clickable = capabilities.contains(QStringLiteral("actions"));

    const Notification& notification = pending.notification;
    QString body = plainLines(notification.body);
    if (!clickable && !notification.fallbackLine.isEmpty()) {
        body += (body.isEmpty() ? QString() : QStringLiteral("\n")) + notification.fallbackLine;
    }
    if (capabilities.contains(QStringLiteral("body-markup"))) {
        body = escapeMarkup(body);
    }
    QStringList actions;
    if (clickable) {
        const QString& label = notification.actionLabel;
        actions << kDefaultAction << (label.isEmpty() ? QString::fromLatin1(kDisplayName) : label);
    }
    const auto earlier = notification.tag.isEmpty() ? m_idByTag.end() : m_idByTag.find(notification.tag);
    const uint replacesId = earlier == m_idByTag.end() ? 0 : earlier->second;
    const QString applicationId = QString::fromLatin1(kApplicationId);
    const QVariantMap hints{{QStringLiteral("desktop-entry"), applicationId}};

    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    notify << QString::fromLatin1(kDisplayName) << replacesId << applicationId << notification.summary << body
           << actions << hints << -1;
    const QDBusMessage notifyReply = co_await call(bus, notify, m_callTimeout);
    if (!self || !m_bus) {
        co_return;
    }
    bool isId = false;
    const uint id = notifyReply.arguments().value(0).toUInt(&isId);
    if (!isId || id == 0) {
        throw IOError(QStringLiteral("Notify of %1 answered no notification id").arg(kService));
    }
    // A server may give the replacement a new id; the old one is gone from the screen either way.
    if (replacesId != 0 && replacesId != id) {
        m_shown.erase(replacesId);
    }
    if (!notification.tag.isEmpty()) {
        m_idByTag[notification.tag] = id;
    }
    // Without clicks there is nothing to wait for.
    m_shown[id] = Shown{notification.tag,
                        notification.launchArguments,
                        {},
                        clickable,
                        clickable ? std::move(pending.keepAlive) : nullptr};
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    const auto shown = m_shown.find(id);
    if (shown == m_shown.end() || actionKey != kDefaultAction) {
        return;
    }
    // A token is good for one activation; a later click brings its own or none.
    const QString token = std::exchange(shown->second.activationToken, QString());
    // Let go only once the click has been handled, so that its work is done before the process may end.
    const auto handled = std::move(shown->second.keepAlive);
    Q_EMIT activated(shown->second.launchArguments, token);
}

void DesktopNotifier::onActivationToken(uint id, const QString& token)
{
    // Servers send the token just before ActionInvoked, for the click that follows.
    if (const auto shown = m_shown.find(id); shown != m_shown.end()) {
        shown->second.activationToken = token;
    }
}

void DesktopNotifier::onNotificationClosed(uint id, uint /*reason*/)
{
    const auto shown = m_shown.find(id);
    if (shown == m_shown.end()) {
        return;
    }
    if (const auto tagged = m_idByTag.find(shown->second.tag); tagged != m_idByTag.end() && tagged->second == id) {
        m_idByTag.erase(tagged);
    }
    m_shown.erase(shown);
}

void DesktopNotifier::detach()
{
    if (!m_bus) {
        return;
    }
    if (m_bus->isConnected()) {
        for (const auto& [id, shown] : m_shown) {
            // One that only informs (a server without clicks) stays: its text is still of use.
            if (!shown.clickable) {
                continue;
            }
            QDBusMessage close =
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
            close << id;
            // Blocking, but bounded: the process is on its way out. A refusal is not reported: the server
            // has either dropped the notification already or is gone with it.
            m_bus->call(close, QDBus::Block, static_cast<int>(m_callTimeout.count()));
        }
        for (const auto& [name, slot] : kSignalSlots) {
            m_bus->disconnect(kService, kPath, kInterface, QLatin1String(name), this, slot);
        }
    }
    m_shown.clear();
    m_idByTag.clear();
    m_queue.clear();
    m_bus.reset();
}

} // namespace tessaly
