#include "MainPageFixture.h"

#include <atomic>
#include <thread>

#include <httplib.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "FakeNotificationServer.h"
#include "page/AppState.h"
#include "page/CompletionToast.h"

namespace tessaly {
namespace {

using test::await;
using test::waitUntil;

constexpr const char* kInputs[] = {"startBtn", "bitrateTxt", "audioBtn", "loadHarBtn", "workdirBtn"};
const QString kTicket = QStringLiteral("ticket-6a1f-secret");

QByteArray png(QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The lecture-capture service on loopback: slide images under /slides/, a 404 for any other name.
class SlideServer {
public:
    SlideServer()
    {
        images_["s1.png"] = png(Qt::red).toStdString();
        images_["s2.png"] = png(Qt::blue).toStdString();
        server_.Get(R"(/slides/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            const auto image = images_.find(request.matches[1].str());
            if (image == images_.end() || request.get_param_value("playbackTicket") != kTicket.toStdString()) {
                response.status = 404;
                return;
            }
            response.set_content(image->second, "image/png");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound means listening: requests made before the thread runs wait in the backlog.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SlideServer()
    {
        server_.stop();
        thread_.join();
    }

    // The slide data the player would publish, for slides with these numbers and start times (ms).
    QString slideData(const std::vector<std::pair<int, int>>& slides) const
    {
        QJsonArray list;
        for (const auto& [number, time] : slides) {
            list.append(QJsonObject{{QStringLiteral("Number"), number}, {QStringLiteral("Time"), time}});
        }
        const QJsonObject stream{{QStringLiteral("SlideImageFileNameTemplate"), QStringLiteral("s{0}.png")},
                                 {QStringLiteral("SlideBaseUrl"), QStringLiteral("http://127.0.0.1:%1/slides").arg(port_)},
                                 {QStringLiteral("SlidePlaybackTicketId"), kTicket},
                                 {QStringLiteral("Slides"), list}};
        return QString::fromUtf8(QJsonDocument(stream).toJson());
    }

    int requests() const { return requests_; }

private:
    httplib::Server server_;
    std::map<std::string, std::string> images_;
    std::atomic<int> requests_{0};
    int port_ = 0;
    std::thread thread_;
};

class ComposeWorkflowTest : public MainPageTest {
protected:
    static void SetUpTestSuite()
    {
        notifications_ = new test::FakeNotificationServer;
        ASSERT_TRUE(notifications_->start()) << "cannot run a private notification server";
    }
    static void TearDownTestSuite()
    {
        delete notifications_;
        notifications_ = nullptr;
    }

    // Loads the slide data through the clipboard and chooses the folder and the recording.
    void prepare(const std::vector<std::pair<int, int>>& slides, double recordingSeconds)
    {
        QGuiApplication::clipboard()->setText(server.slideData(slides));
        await(page->LoadHarBtn_Click());
        ASSERT_FALSE(messageOpen());
        makeRecording(dir / "talk.m4a", recordingSeconds);
        chooseWorkdir(dir.path());
        chooseRecording(dir / "talk.m4a");
        control<QLineEdit>("bitrateTxt")->setText(QStringLiteral("250000"));
    }

    std::vector<bool> inputsEnabled() const
    {
        std::vector<bool> enabled;
        for (const char* input : kInputs) {
            enabled.push_back(control<QWidget>(input)->isEnabled());
        }
        return enabled;
    }

    // Runs a job, noting the phase texts and the controls while it runs.
    struct Run {
        std::vector<QString> phases;
        std::vector<bool> enabledWhileRunning;
    };
    Run start()
    {
        Run run;
        const std::size_t toastsBefore = notifications_->notifications().size();
        auto job = page->StartBtn_Click();
        run.phases.push_back(text("progressTxt"));
        run.enabledWhileRunning = inputsEnabled();
        EXPECT_EQ(text("errorTxt"), QString());
        EXPECT_EQ(control<QProgressBar>("slideProgress")->value(), 0);
        EXPECT_EQ(control<QProgressBar>("videoProgress")->value(), 0);
        // The render of a few seconds of video takes long enough to be seen at a 5 ms poll.
        waitUntil([&] { return job.isReady() || text("progressTxt") != run.phases.back(); });
        if (!job.isReady()) {
            run.phases.push_back(text("progressTxt"));
            for (bool enabled : inputsEnabled()) {
                EXPECT_FALSE(enabled) << "inputs must stay disabled while " << run.phases.back().toStdString();
            }
        }
        await(std::move(job));
        if (run.phases.back() != text("progressTxt")) {
            run.phases.push_back(text("progressTxt"));
        }
        // The toast is sent in the background.
        waitUntil([&] { return notifications_->notifications().size() > toastsBefore; }, std::chrono::seconds(5));
        return run;
    }

    QString lastToastBody() const
    {
        const auto shown = notifications_->notifications();
        return shown.empty() ? QString() : shown.back().body;
    }

    static test::FakeNotificationServer* notifications_;
    test::TempDir dir;
    SlideServer server;
};

test::FakeNotificationServer* ComposeWorkflowTest::notifications_ = nullptr;

const std::vector<bool> kAllDisabled(5, false);
const std::vector<bool> kAllEnabled(5, true);

TEST_F(ComposeWorkflowTest, RunsFromDownloadToVideoAndCanRunAgain)
{
    prepare({{1, 0}, {2, 1200}}, 3.0);
    Run run = start();
    EXPECT_EQ(run.phases, (std::vector<QString>{QStringLiteral("Downloading slides"), QStringLiteral("Rendering video"),
                                                 QStringLiteral("Done")}));
    EXPECT_EQ(run.enabledWhileRunning, kAllDisabled);
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
    EXPECT_EQ(text("errorTxt"), QString());
    EXPECT_EQ(LocalSettings::Current().lookup(MainPage::LAST_BITRATE_KEY), SettingValue(std::uint32_t{250000}));
    ASSERT_TRUE(AppState::LastFile.has_value());
    EXPECT_EQ(AppState::LastFile->path(), dir / "rendered.mp4");
    EXPECT_GT(std::filesystem::file_size(dir / "rendered.mp4"), 0u);
    EXPECT_TRUE(waitUntil([&] { return control<QProgressBar>("slideProgress")->value() == 100; }));
    EXPECT_TRUE(waitUntil([&] { return control<QProgressBar>("videoProgress")->value() == 100; }));
    EXPECT_TRUE(lastToastBody().startsWith(QStringLiteral("A video has been composed successfully")))
        << lastToastBody().toStdString();
    EXPECT_EQ(server.requests(), 2);

    // Again: the bars and texts start over, the images already there are not fetched again, and the
    // earlier video stays.
    run = start();
    EXPECT_EQ(run.phases.front(), QStringLiteral("Downloading slides"));
    EXPECT_EQ(run.phases.back(), QStringLiteral("Done"));
    EXPECT_EQ(AppState::LastFile->path(), dir / "rendered (2).mp4");
    EXPECT_TRUE(std::filesystem::exists(dir / "rendered.mp4"));
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(ComposeWorkflowTest, AFailedDownloadIsReportedAndNothingIsRendered)
{
    prepare({{1, 0}, {7, 1000}}, 3.0);
    const Run run = start();
    EXPECT_EQ(run.phases.back(), QStringLiteral("Error downloading slides (slide data expired?)"));
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
    const QString error = text("errorTxt");
    EXPECT_TRUE(error.startsWith(QStringLiteral("NetworkError: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("s7.png"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("404"))) << error.toStdString();
    EXPECT_FALSE(error.contains(kTicket)) << "the playback ticket must not be shown";
    EXPECT_FALSE(std::filesystem::exists(dir / "rendered.mp4"));
    EXPECT_EQ(LocalSettings::Current().lookup(MainPage::LAST_BITRATE_KEY), SettingValue(std::uint32_t{250000}));
    EXPECT_EQ(lastToastBody(), ERROR_TOAST_MESSAGE);
}

TEST_F(ComposeWorkflowTest, ARecordingShorterThanTheSlidesIsReported)
{
    prepare({{1, 0}, {2, 2500}}, 1.0);
    const Run run = start();
    // The composer refuses at once, too soon to see "Rendering video" in between.
    EXPECT_EQ(run.phases.front(), QStringLiteral("Downloading slides"));
    EXPECT_EQ(run.phases.back(), QStringLiteral("Error rendering video (wrong file selected?)"));
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
    EXPECT_TRUE(text("errorTxt").contains(QStringLiteral("Audio is not long enough. Wrong file chosen?")))
        << text("errorTxt").toStdString();
    EXPECT_EQ(lastToastBody(), ERROR_TOAST_MESSAGE);
}

} // namespace
} // namespace tessaly
