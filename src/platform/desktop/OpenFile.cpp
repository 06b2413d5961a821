#include "platform/desktop/OpenFile.h"

#include "platform/desktop/ActivationToken.h"

#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QUrl>

namespace tessaly {

namespace {

QUrl urlOf(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

} // namespace

bool openFile(const std::filesystem::path& file, const QString& activationToken)
{
    // The opener (xdg-open) inherits our environment. Whatever token is there already was spent on our
    // own start; the opener may only carry the one given here.
    if (activationToken.isEmpty()) {
        qunsetenv(kActivationTokenVariable);
    } else {
        qputenv(kActivationTokenVariable, activationToken.toUtf8());
    }
    const bool handedOver = QDesktopServices::openUrl(urlOf(file));
    qunsetenv(kActivationTokenVariable);
    return handedOver;
}

QCoro::Task<bool> showInFileManager(std::filesystem::path file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // FileManager1 takes URIs: a space or a non-ASCII letter in the path must travel escaped.
        call << QStringList{urlOf(file).toString(QUrl::FullyEncoded)} << QString();
        // Without a file manager on the bus the call fails at once (no service to activate); a file
        // manager being started by the bus answers within its activation time.
        const QDBusPendingCall pending = bus.asyncCall(call, 5000);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            co_return true;
        }
    }
    co_return QDesktopServices::openUrl(urlOf(file.parent_path()));
}

} // namespace tessaly
