#include <gtest/gtest.h>

#include "page/CompletionToast.h"
#include "support/Await.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TessalyProcess.h"

namespace tessaly {
namespace {

// The whole way of a click: the notifier starts the real program with the toast's launch arguments,
// and that process hands them to the running instance the arguments name.
TEST(ToastClickRouting, AClickReachesTheRunningInstanceThatOwnsTheToast)
{
    test::Session session;
    // The process the click starts inherits this one's environment: so it shares the owner's session.
    session.adopt();
    const QString program = QString::fromStdString(test::tessalyBinary().string());

    test::TessalyProcess owner(session, {});
    const QString key = owner.waitForKey();
    ASSERT_FALSE(key.isEmpty()) << "the running instance reported no key";
    ASSERT_FALSE(owner.waitForLine(QStringLiteral("launch ")).isEmpty()) << "its own start";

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
    const QString handled = owner.waitForLine(QStringLiteral("launch "));
    EXPECT_TRUE(handled.endsWith(QLatin1Char(' ') + arguments)) << handled.toStdString();
}

} // namespace
} // namespace tessaly
