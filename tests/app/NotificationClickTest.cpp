#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

// Before the headers with namespaces of their own, which moc does not follow.
namespace {

// Stands in for the desktop's opener: notes what it was asked to open, and the activation token the
// opener would have been started with.
class Opener : public QObject {
    Q_OBJECT
public:
    Opener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~Opener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
    QStringList tokens;
public Q_SLOTS:
    void open(const QUrl& url)
    {
        urls.append(url);
        tokens.append(qEnvironmentVariable("XDG_ACTIVATION_TOKEN", QStringLiteral("none")));
    }
};

} // namespace

#include "app/App.h"
#include "page/CompletionToast.h"
#include "support/Await.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// The whole way of a click: the application that showed the notification gets it back from the server
// and carries it out itself.
class NotificationClick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application's notifier is on the session bus, which Qt connects to on first use.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        m_server = std::make_unique<test::FakeNotificationServer>(
            m_bus.connect(QStringLiteral("server")), QStringList{QStringLiteral("actions"), QStringLiteral("body")});
        m_app = std::make_unique<App>(PageType{QStringLiteral("Tests.Page"), [] { return new QWidget(); }});
        m_app->launch({});
        ASSERT_NE(m_app->window(), nullptr);
    }
    void TearDown() override { App::LastFile.reset(); }

    uint show(FinishStatusToastType type)
    {
        const std::size_t before = m_server->notifications().size();
        showCompletionToast(type);
        EXPECT_TRUE(test::waitUntil([&] { return m_server->notifications().size() > before; }));
        return m_server->notifications().back().id;
    }

    test::PrivateBus m_bus;
    std::unique_ptr<test::FakeNotificationServer> m_server;
    std::unique_ptr<App> m_app;
};

TEST_F(NotificationClick, OnTheSuccessNotificationOpensTheVideoWithTheClicksToken)
{
    test::TempDir dir;
    App::LastFile = LocalFile(dir / "rendered (2).mp4");
    Opener opener;
    qputenv("XDG_ACTIVATION_TOKEN", "spent-on-our-own-start");
    const uint id = show(FinishStatusToastType::Success);
    m_app->window()->hide();

    m_server->click(id, QStringLiteral("default"), QStringLiteral("token-7"));
    ASSERT_TRUE(test::waitUntil([&] { return !opener.urls.isEmpty(); })) << "the video was not opened";
    EXPECT_EQ(opener.urls,
              QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((dir / "rendered (2).mp4").string()))});
    EXPECT_EQ(opener.tokens, QStringList{QStringLiteral("token-7")});
    // The window is left alone, and the token goes with the one open it was given for.
    EXPECT_FALSE(m_app->window()->isVisible());
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));

    m_server->click(id, QStringLiteral("default"));
    ASSERT_TRUE(test::waitUntil([&] { return opener.urls.size() == 2; }));
    EXPECT_EQ(opener.tokens.at(1), QStringLiteral("none"));
}

TEST_F(NotificationClick, OnTheErrorNotificationBringsTheWindowUp)
{
    Opener opener;
    const uint id = show(FinishStatusToastType::Error);
    m_app->window()->hide();

    m_server->click(id, QStringLiteral("default"));
    EXPECT_TRUE(test::waitUntil([&] { return m_app->window()->isVisible(); })) << "the window stayed hidden";
    EXPECT_TRUE(opener.urls.isEmpty());
}

} // namespace
} // namespace tessaly

#include "NotificationClickTest.moc"
