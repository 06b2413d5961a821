/*
 * Runs the slide downloader against a scriptable test server and a temporary folder, then checks
 * the files, the request counts and the error that come out. A test first registers an answer per
 * path, then starts a download through the fixture, which turns a thrown error into a message and
 * a kind. The downloader works on shared slide objects, so results such as the stored file are
 * read back from the same list that was passed in. Server counts, folder contents and the progress
 * counter add up over all runs within one test, and expected values include the earlier runs.
 */
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QJsonObject>

#include "FaultServer.h"
#include "Version.h"
#include "platform/core/Error.h"
#include "slides/SlideDownloader.h"
#include "support/Await.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::FaultServer;
namespace fs = std::filesystem;

// Sent as the ticket of the default stream and searched for in error messages, so it must be a
// string that would not turn up in a message by chance.
const QString kTicket = QStringLiteral("T1CKET-5ecret-42");

// Builds a body of size fill bytes behind a four-byte prefix, so image('a') is 5004 bytes long.
// The same call gives both the served body and the expected file contents.
QByteArray image(char fill, int size = 5000)
{
    QByteArray bytes(size, fill);
    bytes.prepend("\x89PNG");
    return bytes;
}

QByteArray contents(const fs::path& path)
{
    return QByteArray::fromStdString(test::readBytes(path));
}

// Short limits keep fault cases fast; the defaults are checked on their own.
DownloadLimits quickLimits()
{
    DownloadLimits limits;
    // Applies to each attempt, not to the whole run: a slide that times out on all three attempts
    // takes about 900 ms.
    limits.attemptTimeLimit = 300ms;
    // 1 MiB, well above the largest good image served under these limits (300'004 bytes) and below
    // the oversized bodies.
    limits.maxImageBytes = 1 << 20;
    return limits;
}

class SlideDownloaderTest : public ::testing::Test {
protected:
    // Numbers slides from 1 in list order. The order matters to callers, because the reported
    // error depends on it.
    SlideList slidesNamed(std::initializer_list<const char*> names)
    {
        SlideList slides;
        int number = 1;
        for (const char* name : names) {
            auto slide = std::make_shared<Slide>();
            slide->Number = number++;
            slide->FileName = QString::fromUtf8(name);
            slides.push_back(slide);
        }
        return slides;
    }

    QJsonObject stream(QString base = {}) const
    {
        // Only a null base selects the server's address; a base passed as text is used as it
        // stands, which lets a test supply an unusable one.
        if (base.isNull()) {
            base = QString::fromStdString(server.baseUrl());
        }
        return QJsonObject{{"SlideBaseUrl", base}, {"SlidePlaybackTicketId", kTicket}};
    }

    // Runs a download and returns its error ("" on success).
    QString run(const SlideList& slides, DownloadLimits limits = quickLimits(), QJsonObject streamObject = {})
    {
        // An empty object stands for the default stream, so a test cannot use this helper to try a
        // stream without any fields.
        if (streamObject.isEmpty()) {
            streamObject = stream();
        }
        // A new downloader for each run means that a second run can learn about the first only
        // from the slides and the files in the folder.
        SlideDownloader downloader(limits);
        auto task = downloader.DownloadAsync(slides, streamObject, StorageFolder::fromPath(dir.path()),
                                             [this] { counted.fetch_add(1); });
        try {
            test::await(std::move(task), 60s);
        } catch (const std::exception& e) {
            // The kind is kept beside the returned message and is not reset on success, so it is
            // meaningful only after a run that failed. An exception outside the Error hierarchy
            // gives "?".
            lastKind = dynamic_cast<const Error*>(&e) ? dynamic_cast<const Error*>(&e)->kind() : "?";
            return describeError(e);
        }
        return {};
    }

    // No temporary file left and nothing but what the slides name.
    void expectOnlyFiles(std::set<std::string> expected) const
    {
        // Compares names only, at the top level of the folder. An extra entry fails the check just
        // as a missing one does, which is how a leftover temporary file is noticed.
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            found.insert(entry.path().filename().string());
        }
        EXPECT_EQ(found, expected);
    }

    FaultServer server;
    test::TempDir dir;
    // Atomic because the progress callback may run on a different thread from the one that reads
    // the count.
    std::atomic<int> counted{0};
    std::string lastKind;
};

TEST_F(SlideDownloaderTest, FetchesEverySlideOnceWithExactAddressAndCountsIt)
{
    server.on("/s1.png", FaultServer::bytes(image('a')));
    server.on("/s2.png", FaultServer::bytes(image('b', 200'000)));
    auto slides = slidesNamed({"s1.png", "s2.png"});

    EXPECT_EQ(run(slides), "");

    EXPECT_EQ(contents(dir / "s1.png"), image('a'));
    EXPECT_EQ(contents(dir / "s2.png"), image('b', 200'000));
    EXPECT_EQ(server.requests("/s1.png"), 1);
    EXPECT_EQ(server.requests("/s2.png"), 1);
    EXPECT_EQ(server.lastTicket("/s2.png"), kTicket.toStdString());
    EXPECT_EQ(server.lastUserAgent(), std::string("Tessaly/") + kVersion);
    EXPECT_EQ(counted.load(), 2);
    for (const auto& slide : slides) {
        // The assertion must come before the dereference below, since reading an empty optional is
        // undefined.
        ASSERT_TRUE(slide->File.has_value());
        EXPECT_EQ(slide->File->path(), dir / slide->FileName.toStdString());
    }
    expectOnlyFiles({"s1.png", "s2.png"});
    // The image keeps the mode any file created in the folder gets, not the temporary file's 0600.
    StorageFolder::fromPath(dir.path()).createFile("plain", CreationCollisionOption::OpenIfExists);
    // Comparing with a plainly created file, not with a fixed mode, keeps the check independent of
    // the umask the tests run under.
    EXPECT_EQ(fs::status(dir / "s2.png").permissions(), fs::status(dir / "plain").permissions());
}

TEST_F(SlideDownloaderTest, ReusesNonEmptyFilesAndRefetchesEmptyOnes)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // run starts. The next line leaves a file of zero length.
    std::ofstream(dir / "kept.png") << "earlier image";
    std::ofstream(dir / "empty.png");
    server.on("/kept.png", FaultServer::bytes(image('n')));
    server.on("/empty.png", FaultServer::bytes(image('e')));

    EXPECT_EQ(run(slidesNamed({"kept.png", "empty.png"})), "");

    // The server would answer with different bytes, so no request together with unchanged contents
    // shows that the file was reused. The count of 2 below shows that a reused file is counted
    // too.
    EXPECT_EQ(server.requests("/kept.png"), 0);
    EXPECT_EQ(contents(dir / "kept.png"), "earlier image");
    EXPECT_EQ(server.requests("/empty.png"), 1);
    EXPECT_EQ(contents(dir / "empty.png"), image('e'));
    EXPECT_EQ(counted.load(), 2);
}

TEST_F(SlideDownloaderTest, StallOnEarlyAttemptsIsRetriedUntilTheLastAttempt)
{
    // A 2 s stall outlasts the 300 ms limit. Two stalls use up attempts one and two and the third
    // succeeds; three stalls, as on the next path, leave no attempt over.
    server.on("/late.png", FaultServer::stallFirst(2, 2s, image('l')));
    server.on("/never.png", FaultServer::stallFirst(3, 2s, image('n')));

    EXPECT_EQ(run(slidesNamed({"late.png"})), "");
    EXPECT_EQ(server.requests("/late.png"), 3);
    EXPECT_EQ(contents(dir / "late.png"), image('l'));

    const QString error = run(slidesNamed({"never.png"}));
    EXPECT_EQ(lastKind, "OperationCanceledError") << error.toStdString();
    EXPECT_TRUE(error.contains("never.png")) << error.toStdString();
    EXPECT_EQ(server.requests("/never.png"), 3);
    EXPECT_EQ(fs::file_size(dir / "never.png"), 0u);
    // Only the first run's slide is counted; a slide that fails adds nothing.
    EXPECT_EQ(counted.load(), 1);
}

// Every fault ends that slide with a clear error, without a further attempt where time was not the
// cause, and leaves the slide's file empty, no temporary file, and the ticket out of the message.
TEST_F(SlideDownloaderTest, FaultsFailTheSlideAndLeaveNothingPartial)
{
    const auto expectedKind = "NetworkError";
    struct Case {
        const char* name;
        FaultServer::Handler handler;
        const char* kind;
        int requests;  // on the path of the slide
        const char* inMessage;
    };
    // A time-out costs three requests, other faults one. The loop reaches 11 within a single
    // attempt, the first request plus ten followed redirects, because it points back to its own
    // path. The 16 MiB of zeros shrink to little when deflated, so that case passes only if the
    // limit is applied to the inflated size.
    const Case cases[] = {
        {"missing.png", FaultServer::status(404), expectedKind, 1, "404"},
        {"expired.png", FaultServer::status(403), expectedKind, 1, "403"},
        {"broken.png", FaultServer::status(500), expectedKind, 1, "500"},
        {"cut.png", FaultServer::cutOff(image('c', 100'000), 40'000), expectedKind, 1, "cut.png"},
        {"tolocal.png", FaultServer::redirect("file:///etc/passwd"), expectedKind, 1, "tolocal.png"},
        {"loop.png", FaultServer::redirect("/loop.png"), expectedKind, 11, "redirect"},
        {"huge.png", FaultServer::hugeLength(), expectedKind, 1, "larger than the limit"},
        {"endless.png", FaultServer::endless(), expectedKind, 1, "larger than the limit"},
        {"bomb.png", FaultServer::deflated(QByteArray(16 << 20, '\0')), expectedKind, 1, "larger than the limit"},
        {"silent.png", FaultServer::neverAnswers(), "OperationCanceledError", 3, "no complete answer"},
        {"trickle.png", FaultServer::trickle(), "OperationCanceledError", 3, "no complete answer"},
        {"empty-body.png", FaultServer::bytes({}), expectedKind, 1, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(std::string("/") + c.name, c.handler);
        const auto started = std::chrono::steady_clock::now();
        const QString error = run(slidesNamed({c.name}));
        // Three attempts of 300 ms need about 0.9 s, so 5 s leaves room for a slow machine yet
        // still catches an endless body that is not cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(lastKind, c.kind) << error.toStdString();
        EXPECT_TRUE(error.contains(c.name)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.inMessage)) << error.toStdString();
        EXPECT_FALSE(error.contains(kTicket)) << error.toStdString();
        // The address stays in the message with the ticket's value masked, so the fault can still
        // be traced to a request.
        EXPECT_TRUE(error.contains("playbackTicket=…")) << error.toStdString();
        EXPECT_EQ(server.requests(std::string("/") + c.name), c.requests);
        // This overload throws when the file is missing, so the line also checks that the empty
        // file exists.
        EXPECT_EQ(fs::file_size(dir / c.name), 0u);
    }
    EXPECT_EQ(counted.load(), 0);
    std::set<std::string> names;
    for (const Case& c : cases) {
        names.insert(c.name);
    }
    expectOnlyFiles(names);
}

// A file-size limit makes writes fail the way a full disk does, without needing a small file system.
TEST_F(SlideDownloaderTest, WriteFailureFailsTheSlideAndRemovesTheTemporaryFile)
{
    server.on("/big.png", FaultServer::bytes(image('b', 300'000)));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the downloader can report.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without privileges. The image of 300'004 bytes crosses 100'000 partway through.
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const QString error = run(slidesNamed({"big.png"}));

    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handling belong to the whole process, so both are restored before the
    // checks, which may themselves write output.
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(lastKind, "IOError") << error.toStdString();
    EXPECT_TRUE(error.contains("big.png")) << error.toStdString();
    EXPECT_EQ(fs::file_size(dir / "big.png"), 0u);
    expectOnlyFiles({"big.png"});
}

TEST_F(SlideDownloaderTest, RedirectedAndCompressedBodiesArriveAsTheImage)
{
    server.on("/moved.png", FaultServer::redirect("/elsewhere/real.png"));
    server.on("/elsewhere/real.png", FaultServer::bytes(image('r')));
    server.on("/packed.png", FaultServer::deflated(image('p', 300'000)));

    EXPECT_EQ(run(slidesNamed({"moved.png", "packed.png"})), "");
    // The file takes the slide's name, not the last part of the redirect target.
    EXPECT_EQ(contents(dir / "moved.png"), image('r'));
    EXPECT_EQ(contents(dir / "packed.png"), image('p', 300'000));
}

TEST_F(SlideDownloaderTest, RunFailsWithFirstFailingSlideInListOrderAndFinishesTheOthers)
{
    // The first slide's failure arrives last; a time-out elsewhere does not outrank a failure.
    server.on("/ok.png", FaultServer::bytes(image('o')));
    server.on("/timeout.png", FaultServer::neverAnswers());
    server.on("/second.png", FaultServer::status(500));
    server.on("/first.png", FaultServer::status(404, 150ms));

    // The 500 comes at once, the 404 after 150 ms, and the time-out after about 900 ms. The
    // expected error is the 404: first.png precedes second.png in the list, and timeout.png,
    // though earlier still, only timed out.
    const QString error = run(slidesNamed({"ok.png", "timeout.png", "first.png", "second.png"}));

    EXPECT_EQ(lastKind, "NetworkError");
    EXPECT_TRUE(error.contains("first.png") && error.contains("404")) << error.toStdString();
    EXPECT_EQ(contents(dir / "ok.png"), image('o'));
    // The time-out slide still gets all three attempts although other slides have already failed
    // by then.
    EXPECT_EQ(server.requests("/timeout.png"), 3);
    EXPECT_EQ(counted.load(), 1);
}

TEST_F(SlideDownloaderTest, RerunAfterAFaultFetchesOnlyWhatIsMissing)
{
    server.on("/good.png", FaultServer::bytes(image('g')));
    server.on("/flaky.png", FaultServer::sequence({FaultServer::cutOff(image('f', 100'000), 30'000),
                                                   FaultServer::bytes(image('f', 100'000))}));
    auto slides = slidesNamed({"good.png", "flaky.png"});

    // The cut-off answer is not retried within the run, so the first run fails and leaves
    // flaky.png empty. The second run then fetches it again and reuses good.png, giving two
    // requests and one.
    EXPECT_NE(run(slides), "");
    EXPECT_EQ(run(slides), "");

    EXPECT_EQ(contents(dir / "flaky.png"), image('f', 100'000));
    EXPECT_EQ(server.requests("/good.png"), 1);
    EXPECT_EQ(server.requests("/flaky.png"), 2);
    expectOnlyFiles({"good.png", "flaky.png"});
}

TEST_F(SlideDownloaderTest, BadInputFailsBeforeAnyFileOrRequest)
{
    struct Case {
        const char* what;
        QJsonObject stream;
        const char* kind;
        const char* inMessage;
    };
    const QString base = QString::fromStdString(server.baseUrl());
    // Missing or wrongly typed fields are reported by field name, whereas a base that makes no
    // usable address is reported with the slide it was meant for.
    const Case cases[] = {
        {"no base", QJsonObject{{"SlidePlaybackTicketId", kTicket}}, "JsonError", "SlideBaseUrl"},
        {"numeric ticket", QJsonObject{{"SlideBaseUrl", base}, {"SlidePlaybackTicketId", 7}}, "JsonError", "SlidePlaybackTicketId"},
        {"relative base", stream("slides"), "InvalidArgumentError", "s.png"},
        {"other scheme", stream("ftp://127.0.0.1/x"), "InvalidArgumentError", "s.png"},
        {"space in host", stream("http://127.0.0.1 x"), "InvalidArgumentError", "s.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString error = run(slidesNamed({"s.png"}), quickLimits(), c.stream);
        EXPECT_EQ(lastKind, c.kind) << error.toStdString();
        EXPECT_TRUE(error.contains(c.inMessage)) << error.toStdString();
        EXPECT_FALSE(error.contains(kTicket)) << error.toStdString();
    }
    EXPECT_EQ(server.totalRequests(), 0);
    // Unlike a server fault, bad input does not even leave an empty file for the slide.
    expectOnlyFiles({});
}

TEST_F(SlideDownloaderTest, NameThatLeavesTheFolderFailsThatSlideOnly)
{
    server.on("/ok.png", FaultServer::bytes(image('o')));
    const fs::path outside = dir.path().parent_path() / "escaped.png";
    // Clears a leftover from an earlier run, which would otherwise make the existence check below
    // fail. Removing a missing file is not an error.
    fs::remove(outside);

    const QString error = run(slidesNamed({"ok.png", "../escaped.png"}));

    EXPECT_EQ(lastKind, "InvalidArgumentError");
    EXPECT_TRUE(error.contains("../escaped.png")) << error.toStdString();
    EXPECT_FALSE(fs::exists(outside));
    // Both spellings are summed because a client may resolve the dot segments before it sends the
    // path.
    EXPECT_EQ(server.requests("/../escaped.png") + server.requests("/escaped.png"), 0);
    EXPECT_EQ(contents(dir / "ok.png"), image('o'));
    expectOnlyFiles({"ok.png"});
}

TEST_F(SlideDownloaderTest, StopRequestEndsTheRunPromptly)
{
    server.on("/silent.png", FaultServer::neverAnswers());
    DownloadLimits limits;  // the default 10 s: only the stop can end this quickly
    std::stop_source stop;
    SlideDownloader downloader(limits);
    auto task = downloader.DownloadAsync(slidesNamed({"silent.png"}), stream(), StorageFolder::fromPath(dir.path()), {},
                                         stop.get_token());
    // Waits until the request has reached the server, so that the stop meets a transfer in
    // progress and not a run that has yet to begin.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests("/silent.png") == 1; }));
    const auto started = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_THROW(test::await(std::move(task), 5s), OperationCanceledError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    expectOnlyFiles({"silent.png"});
}

// Transfers queued behind the per-host connection cap must not be charged for the wait: each reply takes
// a sixth of the limit, the whole run more than the limit.
TEST_F(SlideDownloaderTest, QueuedTransfersAreNotTimedOutWhileWaitingForAConnection)
{
    SlideList slides;
    for (int i = 0; i < 500; ++i) {
        const std::string name = "q" + std::to_string(i) + ".png";
        server.on("/" + name, FaultServer::delayed(100ms, image('q', 1000)));
        slides.push_back(std::make_shared<Slide>(Slide{i, 0, QString::fromStdString(name), {}, TimeSpan{0}}));
    }
    DownloadLimits limits = quickLimits();
    limits.attemptTimeLimit = 600ms;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(slides, limits), "");
    // Shows that queueing really took place. If all 500 replies had run side by side, the run
    // could end in little over 100 ms and the test would prove nothing. With six at a time, for
    // example, 84 rounds of 100 ms take 8.4 s.
    EXPECT_GT(std::chrono::steady_clock::now() - started, limits.attemptTimeLimit);
    EXPECT_EQ(server.totalRequests(), 500);
    EXPECT_EQ(counted.load(), 500);
}

TEST_F(SlideDownloaderTest, TwoThousandSlidesCompleteInOneRun)
{
    SlideList slides;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "slide" + std::to_string(i) + ".jpg";
        // Size and fill byte both follow from the index, so mixed-up contents show. Slides 777 and
        // 1999 share the fill 'x' (both leave 23 modulo 26) but differ in size, 2781 against 4003
        // bytes with the prefix.
        server.on("/" + name, FaultServer::bytes(image(static_cast<char>('a' + i % 26), 2000 + i)));
        slides.push_back(std::make_shared<Slide>(Slide{i, i * 1000, QString::fromStdString(name), {}, TimeSpan{0}}));
    }

    EXPECT_EQ(run(slides, DownloadLimits{}), "");

    // Exactly one request per slide means that even at this number none was retried or fetched
    // twice.
    EXPECT_EQ(server.totalRequests(), 2000);
    EXPECT_EQ(counted.load(), 2000);
    for (int i : {0, 777, 1999}) {
        EXPECT_EQ(contents(dir / ("slide" + std::to_string(i) + ".jpg")), image(static_cast<char>('a' + i % 26), 2000 + i));
    }
}

} // namespace
} // namespace tessaly
