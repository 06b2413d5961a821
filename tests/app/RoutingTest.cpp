#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QTest>
#include <QRegularExpression>
#include <QUuid>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/TessalyProcess.h"
#include "support/Await.h"
#include "platform/instance/AppInstance.h"
#include "platform/instance/InstancePaths.h"
#include "platform/instance/LaunchMessage.h"
#include "platform/instance/UnixSocket.h"

using namespace tessaly;
using namespace std::chrono_literals;
using test::Session;
using test::TessalyProcess;

namespace {

QString newKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QStringList launchArgs(const QString& arguments)
{
    return {QStringLiteral("--launch"), arguments};
}

// A raw client of an owner's socket, for peers that do not follow the protocol.
UniqueFd connectRaw(const QString& key)
{
    const std::string path = instanceSocketPath(key).string();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

void sendRaw(const UniqueFd& fd, const QByteArray& bytes)
{
    ASSERT_EQ(::send(fd.get(), bytes.data(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

// True when the owner closes the connection within the timeout (it reads as end of stream or reset).
bool closedByOwner(const UniqueFd& fd, std::chrono::milliseconds timeout)
{
    timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const ssize_t received = ::recv(fd.get(), &byte, 1, 0);
    return received == 0 || (received < 0 && errno == ECONNRESET);
}

class Routing : public ::testing::Test {
protected:
    Session session;

    std::unique_ptr<TessalyProcess> start(const QStringList& arguments = {})
    {
        return std::make_unique<TessalyProcess>(session, arguments);
    }

    // A running owner and the key it holds.
    std::pair<std::unique_ptr<TessalyProcess>, QString> startOwner(const QStringList& arguments = {})
    {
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
    EXPECT_EQ(QUuid::fromString(key).toString(QUuid::WithoutBraces), key); // its own lower-case UUID

    QString escapedDashes = key;
    escapedDashes.replace('-', "%2D");
    QString unitDashes = key;
    unitDashes.replace('-', "%u002d");
    const QString forms[] = {"instance=" + key + "&launchFile=true", "instance=" + key, "?instance=" + key,
                             "launchFile=true&instance=" + escapedDashes, "instance=" + unitDashes};
    for (const QString& arguments : forms) {
        QElapsedTimer clock;
        clock.start();
        TessalyProcess second(session, launchArgs(arguments));
        EXPECT_EQ(second.waitForExit(), 0) << arguments.toStdString();
        EXPECT_LT(clock.elapsed(), 3000) << arguments.toStdString();
        // The second process takes no key and shows no window.
        EXPECT_TRUE(second.lines().filter("instance ").isEmpty()) << second.lines().join('\n').toStdString();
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
    for (const auto& c : cases) {
        TessalyProcess process(session, launchArgs(c.arguments));
        const QString key = process.waitForKey();
        if (c.expectedKey.isEmpty()) {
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
    for (int i = 0; i < kLaunches; ++i) {
        launches.push_back(start(launchArgs(QStringLiteral("instance=%1&n=%2").arg(key).arg(i))));
    }
    for (auto& launch : launches) {
        EXPECT_EQ(launch->waitForExit(20s), 0) << launch->lines().join('\n').toStdString();
    }
    ASSERT_TRUE(test::waitUntil([&] { return owner->lines().filter("launch activate").size() == kLaunches; }));
    const QStringList seen = owner->lines().filter("launch activate");
    for (int i = 0; i < kLaunches; ++i) {
        EXPECT_EQ(seen.filter(QRegularExpression(QStringLiteral("&n=%1$").arg(i))).size(), 1) << i;
    }
}

TEST_F(Routing, BrokenPeersAreDroppedAndTheOwnerKeepsWorking)
{
    auto [owner, key] = startOwner();
    const QByteArray good = encodeLaunchMessage({"instance=" + key, {}});

    auto silent = connectRaw(key);
    auto halfWritten = connectRaw(key);
    sendRaw(halfWritten, good.first(good.size() - 2));
    auto garbage = connectRaw(key);
    sendRaw(garbage, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto oversized = connectRaw(key);
    sendRaw(oversized, QByteArray("TSL1\x7f\xff\xff\xff", 8) + QByteArray(4096, 'x'));
    auto trailing = connectRaw(key);
    sendRaw(trailing, good + "extra");

    // With all of them still open, a real launch gets through at once.
    QElapsedTimer clock;
    clock.start();
    TessalyProcess second(session, launchArgs("instance=" + key + "&launchFile=true"));
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(owner->waitForLine("launch activate"), "launch activate instance=" + key + "&launchFile=true");

    // Malformed messages are dropped at once; peers that stall, after a short deadline.
    EXPECT_TRUE(closedByOwner(garbage, 1s));
    EXPECT_TRUE(closedByOwner(oversized, 1s));
    EXPECT_TRUE(closedByOwner(trailing, 1s));
    EXPECT_TRUE(closedByOwner(silent, 4s));
    EXPECT_TRUE(closedByOwner(halfWritten, 4s));
    // None of them was taken as a launch.
    EXPECT_EQ(owner->lines().filter("launch activate").size(), 1);
    EXPECT_EQ(owner->process().state(), QProcess::Running);
}

TEST_F(Routing, AnOwnerThatNeverAnswersFailsTheLaunchClearly)
{
    // This test process takes the key and never serves it, as a hung owner would.
    const QString key = newKey();
    ASSERT_TRUE(AppInstance::FindOrRegisterInstanceForKey(key).IsCurrentInstance());

    QElapsedTimer clock;
    clock.start();
    TessalyProcess second(session, launchArgs("instance=" + key));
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
    ASSERT_GT(pid, 0) << "the owner is not running";  // kill(0, ...) would stop this test's own group
    // A stopped owner still has its socket: the kernel takes the connection and the message for it.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    TessalyProcess late(session, launchArgs("instance=" + key + "&launchFile=true&late=1"));
    const int lateExit = late.waitForExit(15s);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(lateExit, 1) << late.lines().join('\n').toStdString();

    // Resumed, the owner takes the next launch, and never the one its sender reported as failed.
    TessalyProcess next(session, launchArgs("instance=" + key + "&next=1"));
    EXPECT_EQ(next.waitForExit(), 0);
    EXPECT_EQ(owner->waitForLine("launch activate"), "launch activate instance=" + key + "&next=1");
    QTest::qWait(500);
    EXPECT_EQ(owner->lines().filter("late=1").size(), 0) << owner->lines().join('\n').toStdString();
}

} // namespace
