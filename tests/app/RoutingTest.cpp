/*
 * Starts real processes on a session and reads the lines they print to see where a launch text
 * such as "instance=KEY&launchFile=true" ends up. A process that handles its own launch prints
 * "launch navigate"; the holder of a key prints "launch activate" for a launch handed to it, and
 * the sender then exits with 0. Most tests first bring up an owner through the fixture, then start
 * further processes against its key. Waiting for a line uses up the lines before it, while the
 * full list keeps them, so the tests wait for the order of events and count on the list. Raw D-Bus
 * calls and a silent key holder cover what a normal sender would not do.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <signal.h>

#include "platform/desktop/InstanceService.h"

// Before the headers with namespaces of their own, which moc does not follow.
namespace {

// Stands in for a hung owner: holds a key's name and takes every call without ever answering it.
class SilentOwner : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // The object is registered before the name is taken, so a call that arrives as soon as the
    // name is held already finds something to receive it.
    SilentOwner(QDBusConnection bus, const QString& key) : m_bus(std::move(bus))
    {
        m_bus.registerObject(QStringLiteral("/org/tessaly/Tessaly"), this, QDBusConnection::ExportAllSlots);
        EXPECT_TRUE(m_bus.registerService(tessaly::instanceBusName(key)));
    }
public Q_SLOTS:
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&, const QDBusMessage& message)
    {
        // A delayed reply keeps QtDBus from answering by itself when the slot returns. As nothing
        // sends one later, the caller is left waiting until its own timeout.
        message.setDelayedReply(true);
    }

private:
    QDBusConnection m_bus;
};

} // namespace

#include "support/Await.h"
#include "support/TessalyProcess.h"

using namespace tessaly;
using namespace std::chrono_literals;
using test::Session;
using test::TessalyProcess;

namespace {

// The key has the form an owner makes for itself, lower case and without braces, and is new on
// every call, so nobody holds it yet.
QString newKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QStringList launchArgs(const QString& arguments)
{
    return {QStringLiteral("--launch"), arguments};
}

// A call to the holder of `key` as any program on the bus could make it.
QDBusMessage applicationCall(const QString& key, const QString& method, const QVariantList& arguments)
{
    // The message is put together by hand, so a test can send arguments of the wrong number or
    // type, which a typed sender would not let through.
    QDBusMessage call = QDBusMessage::createMethodCall(instanceBusName(key), QStringLiteral("/org/tessaly/Tessaly"),
                                                       QStringLiteral("org.freedesktop.Application"), method);
    call.setArguments(arguments);
    return call;
}

class Routing : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test has its own session. The
    // processes are locals of the test bodies and are gone before it.
    Session session;

    std::unique_ptr<TessalyProcess> start(const QStringList& arguments = {})
    {
        return std::make_unique<TessalyProcess>(session, arguments);
    }

    // A running owner and the key it holds.
    std::pair<std::unique_ptr<TessalyProcess>, QString> startOwner(const QStringList& arguments = {})
    {
        // Once this returns, the owner has been through its own first launch, so a test starts
        // from a settled process. The checks are EXPECT because an ASSERT needs a function that
        // returns void.
        auto owner = start(arguments);
        const QString key = owner->waitForKey();
        EXPECT_FALSE(key.isEmpty()) << owner->lines().join('\n').toStdString();
        EXPECT_FALSE(owner->waitForLine("launch navigate").isEmpty());
        return {std::move(owner), key};
    }
};

TEST_F(Routing, ALaunchNamingARunningKeyIsHandedToItsOwner)
{
    auto [owner, key] = startOwner();
    // A text that is no UUID parses to the null one, which prints as zeros, so the comparison
    // fails for it just as for upper case or braces.
    EXPECT_EQ(QUuid::fromString(key).toString(QUuid::WithoutBraces), key); // its own lower-case UUID

    // Both escapes stand for "-", so these forms reach the owner only if the key is decoded before
    // it is looked up.
    QString escapedDashes = key;
    escapedDashes.replace('-', "%2D");
    QString unitDashes = key;
    unitDashes.replace('-', "%u002d");
    const QString forms[] = {"instance=" + key + "&launchFile=true", "instance=" + key, "?instance=" + key,
                             "launchFile=true&instance=" + escapedDashes, "instance=" + unitDashes};
    for (const QString& arguments : forms) {
        QElapsedTimer clock;
        // The clock starts before the process does, so the limit covers its start, the hand-over
        // and its exit.
        clock.start();
        TessalyProcess second(session, launchArgs(arguments));
        EXPECT_EQ(second.waitForExit(), 0) << arguments.toStdString();
        EXPECT_LT(clock.elapsed(), 3000) << arguments.toStdString();
        // The second process takes no key and shows no window.
        EXPECT_TRUE(second.lines().filter("instance ").isEmpty()) << second.lines().join('\n').toStdString();
        // Each round uses up one line, so the comparison is with the line of this very launch. The
        // text arrives as it was written: a key sent with "%2D" is printed with "%2D", not with
        // "-".
        EXPECT_EQ(owner->waitForLine("launch activate"), "launch activate " + arguments);
    }
    EXPECT_EQ(owner->process().state(), QProcess::Running);
}

TEST_F(Routing, ALaunchWithoutAHeldKeyStartsItsOwnInstance)
{
    const QString unknown = newKey();
    const struct {
        QString arguments;
        QString expectedKey; // empty: a new key of its own
    } cases[] = {
        {"instance=" + unknown + "&launchFile=true", unknown},
        // Two "instance" values are joined, and nobody holds the joined text.
        {"instance=a&instance=b", "a,b"},
        // An empty or missing "instance" is an ordinary launch under the process's own key.
        {"instance=&launchFile=true", {}},
        {"launchFile=true", {}},
    };
    // For "instance=a&instance=b" the process must report the key "a,b" and still print "launch
    // navigate instance=a&instance=b": joining affects the key, not the text passed on.
    for (const auto& c : cases) {
        TessalyProcess process(session, launchArgs(c.arguments));
        const QString key = process.waitForKey();
        if (c.expectedKey.isEmpty()) {
            // An unreadable key would parse to the null UUID, so this accepts any real UUID
            // without knowing which one the process made.
            EXPECT_FALSE(QUuid::fromString(key).isNull()) << c.arguments.toStdString() << ": " << key.toStdString();
        } else {
            EXPECT_EQ(key, c.expectedKey) << c.arguments.toStdString();
        }
        EXPECT_EQ(process.waitForLine("launch "), "launch navigate " + c.arguments);
    }
}

TEST_F(Routing, AKilledOwnersKeyIsTakenByTheNextStart)
{
    const QString key = newKey();
    auto [first, firstKey] = startOwner(launchArgs("instance=" + key));
    ASSERT_EQ(firstKey, key);
    ::kill(static_cast<pid_t>(first->process().processId()), SIGKILL);
    // SIGKILL counts as a crash, hence -1. The wait also matters for the order: the next start
    // must not come while the first process may still hold the name, or it would be a hand-over.
    ASSERT_EQ(first->waitForExit(), -1);

    auto [second, secondKey] = startOwner(launchArgs("instance=" + key));
    EXPECT_EQ(secondKey, key);
    // And the new owner takes launches on the reclaimed name.
    TessalyProcess third(session, launchArgs("instance=" + key + "&launchFile=true"));
    EXPECT_EQ(third.waitForExit(), 0);
    EXPECT_FALSE(second->waitForLine("launch activate").isEmpty());
}

TEST_F(Routing, ManyLaunchesAtOnceAllReachTheOwner)
{
    auto [owner, key] = startOwner();
    constexpr int kLaunches = 20;
    std::vector<std::unique_ptr<TessalyProcess>> launches;
    // All launches are started before the first is waited for, so that they overlap at the owner.
    for (int i = 0; i < kLaunches; ++i) {
        launches.push_back(start(launchArgs(QStringLiteral("instance=%1&n=%2").arg(key).arg(i))));
    }
    for (auto& launch : launches) {
        EXPECT_EQ(launch->waitForExit(20s), 0) << launch->lines().join('\n').toStdString();
    }
    // A sender's exit does not mean that the owner's line has been read here yet, so the count is
    // waited for before the lines are examined.
    ASSERT_TRUE(test::waitUntil([&] { return owner->lines().filter("launch activate").size() == kLaunches; }));
    const QStringList seen = owner->lines().filter("launch activate");
    for (int i = 0; i < kLaunches; ++i) {
        // The "$" ends the number: without it, "&n=1" would also match 10 to 19 and find 11 lines
        // instead of one. Exactly one match shows that no launch was lost or carried out twice.
        EXPECT_EQ(seen.filter(QRegularExpression(QStringLiteral("&n=%1$").arg(i))).size(), 1) << i;
    }
}

TEST_F(Routing, CallsThatAreNoLaunchAreRefusedAndTheOwnerKeepsWorking)
{
    auto [owner, key] = startOwner();
    // A connection of its own makes the calls come from another bus client than the owner.
    QDBusConnection peer = session.bus().connect(QStringLiteral("peer"));
    const QVariantMap noData;
    const struct {
        const char* what;
        QDBusMessage call;
    } calls[] = {
        {"another action",
         applicationCall(key, "ActivateAction", {QStringLiteral("quit"), QVariantList{QStringLiteral("x")}, noData})},
        {"no parameter", applicationCall(key, "ActivateAction", {QStringLiteral("launch"), QVariantList{}, noData})},
        {"a parameter that is no text",
         applicationCall(key, "ActivateAction", {QStringLiteral("launch"), QVariantList{42}, noData})},
        {"two parameters",
         applicationCall(key, "ActivateAction",
                         {QStringLiteral("launch"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}, noData})},
        {"the wrong signature", applicationCall(key, "ActivateAction", {QStringLiteral("launch")})},
        {"files to open", applicationCall(key, "Open", {QStringList{QStringLiteral("file:///etc/passwd")}, noData})},
        {"a launch past its sender's deadline",
         applicationCall(key, "ActivateAction",
                         {QStringLiteral("launch"), QVariantList{"instance=" + key + "&late=1"},
                          QVariantMap{{QStringLiteral("org.tessaly.deadline"), qint64(1)}}})},
        {"an unknown method", applicationCall(key, "Quit", {})},
    };
    for (const auto& c : calls) {
        // The calls go out one after the other, each blocking for at most two seconds, so all of
        // them are over before the real launch below is timed.
        const QDBusMessage answer = peer.call(c.call, QDBus::Block, 2000);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << c.what;
    }

    // A real launch still gets through at once.
    QElapsedTimer clock;
    clock.start();
    TessalyProcess second(session, launchArgs("instance=" + key + "&launchFile=true"));
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_LT(clock.elapsed(), 1500);
    // This takes the first activation line after the owner's start, so a refused call that had
    // been carried out would show up here in place of the real launch.
    EXPECT_EQ(owner->waitForLine("launch activate"), "launch activate instance=" + key + "&launchFile=true");
    // None of the others was taken as a launch.
    EXPECT_EQ(owner->lines().filter("launch activate").size(), 1);
    EXPECT_EQ(owner->process().state(), QProcess::Running);

    // A plain Activate, as a desktop sends it, is a launch without arguments.
    const QDBusMessage activate = peer.call(applicationCall(key, "Activate", {QVariantMap{}}), QDBus::Block, 2000);
    EXPECT_EQ(activate.type(), QDBusMessage::ReplyMessage) << activate.errorMessage().toStdString();
    // The line ends in a space because the arguments that follow it are empty.
    EXPECT_EQ(owner->waitForLine("launch activate"), "launch activate ");
}

TEST_F(Routing, AnOwnerThatNeverAnswersFailsTheLaunchClearly)
{
    // This test process takes the key and never answers on it, as a hung owner would.
    const QString key = newKey();
    SilentOwner silent(session.bus().connect(QStringLiteral("silent")), key);

    QElapsedTimer clock;
    clock.start();
    TessalyProcess second(session, launchArgs("instance=" + key));
    // The wait is longer than the limit on the next line, so a sender that gives up late is still
    // seen to exit and fails on its time. Eight seconds is also well below the 25 seconds QtDBus
    // waits by default.
    EXPECT_EQ(second.waitForExit(15s), 1);
    EXPECT_LT(clock.elapsed(), 8000);
    const QString errors = second.lines().join('\n');
    EXPECT_TRUE(errors.contains("did not answer")) << errors.toStdString();
    EXPECT_TRUE(errors.contains(key)) << errors.toStdString();
}

TEST_F(Routing, ALaunchTheSenderGaveUpOnIsNeverCarriedOut)
{
    auto [owner, key] = startOwner();
    const auto pid = static_cast<pid_t>(owner->process().processId());
    ASSERT_GT(pid, 0) << "the owner is not running"; // kill(0, ...) would stop this test's own group
    // A stopped owner still holds its name: the bus keeps the launch for it.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    TessalyProcess late(session, launchArgs("instance=" + key + "&launchFile=true&late=1"));
    // The exit code is only stored here and checked after SIGCONT, so the owner is running again
    // before the result is judged. The sender has to give up while the owner is still stopped, or
    // the test would show nothing.
    const int lateExit = late.waitForExit(15s);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(lateExit, 1) << late.lines().join('\n').toStdString();

    // Resumed, the owner takes the next launch, and never the one its sender reported as failed.
    TessalyProcess next(session, launchArgs("instance=" + key + "&next=1"));
    EXPECT_EQ(next.waitForExit(), 0);
    // The late launch was sent first, so if the owner carried it out on resuming, its line would
    // be expected ahead of this one and the comparison would fail.
    EXPECT_EQ(owner->waitForLine("launch activate"), "launch activate instance=" + key + "&next=1");
    // That a line never comes cannot be waited for, so the owner gets half a second more in which
    // a late one could still appear.
    QTest::qWait(500);
    EXPECT_EQ(owner->lines().filter("late=1").size(), 0) << owner->lines().join('\n').toStdString();
}

TEST_F(Routing, WithoutASessionBusAHandOverFailsClearlyAndAPlainStartRuns)
{
    QProcessEnvironment noBus;
    // Nothing listens at this path, so connecting to the bus fails in both processes below.
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));

    // A launch that names an instance must fail without a bus, while the plain start below prints
    // the same message and carries on under its own launch.
    TessalyProcess handOver(session, launchArgs("instance=" + newKey() + "&launchFile=true"), noBus);
    EXPECT_EQ(handOver.waitForExit(), 1);
    const QString errors = handOver.lines().join('\n');
    EXPECT_TRUE(errors.contains("no D-Bus session bus")) << errors.toStdString();

    TessalyProcess plain(session, {}, noBus);
    EXPECT_EQ(plain.waitForLine("launch "), "launch navigate ");
    EXPECT_TRUE(plain.lines().join('\n').contains("no D-Bus session bus")) << plain.lines().join('\n').toStdString();
    EXPECT_EQ(plain.process().state(), QProcess::Running);
}

} // namespace

#include "RoutingTest.moc"
