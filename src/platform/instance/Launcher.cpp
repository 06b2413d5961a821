#include "platform/instance/Launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <QCoroDBus>

namespace tessaly {

QCoro::Task<bool> Launcher::LaunchFileAsync(StorageFile file)
{
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(file.Path()));
}

QCoro::Task<bool> Launcher::ShowInFolderAsync(StorageFile file)
{
    const QUrl item = QUrl::fromLocalFile(file.Path());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("ShowItems"));
        // FileManager1 takes URIs: a space or a non-ASCII letter in the path must travel escaped.
        call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
        // Without a file manager on the bus the call fails at once (no service to activate); a file
        // manager being started by the bus answers within its activation time.
        const QDBusPendingCall pending = bus.asyncCall(call, 5000);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            co_return true;
        }
    }
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.Path()).absolutePath()));
}

} // namespace tessaly
