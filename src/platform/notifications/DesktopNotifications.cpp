#include "platform/notifications/DesktopNotifications.h"

#include <utility>

#include <QCoreApplication>
#include <QCoroDBus>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/core/Error.h"

namespace tessaly {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

const QString kAppName = QStringLiteral("Tessaly");
// The application id: the installed icon (hicolor/scalable/apps/org.tessaly.Tessaly.svg) and the
// desktop file (org.tessaly.Tessaly.desktop) are both named by it.
const QString kAppId = QStringLiteral("org.tessaly.Tessaly");

// The click itself and the visible button: the only action keys we answer.
const QString kDefaultAction = QStringLiteral("default");
const QString kButtonAction = QStringLiteral("button");

const QString kActivationTokenVariable = QStringLiteral("XDG_ACTIVATION_TOKEN");

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Servers with "body-markup" read the body as a small subset of HTML, where a path holding "&" or "<"
// would be cut short or rejected.
QString escapeMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': escaped += QStringLiteral("&amp;"); break;
        case '<': escaped += QStringLiteral("&lt;"); break;
        case '>': escaped += QStringLiteral("&gt;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

DesktopNotifications::DesktopNotifications(std::optional<QDBusConnection> bus, QString program,
                                           std::chrono::milliseconds timeout)
    : bus_(std::move(bus)), program_(std::move(program)), timeout_(timeout)
{
}

DesktopNotifications::~DesktopNotifications()
{
    detach();
}

void DesktopNotifications::show(DesktopToast toast)
{
    queue_.push_back(std::move(toast));
    if (!sending_) {
        sending_ = true;
        auto sending = sendQueued(); // runs on by itself; it reports its own failures
        Q_UNUSED(sending);
    }
}

void DesktopNotifications::attach()
{
    if (attached_ || detached_) {
        return;
    }
    attached_ = true;
    // The session bus is looked up here, not at construction: the notifier may be made before the
    // application object, and Qt's buses need one.
    if (!bus_) {
        bus_ = QDBusConnection::sessionBus();
    }
    if (bus_->isConnected()) {
        bus_->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        bus_->connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                      SLOT(onActivationToken(uint, QString)));
        bus_->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
    }
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &DesktopNotifications::detach);
        // A program that never runs the event loop does not emit aboutToQuit.
        connect(app, &QObject::destroyed, this, &DesktopNotifications::detach);
    }
}

QCoro::Task<> DesktopNotifications::sendQueued()
{
    // Keeps this object alive until the queue is empty, even if the last notifier handle goes away.
    const auto self = shared_from_this();
    while (!queue_.empty()) {
        DesktopToast toast = std::move(queue_.front());
        queue_.pop_front();
        const QString summary = toast.summary;
        try {
            auto sending = send(std::move(toast));
            co_await std::move(sending);
        } catch (const std::exception& error) {
            // The work the toast reports on is done either way; losing the toast must not undo it.
            qWarning().noquote() << QStringLiteral("Could not show the notification \"%1\": %2")
                                        .arg(oneLine(summary), oneLine(describeError(error)));
        }
    }
    sending_ = false;
}

QCoro::Task<QDBusMessage> DesktopNotifications::call(QDBusMessage message)
{
    if (detached_) {
        throw InvalidOperationError(QStringLiteral("the application is quitting"));
    }
    attach();
    if (!bus_->isConnected()) {
        throw IOError(QStringLiteral("not connected to D-Bus: %1").arg(bus_->lastError().message()));
    }
    const QDBusPendingCall pending = bus_->asyncCall(message, static_cast<int>(timeout_.count()));
    QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw IOError(QStringLiteral("%1 of %2: %3: %4")
                          .arg(message.member(), kService, reply.errorName(), reply.errorMessage()));
    }
    co_return reply;
}

QCoro::Task<> DesktopNotifications::send(DesktopToast toast)
{
    auto asking = call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
    const QDBusMessage capabilitiesReply = co_await std::move(asking);
    const QStringList capabilities = capabilitiesReply.arguments().value(0).toStringList();
    const bool clickable = capabilities.contains(QStringLiteral("actions"));

    QString body = toast.body;
    if (!clickable && !toast.fallbackLine.isEmpty()) {
        body += (body.isEmpty() ? QString() : QStringLiteral("\n")) + toast.fallbackLine;
    }
    if (capabilities.contains(QStringLiteral("body-markup"))) {
        body = escapeMarkup(body);
    }
    QStringList actions;
    if (clickable) {
        actions << kDefaultAction << (toast.buttonLabel.isEmpty() ? kAppName : toast.buttonLabel);
        if (!toast.buttonLabel.isEmpty()) {
            actions << kButtonAction << toast.buttonLabel;
        }
    }
    const auto earlier = toast.tag.isEmpty() ? idByTag_.end() : idByTag_.find(toast.tag);
    const uint replacesId = earlier == idByTag_.end() ? 0 : earlier->second;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kAppId}};

    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    notify << kAppName << replacesId << kAppId << toast.summary << body << actions << hints << -1;
    auto notifying = call(notify);
    const QDBusMessage notifyReply = co_await std::move(notifying);
    bool isId = false;
    const uint id = notifyReply.arguments().value(0).toUInt(&isId);
    if (!isId || id == 0) {
        throw IOError(QStringLiteral("Notify of %1 answered no notification id").arg(kService));
    }
    // A server may give the replacement a new id; the old one is gone from the screen either way.
    if (replacesId != 0 && replacesId != id) {
        shown_.erase(replacesId);
    }
    if (!toast.tag.isEmpty()) {
        idByTag_[toast.tag] = id;
    }
    shown_[id] = Shown{toast.tag, toast.launchArguments, {}, clickable};
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    const auto shown = shown_.find(id);
    if (shown == shown_.end() || (actionKey != kDefaultAction && actionKey != kButtonAction)) {
        return;
    }
    // A token is good for one activation; a later click brings its own or none.
    const QString token = std::exchange(shown->second.activationToken, QString());
    launch(shown->second.launchArguments, token);
}

void DesktopNotifications::onActivationToken(uint id, const QString& token)
{
    // Servers send the token just before ActionInvoked, for the launch that follows.
    if (const auto shown = shown_.find(id); shown != shown_.end()) {
        shown->second.activationToken = token;
    }
}

void DesktopNotifications::onNotificationClosed(uint id, uint /*reason*/)
{
    const auto shown = shown_.find(id);
    if (shown == shown_.end()) {
        return;
    }
    if (const auto tagged = idByTag_.find(shown->second.tag); tagged != idByTag_.end() && tagged->second == id) {
        idByTag_.erase(tagged);
    }
    shown_.erase(shown);
}

void DesktopNotifications::launch(const QString& launchArguments, const QString& activationToken) const
{
    QProcess process;
    process.setProgram(program_.isEmpty() ? QCoreApplication::applicationFilePath() : program_);
    if (!launchArguments.isEmpty()) {
        process.setArguments({QStringLiteral("--launch"), launchArguments});
    }
    // Our own start's token was spent long ago; the child may only carry the one of this click.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(kActivationTokenVariable);
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    if (!activationToken.isEmpty()) {
        environment.insert(kActivationTokenVariable, activationToken);
    }
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        qWarning().noquote() << QStringLiteral("Could not start %1 for a click on a notification: %2")
                                    .arg(process.program(), oneLine(process.errorString()));
    }
}

void DesktopNotifications::withdrawAll()
{
    if (!bus_ || !bus_->isConnected()) {
        return;
    }
    for (const auto& [id, shown] : shown_) {
        // One that only informs (a server without clicks) stays: its text is still of use.
        if (!shown.clickable) {
            continue;
        }
        QDBusMessage close =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        close << id;
        // Blocking, but bounded: the process is on its way out and has nothing else to do. A refusal
        // is not reported: the server has either dropped the notification already or is gone with it.
        bus_->call(close, QDBus::Block, static_cast<int>(timeout_.count()));
    }
    shown_.clear();
    idByTag_.clear();
}

void DesktopNotifications::detach()
{
    if (detached_) {
        return;
    }
    detached_ = true;
    withdrawAll();
    // Let go of the bus while Qt's D-Bus machinery still exists: a notifier held in a static outlives it.
    if (bus_ && attached_) {
        bus_->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
        bus_->disconnect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                         SLOT(onActivationToken(uint, QString)));
        bus_->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
    }
    bus_.reset();
}

} // namespace tessaly
