/*
 * Runs the desktop notifier against a fake notification server on a private bus, so each call can
 * be read back and each click or closing played by the test. A test usually starts a server with
 * chosen capabilities, makes a notifier, shows a notification and waits for the server's record of
 * it. Clicks and closings travel back as signals, which arrive some time later. Where a test
 * depends on an earlier signal having been handled, it sends a marker after it and waits for that.
 * The last tests cover how the application ends while notifications are on screen.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "support/Await.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::FakeNotificationServer;

// A server with "actions" can report clicks. Without it, the notifier sends no actions and the
// completion text carries the file's path instead.
const QStringList kClickable{QStringLiteral("actions"), QStringLiteral("body")};

// Collects warnings while it lives.
class WarningCatcher {
public:
    // The handler is one for the whole process, so the earlier one is kept and put back at the
    // end.
    WarningCatcher() { m_previous = qInstallMessageHandler(&WarningCatcher::record); }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    // Static because Qt takes a plain function as handler, with no room for an object. The list
    // therefore outlives the catcher and has to be cleared between uses.
    static QStringList& warnings()
    {
        static QStringList list;
        return list;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Messages of other kinds are dropped while the catcher lives; they are not passed on to
        // the earlier handler.
        if (type == QtWarningMsg) {
            warnings() << message;
        }
    }
    QtMessageHandler m_previous;
};

// What the notifier handed back for the clicks on our notifications.
struct Activation {
    // A click that brought no token leaves the token empty.
    QString launchArguments;
    QString activationToken;
    bool operator==(const Activation&) const = default;
};

inline void PrintTo(const Activation& activation, std::ostream* out)
{
    *out << '{' << activation.launchArguments.toStdString() << ", " << activation.activationToken.toStdString() << '}';
}

// Holds the private bus, the server and the clicks handed back. Notifiers are locals of the tests,
// so they are gone before the members that they report to.
class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override { WarningCatcher::warnings().clear(); }

    // With `answers` false the server takes calls but leaves them without a reply. A new server is
    // built before the old one is let go, so tests that start several reset m_server first.
    void startServer(QStringList capabilities, bool answers = true)
    {
        m_server = std::make_unique<FakeNotificationServer>(m_bus.connect(QStringLiteral("server")),
                                                            std::move(capabilities), answers);
    }

    // The slot writes into this fixture, so the notifier must not outlive it. `timeout` is how
    // long the notifier waits for the server's reply.
    std::unique_ptr<DesktopNotifier> notifier(std::chrono::milliseconds timeout = 2s)
    {
        auto made = std::make_unique<DesktopNotifier>(m_bus.connect(QStringLiteral("client")), timeout);
        QObject::connect(made.get(), &DesktopNotifier::activated,
                         [this](const QString& arguments, const QString& token) {
                             m_activations.push_back({arguments, token});
                         });
        return made;
    }

    // Waits for at least `count` notifications but returns whatever has been recorded by then, so
    // a test that needs an exact number checks the size itself.
    std::vector<test::RecordedNotification> waitForNotifications(std::size_t count)
    {
        EXPECT_TRUE(test::waitUntil([&] { return m_server->notifications().size() >= count; }))
            << "the server got " << m_server->notifications().size() << " of " << count << " notifications";
        return m_server->notifications();
    }

    // Returns once the client has heard every signal the server sent before this call.
    void syncWithServer(const QDBusConnection& client)
    {
        // The catcher must listen before the marker is sent, or it could miss it. The bus delivers
        // one sender's messages in order, so once the marker has arrived, the signals sent before
        // it have too.
        test::MarkerCatcher marker(client);
        m_server->sendMarker();
        // A failed ASSERT leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(test::waitUntil([&] { return marker.caught() == 1; }));
    }

    // Declared first and so destroyed last, after the server that is connected to it.
    test::PrivateBus m_bus;
    std::unique_ptr<FakeNotificationServer> m_server;
    std::vector<Activation> m_activations;
};

TEST_F(DesktopNotifierTest, NotifyCarriesTheNotificationAsTheDesktopShowsIt)
{
    startServer(kClickable);
    const auto notifications = notifier();
    notifications->show(completionNotification(FinishStatusToastType::Success));

    const auto shown = waitForNotifications(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].appName, QStringLiteral("Tessaly"));
    EXPECT_EQ(shown[0].icon, QStringLiteral("org.tessaly.Tessaly"));
    // Zero means that no earlier notification is replaced.
    EXPECT_EQ(shown[0].replacesId, 0u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Video Composing"));
    EXPECT_EQ(shown[0].body, QStringLiteral("A video has been composed successfully\nClick to open"));
    // The list alternates keys and labels. "default" is the key that the server reports for a
    // click on the notification itself.
    EXPECT_EQ(shown[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open video")}));
    EXPECT_EQ(shown[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.tessaly.Tessaly"));
    // Minus one leaves it to the server how long the notification stays.
    EXPECT_EQ(shown[0].expireTimeout, -1);
    EXPECT_TRUE(WarningCatcher::warnings().isEmpty()) << WarningCatcher::warnings().join('\n').toStdString();
}

// Follows the id through four notifications: the second replaces the first, one without a tag
// stands alone, and one shown after the closing starts afresh.
TEST_F(DesktopNotifierTest, ASecondNotificationOfTheTagReplacesTheFirstUntilItIsClosed)
{
    startServer(kClickable);
    const auto notifications = notifier();
    // Shown back to back: the second must still wait for the first's id.
    notifications->show(completionNotification(FinishStatusToastType::Error));
    notifications->show(completionNotification(FinishStatusToastType::Success));
    auto shown = waitForNotifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].replacesId, 0u);
    EXPECT_EQ(shown[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("Tessaly")}));
    // The id is known only from the server's reply, so the second call has to be held back until
    // the first is answered. Sent at once, it would carry 0.
    EXPECT_EQ(shown[1].replacesId, shown[0].id);

    Notification untagged = completionNotification(FinishStatusToastType::Error);
    // Without a tag there is nothing to match an earlier notification by, so this one must not
    // replace the one on screen.
    untagged.tag.clear();
    notifications->show(untagged);
    shown = waitForNotifications(3);
    EXPECT_EQ(shown[2].replacesId, 0u);

    // Show again only once the client has heard of the closing.
    m_server->dismiss(shown[1].id);
    // Until the closing has reached the client, the next notification would still name the old id
    // as the one to replace.
    ASSERT_NO_FATAL_FAILURE(syncWithServer(m_bus.connect(QStringLiteral("client"))));
    notifications->show(completionNotification(FinishStatusToastType::Error));
    shown = waitForNotifications(4);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].replacesId, 0u);
    EXPECT_NE(shown[3].id, shown[1].id);
}

TEST_F(DesktopNotifierTest, AClickOnOurNotificationHandsBackItsLaunchArgumentsAndToken)
{
    startServer(kClickable);
    const auto notifications = notifier();
    notifications->show(completionNotification(FinishStatusToastType::Success));
    const uint id = waitForNotifications(1).at(0).id;
    // The arguments name the running instance, so the expected text is built from its id rather
    // than written out.
    const QString arguments = QStringLiteral("instance=%1&launchFile=true").arg(AppState::UniqueInstanceId());

    // Not ours, not an action we offered: both ignored.
    m_server->click(id + 100, QStringLiteral("default"), QStringLiteral("foreign-token"));
    // "snooze" is not among the actions sent with the notification.
    m_server->click(id, QStringLiteral("snooze"));
    m_server->click(id, QStringLiteral("default"), QStringLiteral("token-1"));
    ASSERT_TRUE(test::waitUntil([&] { return !m_activations.empty(); })) << "the click was not handed back";
    // Signals arrive in the order sent, so both ignored clicks came in before this one. Had either
    // been handed back, the list would hold more than one entry.
    EXPECT_EQ(m_activations, (std::vector<Activation>{{arguments, QStringLiteral("token-1")}}));

    // A second click without a token hands back none, not the earlier one.
    m_server->click(id, QStringLiteral("default"));
    ASSERT_TRUE(test::waitUntil([&] { return m_activations.size() == 2; }));
    // A token is good for one click. Kept after use, "token-1" would turn up here again.
    EXPECT_EQ(m_activations.at(1), (Activation{arguments, QString()}));

    // Once the server says the notification is closed, its id is no longer ours.
    m_server->dismiss(id);
    m_server->click(id, QStringLiteral("default"));
    // The new notification shows that the client still works after the closing. The marker then
    // makes sure that the late click has arrived before the count is checked.
    notifications->show(completionNotification(FinishStatusToastType::Error));
    waitForNotifications(2);
    ASSERT_NO_FATAL_FAILURE(syncWithServer(m_bus.connect(QStringLiteral("client"))));
    EXPECT_EQ(m_activations.size(), 2u);
}

TEST_F(DesktopNotifierTest, BodyLinesEndInLineFeedsAsTheProtocolWants)
{
    startServer(kClickable);
    const auto notifications = notifier();
    Notification lines;
    lines.summary = QStringLiteral("Heading");
    // A lone carriage return and a carriage return with line feed each become one line feed, so
    // three lines stay three, with no empty one between.
    lines.body = QStringLiteral("one\rtwo\r\nthree");
    notifications->show(lines);
    Notification summaryOnly;
    summaryOnly.summary = QStringLiteral("Only");
    notifications->show(summaryOnly);
    const auto shown = waitForNotifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Heading"));
    EXPECT_EQ(shown[0].body, QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(shown[1].summary, QStringLiteral("Only"));
    EXPECT_EQ(shown[1].body, QString());
}

TEST_F(DesktopNotifierTest, ServersWithoutClicksOrWithMarkupGetABodyTheyCanShow)
{
    // The path holds an ampersand and angle brackets, the characters that markup has to escape.
    AppState::LastFile = LocalFile("/videos/R&D <week 1>/rendered.mp4");
    // Without "actions" the path is added to the body, as a click cannot open the file. With
    // "body-markup" it is escaped, "R&D" becoming "R&amp;D". In the last case clicks work, so the
    // path is left out.
    struct Case {
        QStringList capabilities;
        QString body;
        QStringList actions;
    } cases[] = {
        {{QStringLiteral("body")},
         QStringLiteral("A video has been composed successfully\nClick to open\n/videos/R&D <week 1>/rendered.mp4"),
         {}},
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral(
             "A video has been composed successfully\nClick to open\n/videos/R&amp;D &lt;week 1&gt;/rendered.mp4"),
         {}},
        {{QStringLiteral("actions"), QStringLiteral("body-markup")},
         QStringLiteral("A video has been composed successfully\nClick to open"),
         {QStringLiteral("default"), QStringLiteral("Open video")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities.join(',').toStdString());
        startServer(c.capabilities);
        const auto notifications = notifier();
        notifications->show(completionNotification(FinishStatusToastType::Success));
        const auto shown = waitForNotifications(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].body, c.body);
        EXPECT_EQ(shown[0].actions, c.actions);
        // The old server has to go before the next round starts one with other capabilities.
        m_server.reset();
    }
    // LastFile belongs to the whole process and feeds the completion text, so a path left here
    // would carry over into later tests.
    AppState::LastFile.reset();
}

TEST_F(DesktopNotifierTest, NoServerNoBusOrASilentServerCostOneWarningAndNoHang)
{
    // Each case is a function, so its set-up runs in its own round, after the warnings are
    // cleared. The order matters: the first case needs a bus without a server, and the last one
    // starts a server that stays.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<DesktopNotifier>()> make;
    } cases[] = {
        {"no server on the bus", [&] { return notifier(); }},
        {"no bus",
         [&] {
             // Nothing listens at this address, so the notifier gets a connection that was never
             // made.
             return std::make_unique<DesktopNotifier>(
                 QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")),
                 2s);
         }},
        {"a server that never answers",
         [&] {
             startServer(kClickable, false);
             // A shorter time-out than usual, so that the warning comes well within the 5 s
             // allowed below.
             return notifier(1s);
         }},
    };
    WarningCatcher catcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WarningCatcher::warnings().clear();
        const auto notifications = c.make();
        const auto started = std::chrono::steady_clock::now();
        notifications->show(completionNotification(FinishStatusToastType::Success));
        // show itself never waits for the server (here, for its time-out of a second).
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
        ASSERT_TRUE(test::waitUntil([] { return !WarningCatcher::warnings().isEmpty(); }, 5s));
        const QStringList warnings = WarningCatcher::warnings();
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Could not show the notification \"Video Composing\": ")))
            << warnings[0].toStdString();
        // The reason may come from the bus, and it has to fit on the warning's single line.
        EXPECT_FALSE(warnings[0].contains(QLatin1Char('\n')));
    }
    // Qt keeps a named connection until it is told to drop it, even when connecting failed.
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// The other tests make their own notifier. This one goes through showCompletionToast, whose
// notifier uses the session bus, so the private bus has to take that place first.
TEST_F(DesktopNotifierTest, QuittingWithdrawsClickableNotificationsOnTheSessionBus)
{
    // The notifier of the application itself, on the session bus, which Qt looks up on first use.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    startServer(kClickable);
    showCompletionToast(FinishStatusToastType::Success);
    const uint id = waitForNotifications(1).at(0).id;
    // Quit only once the notifier has the server's answer, as a user closing the window later would.
    ASSERT_NO_FATAL_FAILURE(syncWithServer(QDBusConnection::sessionBus()));

    // A quit before exec has started would have no effect, so it is queued for the loop to find as
    // its first work.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // returns at once, having emitted aboutToQuit
    // The server must have been asked to close exactly this notification, and once.
    EXPECT_EQ(m_server->closed(), std::vector<uint>{id});
}

// Needs a separate process, since the point is what happens while a program shuts down. The path
// of that program comes from the environment.
TEST_F(DesktopNotifierTest, AProgramThatEndsWithNotificationsOnScreenWithdrawsThemAndExitsCleanly)
{
    const QString helper = qEnvironmentVariable("NOTIFIER_EXIT_HELPER");
    ASSERT_FALSE(helper.isEmpty());
    // Both ways of running the helper must give the same result: the notification withdrawn and a
    // clean exit.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--no-exec")}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        startServer(kClickable);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The helper looks up its session bus by this variable, so its notifications reach the
        // fake server and not the desktop of whoever runs the tests.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        program.setProcessEnvironment(environment);
        // What the helper writes to its error output appears in the test's own, which helps when
        // it fails.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(helper, arguments);
        ASSERT_TRUE(program.waitForStarted(5000));
        const auto shown = waitForNotifications(1);
        ASSERT_EQ(shown.size(), 1u);

        m_server->sendMarker();
        // Blocks this thread only; the server answers from its own.
        ASSERT_TRUE(program.waitForFinished(10000));
        // Checked before the exit code, which means nothing after a crash.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(m_server->closed(), std::vector<uint>{shown[0].id});
        m_server.reset();
    }
}

// With its window closed, the application ends at once unless a notification that waits for its click
// is on screen; then it ends when that notification is clicked or closed.
TEST_F(DesktopNotifierTest, ANotificationThatWaitsForItsClickKeepsTheApplicationUntilClickedOrClosed)
{
    struct Case {
        const char* what;
        FinishStatusToastType type;
        QStringList capabilities;
        // What the server does 300 ms after the window has closed; nothing when empty.
        QString action;
        // True where no click is waited for: an error, or a server that cannot report clicks.
        bool endsAtOnce;
    } cases[] = {
        {"success, clicked", FinishStatusToastType::Success, kClickable, QStringLiteral("click"), false},
        {"success, closed", FinishStatusToastType::Success, kClickable, QStringLiteral("dismiss"), false},
        {"error", FinishStatusToastType::Error, kClickable, {}, true},
        {"success on a server without clicks", FinishStatusToastType::Success, {QStringLiteral("body")}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startServer(c.capabilities);
        const auto notifications = notifier();
        {
            // The window has its own scope so that every round starts with none open. Closing the
            // last one is what would normally end the application.
            QWidget window;
            window.show();
            notifications->show(completionNotification(c.type));
            const uint id = waitForNotifications(1).at(0).id;
            // The closing is queued so that it happens inside exec. Closed before that, the window
            // would have no loop to end.
            QTimer::singleShot(0, &window, &QWidget::close);
            if (c.action == QStringLiteral("click")) {
                // `id` is captured by reference, which holds because exec returns before this
                // scope ends.
                QTimer::singleShot(300, [&] { m_server->click(id, QStringLiteral("default")); });
            } else if (c.action == QStringLiteral("dismiss")) {
                QTimer::singleShot(300, [&] { m_server->dismiss(id); });
            }
            QTimer watchdog;
            watchdog.setSingleShot(true);
            // A loop that does not end is stopped after 5 s with code 3, so the test fails on
            // exec's result instead of hanging.
            QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
            watchdog.start(5s);
            QElapsedTimer clock;
            clock.start();
            EXPECT_EQ(QCoreApplication::exec(), 0) << "the application did not end within 5 s";
            if (c.endsAtOnce) {
                // The limit lies below the 300 ms of the server's action, so an early end cannot
                // be mistaken for one caused by a click or closing.
                EXPECT_LT(clock.elapsed(), 250);
            } else {
                EXPECT_GE(clock.elapsed(), 300);
            }
            // A closing ends the wait as a click does, but must not be handed back as an
            // activation.
            EXPECT_EQ(m_activations.size(), c.action == QStringLiteral("click") ? 1u : 0u);
            // The fixture lasts through all rounds, so the clicks of this one must not count in
            // the next.
            m_activations.clear();
        }
        m_server.reset();
    }
}

} // namespace
} // namespace tessaly
