// The demo lecture's server, and `tessaly demo` end to end.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <httplib.h>

#include "CliFixtures.h"
#include "cli/DemoServer.h"
#include "support/TempDir.h"

using namespace tessaly;
using namespace tessaly::test;

namespace {

// The base address, port and ticket are read back from the stream JSON the server hands out, so
// the requests below rest on the same data a compose run would be given.
TEST(DemoServerTest, ServesTheLectureOnlyWithItsTicket)
{
    cli::DemoServer server(cli::DemoLecture::locate());
    server.start();
    const QJsonObject stream = QJsonDocument::fromJson(server.slideStreamJson().toUtf8()).object();
    const QUrl base(stream.value("SlideBaseUrl").toString());
    EXPECT_EQ(base.host(), "127.0.0.1");
    EXPECT_EQ(base.port(), server.port());
    const QJsonArray slides = stream.value("Slides").toArray();
    EXPECT_EQ(slides.size(), qsizetype(server.lecture().slideFiles.size()));
    EXPECT_FALSE(stream.value("SlideImageFileNameTemplate").toString().isEmpty());
    const std::string ticket = stream.value("SlidePlaybackTicketId").toString().toStdString();
    ASSERT_GE(ticket.size(), 16u);

    httplib::Client client("127.0.0.1", server.port());
    // Both limits are in seconds; they keep a server that accepts but does not answer from holding
    // up the test.
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const std::string first = "/slides/" + server.lecture().slideFiles.front().toStdString();
    struct Case {
        std::string target;
        int status;
    };
    // A wrong ticket and a missing one both give 403. With the right ticket, a name that is not a
    // slide still gives 404, also when an encoded slash (%2F) tries to climb out of the slides
    // folder.
    for (const Case& c : {Case{first + "?playbackTicket=" + ticket, 200}, Case{first + "?playbackTicket=wrong", 403},
                          Case{first, 403}, Case{"/slides/schedule.json?playbackTicket=" + ticket, 404},
                          Case{"/slides/..%2Fschedule.json?playbackTicket=" + ticket, 404}}) {
        const auto response = client.Get(c.target);
        ASSERT_TRUE(response) << c.target;
        EXPECT_EQ(response->status, c.status) << c.target;
        if (c.status == 200) {
            // A PNG starts with the byte 0x89, so the letters are at offsets 1 to 3.
            EXPECT_EQ(response->body.substr(1, 3), "PNG");
        }
    }
    server.stop();
    // The result is false only when no response came at all; even a 403 would make it true and
    // fail here.
    EXPECT_FALSE(client.Get(first + "?playbackTicket=" + ticket)) << "still serving after stop";
}

TEST(DemoServerTest, StopRightAfterStartDoesNotHang)
{
    // The server runs on a thread of its own; a stop that never returns would hold this case until the
    // binary is killed, so it gets a watchdog of its own that ends the process with a clear message.
    std::promise<void> stopped;
    // The future moves into the thread while the promise stays with the test. The ten seconds
    // start here, so they also cover building and starting the server.
    std::thread watchdog([done = stopped.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fputs("DemoServer::stop() did not return within 10 s\n", stderr);
            std::abort();
        }
    });
    cli::DemoServer server(cli::DemoLecture::locate());
    server.start();
    server.stop();
    // A second stop must return as well, on a server that has already stopped.
    server.stop();
    // Reached only once both stops have returned; it wakes the watchdog at once, so the join does
    // not wait out the ten seconds.
    stopped.set_value();
    watchdog.join();
}

TEST(DemoCommandTest, ComposesTheDemoLecture)
{
    TempDir folder;
    const auto workdir = folder / "new folder"; // made by the demo
    const RunResult result =
        runTessaly({"demo", "--workdir", QString::fromStdString(workdir.string())}, {}, std::chrono::seconds(120));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const std::filesystem::path video = result.lastOutLine().toStdString();
    EXPECT_EQ(video, workdir / "rendered.mp4");
    const MediaInfo info = probe(video);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    EXPECT_EQ(info.audioCodec, "aac");
    EXPECT_GT(info.duration, 20.0);
    EXPECT_EQ(ffmpegDecodeErrors(video), "");
}

TEST(DemoCommandTest, ShowsALiveBarOnATerminal)
{
    TempDir folder;
    // script(1) gives the program a terminal of its own and copies what it writes there.
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", "xterm");
    script.setProcessEnvironment(environment);
    // The quotes keep a path with spaces whole in the shell that script runs.
    const QString command =
        QStringLiteral("'%1' demo --workdir '%2'")
            .arg(QString::fromStdString(tessalyBinary().string()), QString::fromStdString((folder / "demo").string()));
    // With -e script exits with the program's own status, which the check below relies on; -q
    // drops script's messages, and its log goes to /dev/null.
    script.start("script", {"-qec", command, "/dev/null"});
    ASSERT_TRUE(script.waitForFinished(120'000));
    // On the terminal both output streams are one, so progress written to standard error arrives
    // here too.
    const QByteArray screen = script.readAllStandardOutput();
    EXPECT_EQ(script.exitCode(), 0) << screen.toStdString();
    // The carriage return and the erase-line sequence redraw the bar in place.
    EXPECT_TRUE(screen.contains("\r\033[2KRendering video: 100% [##############################]"))
        << screen.toStdString();
    EXPECT_TRUE(std::filesystem::exists(folder / "demo" / "rendered.mp4"));
}

} // namespace
