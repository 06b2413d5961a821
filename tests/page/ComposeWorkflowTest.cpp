#include "MainPageFixture.h"

#include <algorithm>
#include <set>
#include <string>

#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include "OpenedUrls.h"
#include "SlideServer.h"
#include "SlowRecording.h"
#include "page/AppState.h"
#include "page/CompletionToast.h"
#include "page/MainWindow.h"
#include "platform/core/Settings.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

namespace tessaly {
namespace {

using test::await;
using test::waitUntil;

constexpr const char* kInputs[] = {"startBtn", "bitrateTxt", "audioBtn", "loadHarBtn", "openSlidesBtn", "workdirBtn"};

class ComposeWorkflowTest : public MainPageTest {
protected:
    // The page shows its toasts on the session bus, which Qt connects to once per process: the private
    // bus must be the session bus before anything touches it, and stay for every test of the suite.
    static void SetUpTestSuite()
    {
        bus_ = new test::PrivateBus;
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
        notifications_ = new test::FakeNotificationServer(bus_->connect(QStringLiteral("notification-server")),
                                                          {QStringLiteral("body"), QStringLiteral("actions")});
    }
    static void TearDownTestSuite()
    {
        delete notifications_;
        notifications_ = nullptr;
        delete bus_;
        bus_ = nullptr;
    }

    // Loads the slide data through the clipboard and chooses the folder and the recording.
    void prepare(const std::vector<std::pair<int, int>>& slides, double recordingSeconds)
    {
        QGuiApplication::clipboard()->setText(server.slideData(slides));
        await(page->LoadHarBtn_Click());
        ASSERT_FALSE(messageOpen());
        test::writeRecording(dir / "talk.m4a", recordingSeconds, "m4a");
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

    // Runs a job, noting the phase texts and the controls while it runs. Every text the status shows
    // is noted as it is set (the page sets the status's tool tip with it), so a phase that passes
    // without a wait, such as a download of images that are all there, is noted too.
    struct Run {
        std::vector<QString> phases;
        std::vector<bool> enabledWhileRunning;
    };
    class StatusRecorder : public QObject {
    public:
        StatusRecorder(QLabel* status, std::function<void(const QString&)> noted)
            : status_(status), noted_(std::move(noted))
        {
            status_->installEventFilter(this);
        }
        ~StatusRecorder() override { status_->removeEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == status_ && event->type() == QEvent::ToolTipChange) {
                noted_(status_->toolTip());
            }
            return false;
        }

    private:
        QLabel* status_;
        std::function<void(const QString&)> noted_;
    };
    Run start()
    {
        Run run;
        const std::size_t toastsBefore = notifications_->notifications().size();
        bool ended = false;
        StatusRecorder recorder(control<QLabel>("progressTxt"), [&](const QString& shown) {
            if (shown.isEmpty() || (!run.phases.empty() && run.phases.back() == shown)) {
                return;
            }
            run.phases.push_back(shown);
            if (!ended &&
                (shown == QStringLiteral("Downloading slides") || shown == QStringLiteral("Rendering video"))) {
                for (bool enabled : inputsEnabled()) {
                    EXPECT_FALSE(enabled) << "inputs must stay disabled while " << shown.toStdString();
                }
            }
        });
        auto job = page->StartBtn_Click();
        run.enabledWhileRunning = inputsEnabled();
        EXPECT_EQ(text("errorTxt"), QString());
        EXPECT_EQ(control<QProgressBar>("slideProgress")->value(), 0);
        EXPECT_EQ(control<QProgressBar>("videoProgress")->value(), 0);
        await(std::move(job));
        ended = true;
        // The toast is sent in the background.
        waitUntil([&] { return notifications_->notifications().size() > toastsBefore; }, std::chrono::seconds(5));
        return run;
    }

    QString lastToastBody() const
    {
        const auto shown = notifications_->notifications();
        return shown.empty() ? QString() : shown.back().body;
    }

    static test::PrivateBus* bus_;
    static test::FakeNotificationServer* notifications_;
    test::TempDir dir;
    test::SlideServer server;
};

test::PrivateBus* ComposeWorkflowTest::bus_ = nullptr;
test::FakeNotificationServer* ComposeWorkflowTest::notifications_ = nullptr;

const std::vector<bool> kAllDisabled(std::size(kInputs), false);
const std::vector<bool> kAllEnabled(std::size(kInputs), true);

TEST_F(ComposeWorkflowTest, RunsFromDownloadToVideoAndCanRunAgain)
{
    prepare({{1, 0}, {2, 1200}}, 3.0);
    Run run = start();
    // Between the download and the render, the slides' text is read, and the page counts it.
    const auto reading = std::stable_partition(run.phases.begin(), run.phases.end(), [](const QString& phase) {
        return !phase.startsWith(QStringLiteral("Reading slide text"));
    });
    const std::vector<QString> read(reading, run.phases.end());
    run.phases.erase(reading, run.phases.end());
    EXPECT_EQ(run.phases, (std::vector<QString>{QStringLiteral("Downloading slides"), QStringLiteral("Rendering video"),
                                                QStringLiteral("Done")}));
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back(), QStringLiteral("Reading slide text: 2 of 2"));
    EXPECT_EQ(run.enabledWhileRunning, kAllDisabled);
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
    EXPECT_EQ(text("errorTxt"), QString());
    EXPECT_EQ(storedBitrate(), QStringLiteral("250000"));
    ASSERT_TRUE(AppState::LastFile.has_value());
    EXPECT_EQ(AppState::LastFile->path(), dir / "rendered.mp4");
    EXPECT_GT(std::filesystem::file_size(dir / "rendered.mp4"), 0u);
    EXPECT_TRUE(waitUntil([&] { return control<QProgressBar>("slideProgress")->value() == 100; }));
    EXPECT_TRUE(waitUntil([&] { return control<QProgressBar>("videoProgress")->value() == 100; }));
    EXPECT_TRUE(lastToastBody().startsWith(QStringLiteral("A video has been composed successfully")))
        << lastToastBody().toStdString();
    EXPECT_EQ(server.requests(), 2);
    // The window says which video it wrote, and gives the keyboard back to Start.
    EXPECT_EQ(text("videoTxt"), QStringLiteral("rendered.mp4"));
    EXPECT_EQ(control<QLabel>("videoTxt")->accessibleDescription(),
              QString::fromStdString((dir / "rendered.mp4").string()));
    EXPECT_EQ(page->focusWidget(), control<QWidget>("startBtn"));

    // Again: the bars and texts start over, the images already there are not fetched again, and the
    // earlier video stays.
    run = start();
    EXPECT_EQ(run.phases.front(), QStringLiteral("Downloading slides"));
    EXPECT_EQ(run.phases.back(), QStringLiteral("Done"));
    EXPECT_EQ(AppState::LastFile->path(), dir / "rendered (2).mp4");
    EXPECT_TRUE(std::filesystem::exists(dir / "rendered.mp4"));
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(text("videoTxt"), QStringLiteral("rendered (2).mp4"));
}

// The finished video can be opened, and shown in its folder, from the window with the keyboard. The
// test's session has no file manager, so showing falls back to opening the folder.
TEST_F(ComposeWorkflowTest, TheFinishedVideoOpensAndShowsInItsFolderFromTheWindow)
{
    test::OpenedUrls opened;
    prepare({{1, 0}, {2, 1200}}, 3.0);
    start();
    start();
    ASSERT_EQ(text("videoTxt"), QStringLiteral("rendered (2).mp4"));
    const struct {
        const char* button;
        std::filesystem::path target;
    } cases[] = {
        {"openVideoBtn", dir / "rendered (2).mp4"},
        {"showVideoBtn", dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = control<QPushButton>(c.button);
        ASSERT_TRUE(button->isEnabled());
        button->setFocus();
        opened.urls.clear();
        QTest::keyClick(button, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return !opened.urls.empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(opened.urls.front(), QUrl::fromLocalFile(QString::fromStdString(c.target.string())));
    }
}

TEST_F(ComposeWorkflowTest, AFailedDownloadIsReportedAndNothingIsRendered)
{
    prepare({{1, 0}, {7, 1000}}, 3.0);
    const Run run = start();
    EXPECT_EQ(run.phases.back(), QStringLiteral("Error downloading slides (slide data expired?)"));
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
    const QString error = text("errorTxt");
    EXPECT_TRUE(error.startsWith(QStringLiteral("Network error: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("s7.png"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("404"))) << error.toStdString();
    EXPECT_FALSE(error.contains(test::kTicket)) << "the playback ticket must not be shown";
    EXPECT_EQ(control<QLabel>("errorTxt")->accessibleDescription(), error);
    EXPECT_FALSE(std::filesystem::exists(dir / "rendered.mp4"));
    EXPECT_EQ(storedBitrate(), QStringLiteral("250000"));
    EXPECT_EQ(lastToastBody(), ERROR_TOAST_MESSAGE);
}

// Both lengths are known at Start: a recording that ends before the last slide is refused there, with
// the composer's words, before any request reaches the server.
TEST_F(ComposeWorkflowTest, ARecordingShorterThanTheSlidesIsRefusedBeforeAnyDownload)
{
    prepare({{1, 0}, {2, 2500}}, 1.0);
    const std::size_t toastsBefore = notifications_->notifications().size();
    auto job = page->StartBtn_Click();
    EXPECT_EQ(closeMessage(), QStringLiteral("Audio is not long enough. Wrong file chosen?"));
    EXPECT_EQ(lastDetail, QStringLiteral("The recording lasts 0:01; the last slide starts at 0:02."));
    await(std::move(job));
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(text("progressTxt"), QString());
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
    EXPECT_FALSE(std::filesystem::exists(dir / "s1.png"));
    EXPECT_EQ(storedBitrate(), std::nullopt);
    QTest::qWait(200);
    EXPECT_EQ(notifications_->notifications().size(), toastsBefore) << "a refusal is not a finished job";
}

// Reading the slides' text is the user's choice, remembered: a language that is not installed is
// refused at Start, before any request; unticked, the video comes without its text file.
TEST_F(ComposeWorkflowTest, SlideTextIsTheUsersRememberedChoice)
{
    prepare({{1, 0}, {2, 1200}}, 3.0);
    control<QLineEdit>("ocrLangTxt")->setText(QStringLiteral("eng+xyz"));
    auto job = page->StartBtn_Click();
    EXPECT_EQ(closeMessage(), QStringLiteral("Slide text languages are not usable"));
    EXPECT_TRUE(lastDetail.contains(QStringLiteral("\"xyz\""))) << lastDetail.toStdString();
    await(std::move(job));
    EXPECT_EQ(server.requests(), 0);

    control<QLineEdit>("ocrLangTxt")->setText(QStringLiteral("eng"));
    EXPECT_EQ(start().phases.back(), QStringLiteral("Done"));
    EXPECT_TRUE(std::filesystem::exists(dir / "rendered.slides.txt"));

    control<QCheckBox>("slideTextChk")->setChecked(false);
    EXPECT_FALSE(control<QLineEdit>("ocrLangTxt")->isEnabled());
    EXPECT_EQ(start().phases.back(), QStringLiteral("Done"));
    EXPECT_TRUE(std::filesystem::exists(dir / "rendered (2).mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "rendered (2).slides.txt"));
    EXPECT_EQ(settingValue(MainPage::SLIDE_TEXT_KEY).toString(), QStringLiteral("false"));
    EXPECT_EQ(settingValue(MainPage::SLIDE_TEXT_LANGUAGES_KEY).toString(), QStringLiteral("eng"));
}

// A recording chosen after another is judged by its own length, even while that is still being read:
// Start waits for it, and a refusal still comes before any request.
TEST_F(ComposeWorkflowTest, StartWaitsForTheLengthBeingReadAndJudgesTheRecordingChosenLast)
{
    prepare({{1, 0}, {2, 2500}}, 4.0);
    test::writeRecording(dir / "short.wav", 1.0, "wav");
    test::SlowRecording slow(dir / "slow.wav");
    auto choosing = useRecording(slow.path());
    EXPECT_EQ(text("durationTxt"), QStringLiteral("Measuring…"));

    auto job = page->StartBtn_Click();
    QTest::qWait(300);
    EXPECT_FALSE(messageOpen()) << "judged by the length of the earlier recording";
    EXPECT_FALSE(control<QWidget>("startBtn")->isEnabled());
    slow.deliver(dir / "short.wav");
    EXPECT_EQ(closeMessage(), QStringLiteral("Audio is not long enough. Wrong file chosen?"));
    await(std::move(job));
    await(std::move(choosing));
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(text("durationTxt"), QStringLiteral("00:00:01"));
    EXPECT_EQ(audioFileOf()->path(), slow.path());
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
}

// Files of the working folder but the recording and the downloader's record of where slides came
// from, by name.
std::set<std::string> workFiles(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "talk.m4a" && entry.path().filename() != ".tessaly-origins.json") {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// Escape stops a run within a second: the complete slide stays, nothing unfinished is left, and the
// page says so without an error or a notification.
TEST_F(ComposeWorkflowTest, StopEndsARunAtOnceAndKeepsTheCompleteSlides)
{
    prepare({{1, 0}, {2, 1200}}, 3.0);
    server.hold("s2.png");
    auto releaseServer = qScopeGuard([&] { server.hold({}); });
    const std::size_t toastsBefore = notifications_->notifications().size();
    auto job = page->StartBtn_Click();
    ASSERT_TRUE(waitUntil([&] { return server.requests() == 2 && std::filesystem::exists(dir / "s1.png"); }));
    auto* stop = control<QPushButton>("stopBtn");
    ASSERT_TRUE(stop->isEnabled());

    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    const auto pressed = std::chrono::steady_clock::now();
    QTest::keyClick(page.get(), Qt::Key_Escape);
    await(std::move(job));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
    EXPECT_EQ(text("progressTxt"), QStringLiteral("Stopped"));
    EXPECT_EQ(text("errorTxt"), QString());
    EXPECT_EQ(inputsEnabled(), kAllEnabled);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(workFiles(dir.path()), (std::set<std::string>{"s1.png"}));
    QTest::qWait(200);
    EXPECT_EQ(notifications_->notifications().size(), toastsBefore) << "a stop is not a finished job";

    // The next run has its own stop request: it runs to the end.
    server.hold({});
    EXPECT_EQ(start().phases.back(), QStringLiteral("Done"));
}

// Closing the window (Ctrl+Q too) during a run asks first: No keeps it running, Yes stops it as Stop
// does and then closes the window.
TEST_F(ComposeWorkflowTest, ClosingTheWindowDuringARunAsksAndStopsTheRunOnYes)
{
    prepare({{1, 0}, {2, 1200}}, 3.0);
    server.hold("s2.png");
    auto releaseServer = qScopeGuard([&] { server.hold({}); });
    MainWindow window(page.get());
    // The window owns the page from here; the fixture lets go of it before the window goes.
    auto handOver = qScopeGuard([&] { (void)page.release(); });
    window.show();
    auto job = page->StartBtn_Click();
    ASSERT_TRUE(waitUntil([&] { return server.requests() == 2; }));

    const auto asked = [&] {
        QMessageBox* box = test::visibleDialog<QMessageBox>();
        EXPECT_NE(box, nullptr);
        if (box != nullptr) {
            EXPECT_EQ(box->text(), QStringLiteral("A video is being made. Stop it and quit?"));
        }
        return box;
    };
    EXPECT_FALSE(window.close());
    QMessageBox* box = asked();
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::No)->click();
    QTest::qWait(100);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(page->isRunning());

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    box = asked();
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    await(std::move(job));
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }, std::chrono::seconds(1)));
    EXPECT_EQ(text("progressTxt"), QStringLiteral("Stopped"));
    EXPECT_EQ(workFiles(dir.path()), (std::set<std::string>{"s1.png"}));
}

// The last run's outcome describes the inputs it ran with: once any of them changes, the page shows
// no status, empty bars and no video to open.
TEST_F(ComposeWorkflowTest, ChangingAnInputClearsTheLastRunsOutcome)
{
    prepare({{1, 0}, {2, 1200}}, 3.0);
    test::TempDir other;
    test::writeRecording(other / "second.m4a", 3.0, "m4a");
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"working directory", [&] { chooseWorkdir(other.path()); }},
        {"audio file", [&] { chooseRecording(other / "second.m4a"); }},
        {"bitrate", [&] { control<QLineEdit>("bitrateTxt")->setText(QStringLiteral("300000")); }},
        {"slide data",
         [&] {
             QGuiApplication::clipboard()->setText(server.slideData({{1, 0}}));
             await(page->LoadHarBtn_Click());
         }},
    };
    for (const auto& [input, change] : changes) {
        SCOPED_TRACE(input);
        start();
        ASSERT_EQ(text("progressTxt"), QStringLiteral("Done"));
        // At once: a render's last report may fall short of the end, and "Done" means all of it.
        EXPECT_EQ(control<QProgressBar>("slideProgress")->value(), 100);
        EXPECT_EQ(control<QProgressBar>("videoProgress")->value(), 100);
        ASSERT_TRUE(control<QWidget>("openVideoBtn")->isEnabled());

        change();
        EXPECT_FALSE(messageOpen());
        EXPECT_EQ(text("progressTxt"), QString());
        EXPECT_EQ(text("errorTxt"), QString());
        EXPECT_EQ(control<QProgressBar>("slideProgress")->value(), 0);
        EXPECT_EQ(control<QProgressBar>("videoProgress")->value(), 0);
        EXPECT_EQ(text("videoTxt"), QStringLiteral("None rendered yet"));
        EXPECT_FALSE(control<QWidget>("openVideoBtn")->isEnabled());
        EXPECT_FALSE(control<QWidget>("showVideoBtn")->isEnabled());
    }
}

// A file manager on the session bus, which notes the items it is asked to show.
class FakeFileManager : public QDBusVirtualObject {
public:
    explicit FakeFileManager(QDBusConnection bus) : bus_(std::move(bus))
    {
        EXPECT_TRUE(bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this));
        EXPECT_TRUE(bus_.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    ~FakeFileManager() override
    {
        bus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems")) {
            return false;
        }
        shown << message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }

    QStringList shown;

private:
    QDBusConnection bus_;
};

// Show in folder hands the file manager the video's URI, escaped as URIs are.
TEST_F(ComposeWorkflowTest, ShowInFolderHandsTheFileManagerAnEscapedUri)
{
    FakeFileManager fileManager(bus_->connect(QStringLiteral("file-manager")));
    const auto folder = dir / "demo work";
    std::filesystem::create_directories(folder);
    prepare({{1, 0}}, 1.0);
    chooseWorkdir(folder);
    start();
    ASSERT_TRUE(control<QWidget>("showVideoBtn")->isEnabled());
    await(page->ShowVideoBtn_Click());
    ASSERT_TRUE(waitUntil([&] { return !fileManager.shown.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(fileManager.shown,
              QStringList{QString::fromUtf8(
                  QUrl::fromLocalFile(QString::fromStdString((folder / "rendered.mp4").string())).toEncoded())});
    EXPECT_TRUE(fileManager.shown.front().contains(QStringLiteral("demo%20work")))
        << fileManager.shown.front().toStdString();
}

} // namespace
} // namespace tessaly
