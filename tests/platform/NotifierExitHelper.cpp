// A program that shows the completion notification on the process's notifier, as the page does, and
// ends on the test server's signal org.tessaly.Test.Marker: "--no-exec" ends it without ever running
// the application's loop.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>

#include "page/CompletionToast.h"

int main(int argc, char** argv)
{
    using namespace tessaly;
    QCoreApplication app(argc, argv);
    const bool runsTheLoop = !app.arguments().contains(QStringLiteral("--no-exec"));

    QEventLoop waiting;
    QObject* const ender = runsTheLoop ? static_cast<QObject*>(&app) : &waiting;
    // On the notifier's own connection, so the signal comes after the answer to its Notify.
    if (!QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/"), QStringLiteral("org.tessaly.Test"),
                                               QStringLiteral("Marker"), ender, SLOT(quit()))) {
        return 2;
    }

    showCompletionToast(FinishStatusToastType::Success);
    if (runsTheLoop) {
        return QCoreApplication::exec();
    }
    waiting.exec();
    return 0;
}
