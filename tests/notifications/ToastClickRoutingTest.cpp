#include <gtest/gtest.h>

#include <QProcess>

#include "FakeNotificationServer.h"
#include "PrivateBus.h"
#include "page/CompletionToast.h"
#include "support/Await.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// The next stderr line of the process that starts with the prefix; empty when none came in time.
QString waitForLine(QProcess& process, QString& pending, const QString& prefix)
{
    QString found;
    test::waitUntil([&] {
        pending += QString::fromUtf8(process.readAllStandardError());
        for (qsizetype end; found.isEmpty() && (end = pending.indexOf(u'\n')) >= 0;) {
            const QString line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith(prefix)) {
                found = line;
            }
        }
        return !found.isEmpty();
    });
    return found;
}

// The whole way of a click: the notifier starts the real program with the toast's launch arguments,
// and that process hands them to the running instance the arguments name.
TEST(ToastClickRouting, AClickReachesTheRunningInstanceThatOwnsTheToast)
{
    test::TempDir runtime;
    test::TempDir config;
    // Set here, so the process the click starts shares the owner's session.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    qputenv("TESSALY_TRACE_ACTIVATIONS", "1");
    const QString program = qEnvironmentVariable("TESSALY_BINARY");

    QProcess owner;
    owner.start(program, {});
    ASSERT_TRUE(owner.waitForStarted(5000)) << owner.errorString().toStdString();
    QString ownerOutput;
    const QString key = waitForLine(owner, ownerOutput, QStringLiteral("instance ")).mid(9);
    ASSERT_FALSE(key.isEmpty()) << "the running instance reported no key";
    ASSERT_FALSE(waitForLine(owner, ownerOutput, QStringLiteral("launch ")).isEmpty()) << "its own start";

    test::PrivateBus bus;
    test::FakeNotificationServer server(bus.connect(QStringLiteral("server")), {QStringLiteral("actions")});
    const ToastNotifier notifier({bus.connect(QStringLiteral("client")), program, std::chrono::seconds(2)});
    // The owner's toast: ours, with the owner's key in its launch arguments.
    ToastNotification toast = GetNotificationWithMessage(FinishStatusToastType::Success);
    XmlDocument content = toast.Content();
    XmlAttribute launch = content.CreateAttribute(QStringLiteral("launch"));
    const QString arguments = QStringLiteral("instance=%1&launchFile=true").arg(urlEncode(key));
    launch.SetNodeValue(arguments);
    content.FirstChild().Attributes().SetNamedItem(launch);
    notifier.Show(toast);
    ASSERT_TRUE(test::waitUntil([&] { return !server.notifications().empty(); }));

    server.click(server.notifications().front().id, QStringLiteral("default"), QStringLiteral("token-7"));
    const QString handled = waitForLine(owner, ownerOutput, QStringLiteral("launch "));
    EXPECT_TRUE(handled.endsWith(QLatin1Char(' ') + arguments)) << handled.toStdString();

    owner.kill();
    owner.waitForFinished(5000);
    qunsetenv("TESSALY_TRACE_ACTIVATIONS");
}

} // namespace
} // namespace tessaly
