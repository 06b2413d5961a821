// The window's process while a run goes on: closing the window or a stop signal ends the run first,
// and the process only leaves its event loop once the run has removed its files.

#include <csignal>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include "app/RunsAtExit.h"
#include "cli/CliFixtures.h"
#include "compose/ComposeRun.h"
#include "slides/SlideStreamCheck.h"
#include "support/TempDir.h"

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

QString str(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// The point of a run at which the ending strikes; Idle means that no run is started at all.
enum class Moment { Idle, Download, Render };

// One way to end the window's process and the status its event loop must return. For signals that
// is 128 plus the signal's number: SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
struct WindowEnding {
    const char* name;
    Moment moment;
    int signal; // 0: the window is closed
    int status; // of the event loop
};

class RunsAtExitTest : public ::testing::TestWithParam<WindowEnding> {
protected:
    // The recordings are made once and shared by all cases; the working folder, server and guard
    // are new for each.
    static void SetUpTestSuite()
    {
        media_ = new test::TempDir;
        test::runFfmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac", str(*media_ / "talk.m4a")});
    }
    static void TearDownTestSuite()
    {
        delete media_;
        media_ = nullptr;
    }

    // Made on first use in the shared folder and found there by the later cases that render.
    static std::filesystem::path longRecording() { return test::longRecordingIn(media_->path()); }

    // The guard goes before the members are destroyed, so it does not outlive the server and the
    // folder of its case.
    void TearDown() override { delete guard_; }

    ComposeRunInputs inputs(Moment moment) const
    {
        // The slide's number fills the "{0}", so a download case asks for "slow1.png", which the
        // server holds back for three seconds, while the others get "s1.png" at once.
        const QJsonObject stream{
            {"SlideImageFileNameTemplate", moment == Moment::Download ? "slow{0}.png" : "s{0}.png"},
            {"Slides", QJsonArray{QJsonObject{{"Number", 1}, {"Time", 0}}, QJsonObject{{"Number", 2}, {"Time", 2000}}}},
            {"SlideBaseUrl", server_.baseUrl()},
            {"SlidePlaybackTicketId", test::SlideServer::kTicket},
        };
        // Rendering uses the 1200-second recording so that it is still going on when the ending
        // comes; the 4-second one would soon be done. The duration passed below has to match the
        // file chosen.
        const bool render = moment == Moment::Render;
        return ComposeRunInputs{checkSlideStream(stream),
                                stream,
                                WorkingFolder::fromPath(workdir_.path()),
                                LocalFile(render ? longRecording() : *media_ / "talk.m4a"),
                                std::chrono::seconds(render ? 1200 : 4),
                                90000,
                                DownloadLimits{}};
    }

    // Whether the folder shows the run at the moment: a download's partial file, or the video being
    // rendered with its sound's scratch file.
    bool reached(Moment moment) const
    {
        const QStringList names = test::filesIn(workdir_.path());
        if (moment == Moment::Download) {
            return !names.filter(QLatin1String(".tessaly-part-")).isEmpty();
        }
        // Both files must be there. The pattern is anchored at both ends, so it takes a name like
        // ".tessaly-render-a1B2c3.mp4" but not the sound's scratch file, which has a longer
        // ending.
        return !names.filter(QRegularExpression(R"(^\.tessaly-render-\w{6}\.mp4$)")).isEmpty() &&
               !names.filter(QLatin1String(".sound.m4a")).isEmpty();
    }

    static test::TempDir* media_;
    test::TempDir workdir_;
    test::SlideServer server_{{{"s1.png", test::pngImage(320, 240, 0xd04040)},
                               {"s2.png", test::pngImage(320, 240, 0x40d040)},
                               {"slow1.png", test::pngImage(320, 240, 0xd04040)},
                               {"slow2.png", test::pngImage(320, 240, 0x4040d0)}}};
    QObject* guard_ = stopRunsBeforeExit();
};

test::TempDir* RunsAtExitTest::media_ = nullptr;

TEST_P(RunsAtExitTest, TheLoopEndsOnlyOnceTheRunHasRemovedItsFiles)
{
    const WindowEnding& ending = GetParam();
    QWidget window;
    window.show();

    // Declared before the task that writes to it through a pointer, so it is destroyed after the
    // task.
    std::optional<ComposeRunResult> result;
    std::optional<QCoro::Task<>> running;
    if (ending.moment != Moment::Idle) {
        // The lambda captures nothing and gets everything as parameters: those are kept in the
        // coroutine's frame, while captures would die with the temporary lambda at the end of this
        // statement.
        running.emplace([](ComposeRunInputs in, std::optional<ComposeRunResult>* out) -> QCoro::Task<> {
            ComposeRunEvents events{[](RunPhase) {}, [] {}, [](double) {}, {}};
            auto run = downloadAndRender(std::move(in), std::move(events), {});
            *out = co_await std::move(run);
        }(inputs(ending.moment), &result));
    }
    // At the moment, from the loop: close the window, or have the process signalled.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    QTimer moment;
    QObject::connect(&moment, &QTimer::timeout, [&] {
        // Until the folder shows the moment, each tick just returns and the next one looks again.
        // A run that already has a result can no longer reach it, so that fails at once instead of
        // at the deadline.
        if (ending.moment != Moment::Idle && !reached(ending.moment)) {
            if (std::chrono::steady_clock::now() > deadline || result) {
                ADD_FAILURE() << "the run did not reach the moment: "
                              << test::filesIn(workdir_.path()).join(' ').toStdString();
                QCoreApplication::exit(-1);
            }
            return;
        }
        // Stopped first, so that a later tick cannot end the process a second time while the run
        // is still cleaning up.
        moment.stop();
        if (ending.signal) {
            ::raise(ending.signal);
        } else {
            window.close();
        }
    });
    moment.start(5);
    // Longer than the 20 seconds allowed for reaching the moment, so a run that never gets there
    // is reported as such first. The statuses -1 and -2 match no expected one.
    QTimer::singleShot(30s, [] {
        ADD_FAILURE() << "the loop did not end";
        QCoreApplication::exit(-2);
    });

    EXPECT_EQ(QApplication::exec(), ending.status);
    if (ending.moment != Moment::Idle) {
        // The result is set only when the run has finished, so finding it here, after the loop has
        // returned, proves the order.
        ASSERT_TRUE(result) << "the loop ended before the run";
        EXPECT_TRUE(result->stopped);
        EXPECT_FALSE(result->video);
    }
    // The slides fetched before the stop and the record of their origins may stay; nothing else.
    for (const QString& name : test::filesIn(workdir_.path())) {
        // A leftover such as ".tessaly-part-..." or ".tessaly-render-..." matches neither form and
        // fails the case.
        EXPECT_TRUE(name == ".tessaly-origins.json" ||
                    QRegularExpression(R"(^(slow|s)\d\.png$)").match(name).hasMatch())
            << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, RunsAtExitTest,
                         ::testing::Values(WindowEnding{"ClosedDownloading", Moment::Download, 0, 0},
                                           WindowEnding{"ClosedRendering", Moment::Render, 0, 0},
                                           WindowEnding{"TerminatedDownloading", Moment::Download, SIGTERM, 143},
                                           WindowEnding{"TerminatedRendering", Moment::Render, SIGTERM, 143},
                                           WindowEnding{"HungUpRendering", Moment::Render, SIGHUP, 129},
                                           WindowEnding{"TerminatedIdle", Moment::Idle, SIGTERM, 143}),
                         [](const auto& generated) { return std::string(generated.param.name); });

} // namespace
