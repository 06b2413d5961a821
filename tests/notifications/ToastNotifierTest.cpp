/*
 * Runs ToastNotifier against a fake notification server on a private bus and checks what reaches
 * the server and what a click sets off. A test starts the server with the capabilities it needs,
 * shows toasts and waits for the server's record, since Show returns before the answer is in.
 * Clicks start a small shell script in place of the real program, and its log is the proof of a
 * start. Where the order of bus messages matters, a marker signal sent afterwards tells when the
 * earlier ones have arrived. The last two tests cover withdrawal when a program ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "platform/core/Error.h"
#include "support/Await.h"
#include "support/TempDir.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::FakeNotificationServer;

const QStringList kClickable{QStringLiteral("actions"), QStringLiteral("body")};

// Collects warnings while it lives.
class WarningCatcher {
public:
    WarningCatcher() { previous_ = qInstallMessageHandler(&WarningCatcher::record); }
    ~WarningCatcher() { qInstallMessageHandler(previous_); }
    static QStringList& warnings()
    {
        // A Qt message handler is a plain function with no object to hold state, so the list is
        // static. It stays filled after a catcher is gone and has to be cleared between uses.
        static QStringList list;
        return list;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg) {
            warnings() << message;
        }
    }
    QtMessageHandler previous_;
};

class ToastNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program a click starts: it notes its arguments and activation token, one line per start.
        recorder_ = QString::fromStdString((dir_ / "tessaly-recorder").string());
        launches_ = QString::fromStdString((dir_ / "launches.log").string());
        QFile script(recorder_);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // A line holds the number of arguments, the arguments joined by spaces, and the token. The
        // count shows that a launch string with & in it arrives as one argument: "2|--launch
        // instance=..." is two. The form ${NAME-none} writes none only for an unset variable; one
        // set to nothing would leave the field empty.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$*\" \"${XDG_ACTIVATION_TOKEN-none}\" >> '%1'\n")
                         .arg(launches_)
                         .toUtf8());
        // Closing writes out the script and ends the write access, for the system may refuse to
        // run a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WarningCatcher::warnings().clear();
    }

    void startServer(QStringList capabilities, bool answers = true)
    {
        // The new server is built before the old one is destroyed. A test that starts several must
        // reset server_ in between, or two would be on the bus at once.
        server_ = std::make_unique<FakeNotificationServer>(bus_.connect(QStringLiteral("server")),
                                                           std::move(capabilities), answers);
    }

    ToastNotifier notifier(std::chrono::milliseconds timeout = 2s)
    {
        return ToastNotifier({bus_.connect(QStringLiteral("client")), recorder_, timeout});
    }

    std::vector<test::RecordedNotification> waitForNotifications(std::size_t count)
    {
        // The count covers everything since the server started, and a larger number also ends the
        // wait, so callers check the exact size where it matters. This is an EXPECT because ASSERT
        // needs a function that returns nothing.
        EXPECT_TRUE(test::waitUntil([&] { return server_->notifications().size() >= count; }))
            << "the server got " << server_->notifications().size() << " of " << count << " notifications";
        return server_->notifications();
    }

    QStringList launches() const
    {
        QFile log(launches_);
        // The script creates the log on its first run, so no file means no start yet.
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    test::TempDir dir_;
    test::PrivateBus bus_;
    std::unique_ptr<FakeNotificationServer> server_;
    QString recorder_;
    QString launches_;
};

TEST_F(ToastNotifierTest, NotifyCarriesTheToastAsTheDesktopShowsIt)
{
    startServer(kClickable);
    // The notifier is a temporary and is gone at the end of this statement; the toast must arrive
    // all the same.
    notifier().Show(GetNotificationWithMessage(FinishStatusToastType::Success));

    const auto shown = waitForNotifications(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].appName, QStringLiteral("Tessaly"));
    EXPECT_EQ(shown[0].icon, QStringLiteral("org.tessaly.Tessaly"));
    EXPECT_EQ(shown[0].replacesId, 0u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Video Composing"));
    EXPECT_EQ(shown[0].body, QStringLiteral("A video has been composed successfully\nClick to open"));
    EXPECT_EQ(shown[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"),
                                             QStringLiteral("button"), QStringLiteral("Open")}));
    EXPECT_EQ(shown[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.tessaly.Tessaly"));
    EXPECT_EQ(shown[0].expireTimeout, -1);
    EXPECT_TRUE(WarningCatcher::warnings().isEmpty()) << WarningCatcher::warnings().join('\n').toStdString();
}

TEST_F(ToastNotifierTest, ASecondToastOfTheTagReplacesTheFirstUntilItIsClosed)
{
    startServer(kClickable);
    const ToastNotifier toasts = notifier();
    // Shown back to back: the second must still wait for the first's id.
    toasts.Show(GetNotificationWithMessage(FinishStatusToastType::Error));
    toasts.Show(GetNotificationWithMessage(FinishStatusToastType::Success));
    auto shown = waitForNotifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].replacesId, 0u);
    // An error toast has no button label, so only the click on the notification itself is offered,
    // labelled with the program's name.
    EXPECT_EQ(shown[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("Tessaly")}));
    EXPECT_EQ(shown[1].replacesId, shown[0].id);

    // A copy of the notifier shares what is on screen.
    ToastNotification untagged = GetNotificationWithMessage(FinishStatusToastType::Error);
    untagged.SetTag(QString());
    ToastNotifier(toasts).Show(untagged);
    shown = waitForNotifications(3);
    EXPECT_EQ(shown[2].replacesId, 0u);

    // Show again only once the client has heard of the closing: the marker comes after it on the bus.
    test::MarkerCatcher marker(bus_.connect(QStringLiteral("client")));
    server_->dismiss(shown[1].id);
    server_->sendMarker();
    ASSERT_TRUE(test::waitUntil([&] { return marker.caught() == 1; }));
    toasts.Show(GetNotificationWithMessage(FinishStatusToastType::Error));
    shown = waitForNotifications(4);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].replacesId, 0u);
    EXPECT_NE(shown[3].id, shown[1].id);
}

TEST_F(ToastNotifierTest, AClickOnOurToastStartsTheProgramWithTheLaunchArgumentsAndToken)
{
    startServer(kClickable);
    const ToastNotifier toasts = notifier();
    toasts.Show(GetNotificationWithMessage(FinishStatusToastType::Success));
    const uint id = waitForNotifications(1).at(0).id;

    // Not ours, not an action we offered: both ignored.
    server_->click(id + 100, QStringLiteral("default"), QStringLiteral("foreign-token"));
    server_->click(id, QStringLiteral("snooze"));
    server_->click(id, QStringLiteral("default"), QStringLiteral("token-1"));
    ASSERT_TRUE(test::waitUntil([&] { return !launches().isEmpty(); })) << "no process was started";
    const QString expected = QStringLiteral("2|--launch instance=%1&launchFile=true|token-1").arg(AppState::UniqueInstanceId());
    // The whole list is compared, so a start from one of the two ignored clicks would show as an
    // extra line or another token.
    EXPECT_EQ(launches(), QStringList{expected});

    // The visible button does the same; a click without a token passes none on, not our own.
    qputenv("XDG_ACTIVATION_TOKEN", "stale-token-of-our-own-start");
    server_->click(id, QStringLiteral("button"));
    ASSERT_TRUE(test::waitUntil([&] { return launches().size() == 2; }));
    qunsetenv("XDG_ACTIVATION_TOKEN");
    // The child would inherit the stale token unless it was taken out of its environment; none
    // proves that it was.
    EXPECT_EQ(launches().at(1), QStringLiteral("2|--launch instance=%1&launchFile=true|none").arg(AppState::UniqueInstanceId()));

    // Once the server says the notification is closed, its id is no longer ours.
    server_->dismiss(id);
    server_->click(id, QStringLiteral("default"));
    toasts.Show(GetNotificationWithMessage(FinishStatusToastType::Error));
    waitForNotifications(2);
    // A start that must not happen gives nothing to wait for. The condition is never true, so this
    // just lets 300 ms pass, in which a wrong third start could log itself.
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(launches().size(), 2);
}

TEST_F(ToastNotifierTest, TheHeadingIsTheFirstTextAndEveryFurtherTextALineOfTheBody)
{
    startServer(kClickable);
    const ToastNotifier toasts = notifier();
    toasts.Show(ToastNotification(XmlDocument::LoadXml(QStringLiteral(
        "<toast><visual><binding><text>Heading</text><text>one\rtwo</text><text>three</text></binding></visual></toast>"))));
    toasts.Show(ToastNotification(XmlDocument::LoadXml(QStringLiteral("<toast><visual><binding><text>Only</text></binding></visual></toast>"))));
    const auto shown = waitForNotifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Heading"));
    // The lone \r inside a text becomes a line break just like the one between two texts, hence
    // three lines from two texts.
    EXPECT_EQ(shown[0].body, QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(shown[1].summary, QStringLiteral("Only"));
    EXPECT_EQ(shown[1].body, QString());

    // Both are well-formed XML but not usable toasts: one has the wrong root, the other no text.
    // Show reports such mistakes of the caller by throwing at once, while trouble with the server
    // ends in a warning.
    for (const char* xml : {"<tile><visual><binding><text>x</text></binding></visual></tile>",
                            "<toast><visual><binding/></visual></toast>"}) {
        EXPECT_THROW(toasts.Show(ToastNotification(XmlDocument::LoadXml(QString::fromUtf8(xml)))), InvalidArgumentError)
            << xml;
    }
}

TEST_F(ToastNotifierTest, ServersWithoutClicksOrWithMarkupGetABodyTheyCanShow)
{
    AppState::LastFile = StorageFile("/videos/R&D <week 1>/rendered.mp4");
    // A server without actions cannot offer a click, so the path is added as the last line of the
    // body, escaped only if the server reads markup. With actions the path is left out.
    struct Case {
        QStringList capabilities;
        QString body;
        QStringList actions;
    } cases[] = {
        {{QStringLiteral("body")},
         QStringLiteral("A video has been composed successfully\nClick to open\n/videos/R&D <week 1>/rendered.mp4"),
         {}},
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("A video has been composed successfully\nClick to open\n/videos/R&amp;D &lt;week 1&gt;/rendered.mp4"),
         {}},
        {{QStringLiteral("actions"), QStringLiteral("body-markup")},
         QStringLiteral("A video has been composed successfully\nClick to open"),
         {QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("button"), QStringLiteral("Open")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities.join(',').toStdString());
        startServer(c.capabilities);
        notifier().Show(GetNotificationWithMessage(FinishStatusToastType::Success));
        const auto shown = waitForNotifications(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].body, c.body);
        EXPECT_EQ(shown[0].actions, c.actions);
        server_.reset();
    }
    AppState::LastFile.reset();
}

TEST_F(ToastNotifierTest, NoServerNoBusOrASilentServerCostOneWarningAndNoHang)
{
    struct Case {
        const char* what;
        // Called when its turn comes, not while the table is built: the silent server would
        // otherwise already be on the bus in the case that needs none. It comes last for the same
        // reason.
        std::function<ToastNotifier()> make;
    } cases[] = {
        {"no server on the bus", [&] { return notifier(); }},
        {"no bus", [&] {
             return ToastNotifier({QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                 QStringLiteral("nowhere")),
                                   recorder_, 2s});
         }},
        {"a server that never answers", [&] {
             startServer(kClickable, false);
             return notifier(1s);
         }},
    };
    WarningCatcher catcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WarningCatcher::warnings().clear();
        const ToastNotifier toasts = c.make();
        const auto started = std::chrono::steady_clock::now();
        toasts.Show(GetNotificationWithMessage(FinishStatusToastType::Success));
        // Show itself never waits for the server (here, for its time-out of a second).
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
        ASSERT_TRUE(test::waitUntil([] { return !WarningCatcher::warnings().isEmpty(); }, 5s));
        const QStringList warnings = WarningCatcher::warnings();
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Could not show the notification \"Video Composing\": ")))
            << warnings[0].toStdString();
        EXPECT_FALSE(warnings[0].contains(QLatin1Char('\n')));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

TEST_F(ToastNotifierTest, QuittingWithdrawsClickableToastsOnTheSessionBus)
{
    // The notifier of the application itself, on the session bus, which Qt looks up on first use.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    startServer(kClickable);
    const ToastNotifier toasts = ToastNotificationManager::CreateToastNotifier();
    toasts.Show(GetNotificationWithMessage(FinishStatusToastType::Success));
    const uint id = waitForNotifications(1).at(0).id;
    // Quit only once the notifier has the server's answer, as a user closing the window later would.
    test::MarkerCatcher marker(QDBusConnection::sessionBus());
    server_->sendMarker();
    ASSERT_TRUE(test::waitUntil([&] { return marker.caught() == 1; }));

    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // returns at once, having emitted aboutToQuit
    // Read straight after exec(), with no wait: the withdrawal has to reach the server before
    // quitting is over.
    EXPECT_EQ(server_->closed(), std::vector<uint>{id});
}

TEST_F(ToastNotifierTest, AProgramThatEndsWithItsNotifierInAStaticWithdrawsAndExitsCleanly)
{
    const QString helper = qEnvironmentVariable("TOAST_EXIT_HELPER");
    ASSERT_FALSE(helper.isEmpty());
    // With the loop, quitting emits aboutToQuit. With --no-exec the application's loop never runs
    // and that signal does not come, so the withdrawal has to happen in some other way while the
    // program ends.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--no-exec")}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        startServer(kClickable);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Replaces any address in the inherited environment, which may still name the bus of an
        // earlier test.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(helper, arguments);
        ASSERT_TRUE(program.waitForStarted(5000));
        const auto shown = waitForNotifications(1);
        ASSERT_EQ(shown.size(), 1u);

        // The helper subscribes before it shows its toast, so once the toast is here the marker
        // cannot be missed.
        server_->sendMarker();
        // Blocks this thread only; the server answers from its own.
        ASSERT_TRUE(program.waitForFinished(10000));
        // Tells a crash during shutdown from an ordinary exit; the helper itself returns 2 if it
        // could not subscribe.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(server_->closed(), std::vector<uint>{shown[0].id});
        // The next run counts its notifications from one again, which takes a fresh server with an
        // empty record.
        server_.reset();
    }
}

} // namespace
} // namespace tessaly
