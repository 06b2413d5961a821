#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QJsonObject>

#include "FaultServer.h"
#include "LinkRelay.h"
#include "Version.h"
#include "platform/core/Error.h"
#include "slides/ImageOrigins.h"
#include "slides/SlideDownloader.h"
#include "support/Await.h"
#include "support/Files.h"
#include "support/TempDir.h"

// Errors compared with "" print as text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::FaultServer;
namespace fs = std::filesystem;

const QString kTicket = QStringLiteral("T1CKET-5ecret-42");

QByteArray image(char fill, int size = 5000)
{
    QByteArray bytes(size, fill);
    bytes.prepend(QByteArray("\x89PNG\r\n\x1A\n", 8));
    return bytes;
}

const QByteArray kSignInPage =
    "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Your session expired</body></html>";

QByteArray contents(const fs::path& path)
{
    return QByteArray::fromStdString(test::readBytes(path));
}

// Short limits keep fault cases fast; the defaults are checked on their own.
DownloadLimits quickLimits()
{
    DownloadLimits limits;
    limits.attemptTimeLimit = 300ms;
    limits.maxImageBytes = 1 << 20;
    return limits;
}

class SlideDownloaderTest : public ::testing::Test {
protected:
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
        if (base.isNull()) {
            base = QString::fromStdString(server.baseUrl());
        }
        return QJsonObject{{"SlideBaseUrl", base}, {"SlidePlaybackTicketId", kTicket}};
    }

    QJsonObject stream(QString base, QString ticket) const
    {
        return QJsonObject{{"SlideBaseUrl", base}, {"SlidePlaybackTicketId", ticket}};
    }

    // Runs a download and returns its error ("" on success).
    QString run(const SlideList& slides, DownloadLimits limits = quickLimits(), QJsonObject streamObject = {})
    {
        if (streamObject.isEmpty()) {
            streamObject = stream();
        }
        SlideDownloader downloader(limits);
        auto task = downloader.DownloadAsync(slides, streamObject, WorkingFolder::fromPath(dir.path()),
                                             [this] { counted.fetch_add(1); });
        try {
            test::await(std::move(task), 60s);
        } catch (const std::exception& e) {
            lastKind = dynamic_cast<const Error*>(&e) ? dynamic_cast<const Error*>(&e)->kind() : "?";
            return describeError(e);
        }
        return {};
    }

    // No temporary file left and nothing but what the slides name (and the record of their origins).
    void expectOnlyFiles(std::set<std::string> expected) const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename() != ImageOrigins::kFileName) {
                found.insert(entry.path().filename().string());
            }
        }
        EXPECT_EQ(found, expected);
    }

    FaultServer server;
    test::TempDir dir;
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
    EXPECT_EQ(server.lastAccept(), kSlideImageTypes);
    EXPECT_EQ(counted.load(), 2);
    for (const auto& slide : slides) {
        ASSERT_TRUE(slide->File.has_value());
        EXPECT_EQ(slide->File->path(), dir / slide->FileName.toStdString());
    }
    expectOnlyFiles({"s1.png", "s2.png"});
    // The image keeps the mode any file created in the folder gets, not the temporary file's 0600.
    WorkingFolder::fromPath(dir.path()).createFile("plain", NameCollision::OpenExisting);
    EXPECT_EQ(fs::status(dir / "s2.png").permissions(), fs::status(dir / "plain").permissions());
}

// What a folder holds under a slide's name is reused only when it starts like an image of any format
// we read; anything else (an empty placeholder, a saved sign-in page, a stranger's partial file) is
// fetched again and replaced.
TEST_F(SlideDownloaderTest, ReusesImagesAndFetchesAgainWhatIsNoImage)
{
    struct Case {
        const char* name;
        QByteArray present;
        bool reused;
    };
    const QByteArray webpHead = QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) + QByteArray(40, 'w');
    const QByteArray bmpHead = QByteArray("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) + QByteArray(40, 'b');
    const Case cases[] = {
        {"kept.png", image('k'), true},
        {"kept.jpg", QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(100, 'j'), true},
        {"kept.gif", QByteArray("GIF89a") + QByteArray(100, 'g'), true},
        {"kept.webp", webpHead, true},
        {"kept.bmp", bmpHead, true},
        {"empty.png", QByteArray(), false},
        {"signin.png", kSignInPage, false},
        {"partial.png", QByteArray("PNG but not from the start"), false},
        {"text.bmp", QByteArray("BM is how this text starts"), false},
    };
    std::vector<const char*> names;
    for (const Case& c : cases) {
        test::writeBytes(dir / c.name, c.present);
        server.on(std::string("/") + c.name, FaultServer::bytes(image('n')));
        names.push_back(c.name);
    }
    SlideList slides;
    for (const char* name : names) {
        slides.push_back(std::make_shared<Slide>(Slide{1, 0, QString::fromUtf8(name), {}, TimeSpan{0}}));
    }

    EXPECT_EQ(run(slides), "");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server.requests(std::string("/") + c.name), c.reused ? 0 : 1);
        EXPECT_EQ(contents(dir / c.name), c.reused ? c.present : image('n'));
    }
    EXPECT_EQ(counted.load(), static_cast<int>(std::size(cases)));
}

TEST_F(SlideDownloaderTest, StallOnEarlyAttemptsIsRetriedUntilTheLastAttempt)
{
    server.on("/late.png", FaultServer::stallFirst(2, 2s, image('l')));
    server.on("/never.png", FaultServer::stallFirst(3, 2s, image('n')));

    EXPECT_EQ(run(slidesNamed({"late.png"})), "");
    EXPECT_EQ(server.requests("/late.png"), 3);
    EXPECT_EQ(contents(dir / "late.png"), image('l'));

    const QString error = run(slidesNamed({"never.png"}));
    EXPECT_EQ(lastKind, "OperationCanceledError") << error.toStdString();
    EXPECT_TRUE(error.contains("never.png")) << error.toStdString();
    EXPECT_EQ(server.requests("/never.png"), 3);
    EXPECT_FALSE(fs::exists(dir / "never.png"));
    EXPECT_EQ(counted.load(), 1);
}

// Every lasting fault ends that slide with a clear error, without a further attempt where neither time
// nor a passing failure was the cause, and leaves nothing of the slide in the folder and the ticket out
// of the message.
TEST_F(SlideDownloaderTest, FaultsFailTheSlideAndLeaveNothingPartial)
{
    const auto expectedKind = "NetworkError";
    struct Case {
        const char* name;
        FaultServer::Handler handler;
        const char* kind;
        int requests; // on the path of the slide
        const char* inMessage;
    };
    const Case cases[] = {
        {"missing.png", FaultServer::status(404), expectedKind, 1, "404"},
        {"expired.png", FaultServer::status(403), expectedKind, 1, "403"},
        {"teapot.png", FaultServer::status(418), expectedKind, 1, "the server answered 418"},
        {"tolocal.png", FaultServer::redirect("file:///etc/passwd"), expectedKind, 1, "tolocal.png"},
        {"loop.png", FaultServer::redirect("/loop.png"), expectedKind, 11, "redirect"},
        {"huge.png", FaultServer::hugeLength(), expectedKind, 1, "larger than the limit"},
        {"endless.png", FaultServer::endless(), expectedKind, 1, "larger than the limit"},
        {"bomb.png", FaultServer::deflated(QByteArray(16 << 20, '\0')), expectedKind, 1, "larger than the limit"},
        {"silent.png", FaultServer::neverAnswers(), "OperationCanceledError", 3, "no progress for 0.3 s"},
        {"trickle.png", FaultServer::trickle(), "OperationCanceledError", 3, "no progress for 0.3 s"},
        {"stalls.png", FaultServer::stallsAfter(image('s', 100'000), 50'000), "OperationCanceledError", 3,
         "no progress for 0.3 s"},
        {"empty-body.png", FaultServer::bytes({}), expectedKind, 1, "empty body"},
        {"signin.png", FaultServer::bytes(kSignInPage, "text/html; charset=utf-8"), expectedKind, 1,
         "web page, not an image"},
        {"untyped-page.png", FaultServer::bytes(kSignInPage, "image/png"), expectedKind, 1, "web page, not an image"},
        {"text.png", FaultServer::bytes("just text", "text/plain"), expectedKind, 1,
         "not a PNG, JPEG, GIF, BMP, WebP, AVIF or JPEG XL image"},
        {"scan.png", FaultServer::bytes(QByteArray("II*\0", 4) + QByteArray(100, 'x'), "image/tiff"), expectedKind, 1,
         "the server sent an image in the TIFF format, which this program does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(std::string("/") + c.name, c.handler);
        const auto started = std::chrono::steady_clock::now();
        const QString error = run(slidesNamed({c.name}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(lastKind, c.kind) << error.toStdString();
        EXPECT_TRUE(error.contains(c.name)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.inMessage)) << error.toStdString();
        EXPECT_FALSE(error.contains(kTicket)) << error.toStdString();
        EXPECT_TRUE(error.contains("playbackTicket=…")) << error.toStdString();
        EXPECT_EQ(server.requests(std::string("/") + c.name), c.requests);
    }
    EXPECT_EQ(counted.load(), 0);
    expectOnlyFiles({});
}

// Failures that pass get further attempts, after the wait a server asks for, up to the three a slide
// has; a partial body of a failed attempt is never kept, and what still fails is named by its cause.
TEST_F(SlideDownloaderTest, PassingFailuresAreRetriedWithinTheAttempts)
{
    const QByteArray body = image('r', 100'000);
    const auto ok = FaultServer::bytes(body);
    struct Case {
        const char* name;
        FaultServer::Handler handler;
        int requests;
        const char* error; // "" when the slide arrives
        std::chrono::milliseconds waitedAtLeast{0};
    };
    const Case cases[] = {
        {"reset.png", FaultServer::sequence({FaultServer::reset(body, 40'000), ok}), 2, ""},
        {"short.png", FaultServer::sequence({FaultServer::cutOff(body, 40'000), ok}), 2, ""},
        {"408.png", FaultServer::sequence({FaultServer::status(408), ok}), 2, ""},
        {"500.png", FaultServer::sequence({FaultServer::status(500), FaultServer::status(502), ok}), 3, ""},
        {"504.png", FaultServer::sequence({FaultServer::status(504), ok}), 2, ""},
        {"429.png", FaultServer::sequence({FaultServer::busy(429, "1"), ok}), 2, "", 900ms},
        {"503.png", FaultServer::sequence({FaultServer::busy(503, "1"), ok}), 2, "", 900ms},
        {"down.png", FaultServer::busy(503, ""), 3, "the server answered 503 (Service Unavailable) (attempt 3 of 3)"},
        {"resets.png", FaultServer::reset(body, 40'000), 3, "the connection was reset (attempt 3 of 3)"},
        {"cuts.png", FaultServer::cutOff(body, 40'000), 3, "the connection closed before the whole body arrived"},
        {"later.png", FaultServer::busy(503, "120"), 1,
         "asked to try again in 120 s, longer than the 30 s this program waits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(std::string("/") + c.name, c.handler);
        const auto started = std::chrono::steady_clock::now();
        const QString error = run(slidesNamed({c.name}));
        EXPECT_GE(std::chrono::steady_clock::now() - started, c.waitedAtLeast);
        EXPECT_EQ(server.requests(std::string("/") + c.name), c.requests);
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(contents(dir / c.name), body);
        } else {
            EXPECT_EQ(lastKind, "NetworkError") << error.toStdString();
            EXPECT_TRUE(error.contains(c.name) && error.contains(c.error)) << error.toStdString();
            EXPECT_FALSE(fs::exists(dir / c.name));
        }
    }
    expectOnlyFiles({"reset.png", "short.png", "408.png", "500.png", "504.png", "429.png", "503.png"});
}

// A file-size limit makes writes fail the way a full disk does, without needing a small file system.
TEST_F(SlideDownloaderTest, WriteFailureFailsTheSlideAndRemovesTheTemporaryFile)
{
    server.on("/big.png", FaultServer::bytes(image('b', 300'000)));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const QString error = run(slidesNamed({"big.png"}));

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(lastKind, "IOError") << error.toStdString();
    EXPECT_TRUE(error.contains("big.png")) << error.toStdString();
    expectOnlyFiles({});
}

TEST_F(SlideDownloaderTest, RedirectedAndCompressedBodiesArriveAsTheImage)
{
    server.on("/moved.png", FaultServer::redirect("/elsewhere/real.png"));
    server.on("/elsewhere/real.png", FaultServer::bytes(image('r')));
    server.on("/packed.png", FaultServer::deflated(image('p', 300'000)));

    EXPECT_EQ(run(slidesNamed({"moved.png", "packed.png"})), "");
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

    const QString error = run(slidesNamed({"ok.png", "timeout.png", "first.png", "second.png"}));

    EXPECT_EQ(lastKind, "NetworkError");
    EXPECT_TRUE(error.contains("first.png") && error.contains("404")) << error.toStdString();
    EXPECT_EQ(contents(dir / "ok.png"), image('o'));
    EXPECT_EQ(server.requests("/timeout.png"), 3);
    EXPECT_EQ(counted.load(), 1);
}

TEST_F(SlideDownloaderTest, RerunAfterAFaultFetchesOnlyWhatIsMissing)
{
    server.on("/good.png", FaultServer::bytes(image('g')));
    server.on("/flaky.png", FaultServer::sequence({FaultServer::status(404), FaultServer::bytes(image('f', 100'000))}));
    auto slides = slidesNamed({"good.png", "flaky.png"});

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
    const Case cases[] = {
        {"no base", QJsonObject{{"SlidePlaybackTicketId", kTicket}}, "JsonError", "SlideBaseUrl"},
        {"numeric ticket", QJsonObject{{"SlideBaseUrl", base}, {"SlidePlaybackTicketId", 7}}, "JsonError",
         "SlidePlaybackTicketId"},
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
    expectOnlyFiles({});
}

TEST_F(SlideDownloaderTest, NameThatLeavesTheFolderFailsThatSlideOnly)
{
    server.on("/ok.png", FaultServer::bytes(image('o')));
    const fs::path outside = dir.path().parent_path() / "escaped.png";
    fs::remove(outside);

    const QString error = run(slidesNamed({"ok.png", "../escaped.png"}));

    EXPECT_EQ(lastKind, "InvalidArgumentError");
    EXPECT_TRUE(error.contains("../escaped.png")) << error.toStdString();
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(server.requests("/../escaped.png") + server.requests("/escaped.png"), 0);
    EXPECT_EQ(contents(dir / "ok.png"), image('o'));
    expectOnlyFiles({"ok.png"});
}

TEST_F(SlideDownloaderTest, StopRequestEndsTheRunPromptly)
{
    server.on("/silent.png", FaultServer::neverAnswers());
    DownloadLimits limits; // the default 10 s: only the stop can end this quickly
    std::stop_source stop;
    SlideDownloader downloader(limits);
    auto task = downloader.DownloadAsync(slidesNamed({"silent.png"}), stream(), WorkingFolder::fromPath(dir.path()), {},
                                         stop.get_token());
    ASSERT_TRUE(test::waitUntil([&] { return server.requests("/silent.png") == 1; }));
    const auto started = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_THROW(test::await(std::move(task), 5s), OperationCanceledError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    expectOnlyFiles({});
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
    EXPECT_GT(std::chrono::steady_clock::now() - started, limits.attemptTimeLimit);
    EXPECT_EQ(server.totalRequests(), 500);
    EXPECT_EQ(counted.load(), 500);
}

TEST_F(SlideDownloaderTest, TwoThousandSlidesCompleteInOneRun)
{
    SlideList slides;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "slide" + std::to_string(i) + ".jpg";
        server.on("/" + name, FaultServer::bytes(image(static_cast<char>('a' + i % 26), 2000 + i)));
        slides.push_back(std::make_shared<Slide>(Slide{i, i * 1000, QString::fromStdString(name), {}, TimeSpan{0}}));
    }

    EXPECT_EQ(run(slides, DownloadLimits{}), "");

    EXPECT_EQ(server.totalRequests(), 2000);
    EXPECT_EQ(counted.load(), 2000);
    for (int i : {0, 777, 1999}) {
        EXPECT_EQ(contents(dir / ("slide" + std::to_string(i) + ".jpg")),
                  image(static_cast<char>('a' + i % 26), 2000 + i));
    }
}

// The server must read exactly the name and ticket the slide data gives, whatever characters they hold;
// plain ones travel unchanged.
TEST_F(SlideDownloaderTest, ReservedCharactersReachTheServerAsGiven)
{
    const char* names[] = {"slide 1.png",       "50%.png",          "a#b.png", "q?x.png",
                           "plus+sign.png",     "semi;colon=x.png", "ünï.png", "already%20escaped.png",
                           "slide-plain_01.png"};
    const QString ticket = QStringLiteral("a+b&c#d%e f=g/h?i");
    SlideList slides;
    for (const char* name : names) {
        server.on(std::string("/") + name, FaultServer::bytes(image(name[0])));
        slides.push_back(std::make_shared<Slide>(Slide{1, 0, QString::fromUtf8(name), {}, TimeSpan{0}}));
    }

    EXPECT_EQ(run(slides, quickLimits(), stream(QString::fromStdString(server.baseUrl()), ticket)), "");

    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(server.requests(std::string("/") + name), 1);
        EXPECT_EQ(server.lastTicket(std::string("/") + name), ticket.toStdString());
        EXPECT_EQ(contents(dir / name), image(name[0]));
    }
    EXPECT_EQ(server.totalRequests(), static_cast<int>(std::size(names)));
}

// Plain http never multiplexes, so nothing may wait to learn whether it does: a first answer that is
// slow holds back none of the others, which go out as the first connections answer.
TEST_F(SlideDownloaderTest, ASlowFirstAnswerOverPlainHttpHoldsNothingBack)
{
    SlideList slides;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "t" + std::to_string(i) + ".png";
        server.on("/" + name,
                  i == 0 ? FaultServer::stallFirst(1, 3s, image('t')) : FaultServer::delayed(100ms, image('t')));
        slides.push_back(std::make_shared<Slide>(Slide{i, 0, QString::fromStdString(name), {}, TimeSpan{0}}));
    }
    DownloadLimits limits = quickLimits();
    limits.attemptTimeLimit = 10s;

    EXPECT_EQ(run(slides, limits), "");

    const auto first = server.firstArrival("/t0.png");
    for (int i = 1; i < 10; ++i) {
        const auto arrival = server.firstArrival("/t" + std::to_string(i) + ".png");
        EXPECT_LT(arrival - first, 2s) << "t" << i << ".png";
    }
    EXPECT_EQ(server.totalRequests(), 10);
}

// A server with a short listen queue that is slow to take connections (busy, or serving one at a
// time) never finds it full: a new host gets a few connections, and more only as they answer. A full
// queue drops connection attempts, which the system sends again only a second later.
TEST_F(SlideDownloaderTest, ASmallListenQueueIsNeverFilled)
{
    FaultServer small({.backlog = 5, .acceptAfter = 300ms});
    constexpr int kSlides = 40;
    SlideList slides;
    for (int i = 0; i < kSlides; ++i) {
        const std::string name = "q" + std::to_string(i) + ".png";
        small.on("/" + name, FaultServer::bytes(image('q')));
        slides.push_back(std::make_shared<Slide>(Slide{i, 0, QString::fromStdString(name), {}, TimeSpan{0}}));
    }
    DownloadLimits limits = quickLimits();
    limits.attemptTimeLimit = 10s;

    EXPECT_EQ(run(slides, limits, stream(QString::fromStdString(small.baseUrl()), kTicket)), "");

    EXPECT_GE(small.queuedWhenAcceptingBegan(), 1);
    EXPECT_LT(small.queuedWhenAcceptingBegan(), 5);
    EXPECT_EQ(small.totalRequests(), kSlides);
    EXPECT_LE(small.connections(), kSlides);
    EXPECT_EQ(counted.load(), kSlides);
}

// Slides sharing a slow link each take several time limits to arrive, but keep moving: none may be cut
// off. The dripping server of the fault cases shows the other side.
TEST_F(SlideDownloaderTest, EverySlideCompletesOnASlowSharedLink)
{
    constexpr int kSlides = 32;
    test::LinkRelay link(server.port(), test::LinkRelay::Shape{20ms, 1u << 20}); // 8 Mbit/s for all
    SlideList slides;
    for (int i = 0; i < kSlides; ++i) {
        const std::string name = "slow" + std::to_string(i) + ".png";
        server.on("/" + name, FaultServer::bytes(image(static_cast<char>('a' + i % 26), 64 << 10)));
        slides.push_back(std::make_shared<Slide>(Slide{i, 0, QString::fromStdString(name), {}, TimeSpan{0}}));
    }
    DownloadLimits limits = quickLimits();
    limits.attemptTimeLimit = 500ms;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(slides, limits, stream(QStringLiteral("http://127.0.0.1:%1").arg(link.port()), kTicket)), "");

    // 2 MiB at 1 MiB/s: each slide was under way for about four time limits.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 4 * limits.attemptTimeLimit);
    EXPECT_EQ(server.totalRequests(), kSlides);
    EXPECT_EQ(counted.load(), kSlides);
    EXPECT_EQ(contents(dir / "slow31.png"), image('a' + 31 % 26, 64 << 10));
}

// A folder remembers where its images came from: this lecture's are reused (one whose size changed is
// fetched again), a same-named image of another lecture stops the run before any request.
TEST_F(SlideDownloaderTest, AnotherLecturesImageIsRefusedBeforeAnyRequest)
{
    const QString base = QString::fromStdString(server.baseUrl());
    server.on("/lectureA/s1.png", FaultServer::bytes(image('a')));
    server.on("/lectureA/s2.png", FaultServer::bytes(image('b')));
    server.on("/lectureB/s1.png", FaultServer::bytes(image('x')));
    server.on("/lectureB/s3.png", FaultServer::bytes(image('y')));
    const QJsonObject lectureA = stream(base + "/lectureA", kTicket);

    EXPECT_EQ(run(slidesNamed({"s1.png", "s2.png"}), quickLimits(), lectureA), "");
    ASSERT_TRUE(fs::exists(dir / ImageOrigins::kFileName));
    fs::resize_file(dir / "s2.png", 100); // still starts like an image, but not the one recorded
    EXPECT_EQ(run(slidesNamed({"s1.png", "s2.png"}), quickLimits(), lectureA), "");
    EXPECT_EQ(server.requests("/lectureA/s1.png"), 1);
    EXPECT_EQ(server.requests("/lectureA/s2.png"), 2);
    EXPECT_EQ(contents(dir / "s2.png"), image('b'));

    const QString error = run(slidesNamed({"s3.png", "s1.png"}), quickLimits(), stream(base + "/lectureB", kTicket));

    EXPECT_EQ(lastKind, "InvalidArgumentError") << error.toStdString();
    EXPECT_TRUE(error.contains("\"s1.png\"")) << error.toStdString();
    EXPECT_TRUE(error.contains(base + "/lectureA/s1.png")) << error.toStdString();
    EXPECT_TRUE(error.contains("empty folder")) << error.toStdString();
    EXPECT_EQ(server.requests("/lectureB/s1.png") + server.requests("/lectureB/s3.png"), 0);
    EXPECT_EQ(contents(dir / "s1.png"), image('a'));
    expectOnlyFiles({"s1.png", "s2.png"});
}

// The same lecture served from another node (here: another port in front of the same server) is the
// same lecture: its images are reused without a request.
TEST_F(SlideDownloaderTest, ARerunFromAnotherNodeReusesTheLecturesImages)
{
    server.on("/lecture/s1.png", FaultServer::bytes(image('a')));
    test::LinkRelay otherNode(server.port(), {});
    const auto slides = slidesNamed({"s1.png"});

    EXPECT_EQ(run(slides, quickLimits(), stream(QString::fromStdString(server.baseUrl()) + "/lecture", kTicket)), "");
    EXPECT_EQ(run(slides, quickLimits(),
                  stream(QStringLiteral("https://localhost:%1/lecture").arg(otherNode.port()), kTicket)),
              "");

    EXPECT_EQ(server.requests("/lecture/s1.png"), 1);
    EXPECT_EQ(otherNode.connections(), 0);
    EXPECT_EQ(counted.load(), 2);
}

// A folder that went away after it was picked fails the run before any request, naming it.
TEST_F(SlideDownloaderTest, AnUnusableWorkingFolderFailsBeforeAnyRequest)
{
    server.on("/s.png", FaultServer::bytes(image('s')));
    const fs::path gone = dir / "gone";
    fs::create_directory(gone);
    const WorkingFolder folder = WorkingFolder::fromPath(gone);
    fs::remove(gone);

    SlideDownloader downloader(quickLimits());
    EXPECT_THROW(checkWorkingFolder(folder), IOError);
    try {
        test::await(downloader.DownloadAsync(slidesNamed({"s.png"}), stream(), folder, {}), 60s);
        ADD_FAILURE() << "the run succeeded";
    } catch (const IOError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromStdString(gone.string()))) << e.what();
    }
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_NO_THROW(checkWorkingFolder(WorkingFolder::fromPath(dir.path())));
    expectOnlyFiles({});
}

TEST_F(SlideDownloaderTest, DamagedRecordOfOriginsFailsBeforeAnyRequest)
{
    server.on("/s.png", FaultServer::bytes(image('s')));
    test::writeBytes(dir / ImageOrigins::kFileName, "{\"version\": 1, \"images\": {\"s.png\": 7}}");

    const QString error = run(slidesNamed({"s.png"}));

    EXPECT_EQ(lastKind, "IOError") << error.toStdString();
    EXPECT_TRUE(error.contains(ImageOrigins::kFileName) && error.contains("\"s.png\"")) << error.toStdString();
    EXPECT_EQ(server.totalRequests(), 0);
}

// A pipe of a slide's name would block whoever opens it for writing until a reader comes; nothing but a
// regular file is ever opened, and anything else fails its slide at once.
TEST_F(SlideDownloaderTest, NonRegularFileOfASlidesNameFailsItWithoutHanging)
{
    server.on("/ok.png", FaultServer::bytes(image('o')));
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.png");
    test::writeBytes(dir / "elsewhere", image('e'));
    fs::create_symlink(dir / "elsewhere", dir / "link.png");

    for (const char* name : {"pipe.png", "folder.png", "link.png"}) {
        SCOPED_TRACE(name);
        const auto started = std::chrono::steady_clock::now();
        const QString error = run(slidesNamed({"ok.png", name}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(lastKind, "IOError") << error.toStdString();
        EXPECT_TRUE(error.contains(name) && error.contains("not a regular file")) << error.toStdString();
        EXPECT_EQ(server.requests(std::string("/") + name), 0);
    }
    EXPECT_EQ(contents(dir / "ok.png"), image('o'));
}

// The ticket, as given and as sent, and a user name and password in the base address stay out of
// every message.
TEST_F(SlideDownloaderTest, CredentialsNeverReachAMessage)
{
    const QString ticket = QStringLiteral("tick+et&s3cret");
    const QString base = QStringLiteral("http://lecturer:hunter2@127.0.0.1:%1").arg(server.port());
    server.on("/gone.png", FaultServer::status(410));

    const QString error = run(slidesNamed({"gone.png"}), quickLimits(), stream(base, ticket));

    EXPECT_TRUE(error.contains("410")) << error.toStdString();
    for (const char* secret : {"hunter2", "lecturer", "tick+et&s3cret", "tick%2Bet%26s3cret"}) {
        EXPECT_FALSE(error.contains(secret)) << error.toStdString();
    }
    EXPECT_TRUE(error.contains(QStringLiteral("http://…@127.0.0.1:%1/gone.png?playbackTicket=…").arg(server.port())))
        << error.toStdString();
}

} // namespace
} // namespace tessaly
