#include "MainPageFixture.h"

#include <QClipboard>
#include <QDir>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/ui/ApplicationView.h"

namespace tessaly {
namespace {

using test::await;

constexpr const char* kInputs[] = {"workdirBtn", "audioBtn", "loadHarBtn", "openSlidesBtn", "bitrateTxt", "startBtn"};

TEST_F(MainPageTest, ConnectsEveryControlAsATidyAccessibleForm)
{
    const char* const controls[] = {"startBtn",    "slideProgress", "videoProgress", "progressTxt", "errorTxt",
                                    "bitrateTxt",  "durationTxt",   "audioFileTxt",  "slideCountTxt", "workdirTxt",
                                    "workdirBtn",  "loadHarBtn",    "openSlidesBtn", "audioBtn"};
    for (const char* name : controls) {
        auto* widget = control<QWidget>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << name;
        EXPECT_FALSE(widget->accessibleDescription().isEmpty()) << name;
    }
    EXPECT_EQ(control<QPushButton>("startBtn")->accessibleName(), QStringLiteral("Start"));
    EXPECT_EQ(control<QLineEdit>("bitrateTxt")->text(), QStringLiteral("90000"));
    EXPECT_EQ(bitrateOf(), MainPage::DEFAULT_BITRATE);
    for (const char* bar : {"slideProgress", "videoProgress"}) {
        EXPECT_EQ(control<QProgressBar>(bar)->minimum(), 0);
        EXPECT_EQ(control<QProgressBar>(bar)->maximum(), 100);
    }
    EXPECT_TRUE(control<QLabel>("errorTxt")->wordWrap());
    EXPECT_TRUE(control<QLabel>("progressTxt")->wordWrap());

    // Tab goes down the rows: folder, recording, slide data, bitrate, start.
    QWidget* focus = control<QWidget>(kInputs[0]);
    for (std::size_t i = 1; i < std::size(kInputs); ++i) {
        focus = focus->nextInFocusChain();
        while (focus->focusPolicy() == Qt::NoFocus) {
            focus = focus->nextInFocusChain();
        }
        EXPECT_EQ(focus->objectName(), QLatin1String(kInputs[i]));
    }

    EXPECT_EQ(ApplicationView::PreferredLaunchViewSize(), QSize(640, 480));
    EXPECT_EQ(ApplicationView::PreferredLaunchWindowingMode(), ApplicationViewWindowingMode::PreferredLaunchViewSize);
    EXPECT_FALSE(page->windowTitle().isEmpty());
}

TEST_F(MainPageTest, BitrateBoxKeepsWhatParsesAndFallsBackToTheDefault)
{
    struct Case {
        const char* typed;
        const char* shown;
        std::uint32_t bitrate;
    } const cases[] = {
        {"0", "0", 0},           {" 7000 ", " 7000 ", 7000}, {"+7000", "+7000", 7000},
        {"4294967295", "4294967295", 4294967295u},           {"4294967296", "90000", 90000},
        {"7,000", "90000", 90000}, {"7000.5", "90000", 90000}, {"-7000", "90000", 90000},
        {"abc", "90000", 90000},   {"", "90000", 90000},
    };
    auto* box = control<QLineEdit>("bitrateTxt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        box->setText(QStringLiteral("12345")); // a different text first, so every case is a change
        box->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(box->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(bitrateOf(), c.bitrate);
    }
}

TEST_F(MainPageTest, RestoresOnlyARememberedUnsignedBitrate)
{
    struct Case {
        SettingValue stored;
        const char* shown;
    } const cases[] = {
        {SettingValue(std::uint32_t{7000}), "7000"},
        {SettingValue(QStringLiteral("7000")), "90000"},
        {SettingValue(std::int64_t{7000}), "90000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        LocalSettings::Current().insert(MainPage::LAST_BITRATE_KEY, c.stored);
        page = std::make_unique<MainPage>();
        page->show();
        EXPECT_EQ(control<QLineEdit>("bitrateTxt")->text(), QLatin1String(c.shown));
        EXPECT_EQ(bitrateOf(), QString::fromLatin1(c.shown).toUInt());
    }
}

TEST_F(MainPageTest, CancelledPickersChangeNothing)
{
    test::TempDir dir;
    const auto recording = dir / "talk.m4a";
    test::writeRecording(recording, 1.5, "m4a");
    chooseWorkdir(dir.path());
    chooseRecording(recording);
    const QString folderText = text("workdirTxt");
    const QString durationText = text("durationTxt");
    EXPECT_EQ(folderText, QString::fromStdString(dir.path().string()));
    // Screen readers read a text block's name, the words beside it; what it shows is in its description.
    EXPECT_EQ(control<QLabel>("workdirTxt")->accessibleDescription(), folderText);
    EXPECT_EQ(text("audioFileTxt"), QString::fromStdString(recording.string()));
    EXPECT_TRUE(durationText.startsWith(QStringLiteral("00:00:01."))) << durationText.toStdString();

    auto cancelFolder = page->WorkdirBtn_Click();
    answerFileDialog(std::nullopt);
    await(std::move(cancelFolder));
    auto cancelFile = page->AudioBtn_Click();
    answerFileDialog(std::nullopt);
    await(std::move(cancelFile));

    EXPECT_EQ(workdirOf()->path(), dir.path());
    EXPECT_EQ(text("workdirTxt"), folderText);
    EXPECT_EQ(audioFileOf()->path(), recording);
    EXPECT_EQ(text("audioFileTxt"), QString::fromStdString(recording.string()));
    EXPECT_EQ(text("durationTxt"), durationText);
    EXPECT_FALSE(messageOpen());
}

TEST_F(MainPageTest, RefusesARecordingWithoutDurationAndKeepsTheEarlierOne)
{
    test::TempDir dir;
    const auto recording = dir / "talk.m4a";
    test::writeRecording(recording, 1.0, "m4a");
    const auto silent = dir / "notes.mp4";
    QFile notes(QString::fromStdString(silent.string()));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a recording");
    notes.close();
    chooseRecording(recording);
    const TimeSpan duration = durationOf();
    const QString durationText = text("durationTxt");
    ASSERT_GT(duration.count(), 0);

    auto refused = page->AudioBtn_Click();
    answerFileDialog(silent);
    EXPECT_EQ(closeMessage(), QStringLiteral("Invalid audio file"));
    await(std::move(refused));

    EXPECT_EQ(audioFileOf()->path(), recording);
    EXPECT_EQ(durationOf(), duration);
    EXPECT_EQ(text("audioFileTxt"), QString::fromStdString(recording.string()));
    EXPECT_EQ(text("durationTxt"), durationText);
}

TEST_F(MainPageTest, ShowsMessagesOneAfterTheOther)
{
    auto first = MainPage::NotifyUser(QStringLiteral("first"), page.get());
    auto second = MainPage::NotifyUser(QStringLiteral("second"), page.get());
    auto third = MainPage::NotifyUser(QStringLiteral("third"), page.get());
    for (const char* expected : {"first", "second", "third"}) {
        QMessageBox* box = test::visibleDialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            open += qobject_cast<QMessageBox*>(widget) && widget->isVisible() ? 1 : 0;
        }
        EXPECT_EQ(open, 1);
        EXPECT_EQ(closeMessage(), QLatin1String(expected));
    }
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
}

TEST_F(MainPageTest, StartChecksTheInputsInOrderAndChangesNothingOnARefusal)
{
    test::TempDir dir;
    const QJsonObject stream{{QStringLiteral("SlideBaseUrl"), QStringLiteral("http://127.0.0.1:9/")}};
    struct Case {
        bool workdir, stream, slides, audio;
        const char* bitrateText;
        const char* message;
    } const cases[] = {
        {false, false, false, false, "90000", "Working directory is not set"},
        {false, true, true, true, "0", "Working directory is not set"},
        {true, false, false, false, "90000", "Slide data is not set"},
        {true, true, false, true, "90000", "Slide data is not set"},
        {true, false, true, true, "90000", "Slide data is not set"},
        {true, true, true, false, "0", "Audio file is not set"},
        {true, true, true, true, "0", "Bad bitrate value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        workdirOf() = c.workdir ? std::optional(StorageFolder::fromPath(dir.path())) : std::nullopt;
        slideStreamOf() = c.stream ? std::optional(stream) : std::nullopt;
        slidesOf() = c.slides ? std::optional(SlideList{}) : std::nullopt;
        audioFileOf() = c.audio ? std::optional(StorageFile(dir / "talk.m4a")) : std::nullopt;
        control<QLineEdit>("bitrateTxt")->setText(QLatin1String(c.bitrateText));

        auto start = page->StartBtn_Click();
        EXPECT_EQ(closeMessage(), QLatin1String(c.message));
        await(std::move(start));
        EXPECT_FALSE(messageOpen()) << "only the first failing check is shown";
        EXPECT_EQ(LocalSettings::Current().lookup(MainPage::LAST_BITRATE_KEY), std::nullopt);
        EXPECT_EQ(text("progressTxt"), QString());
        for (const char* input : kInputs) {
            EXPECT_TRUE(control<QWidget>(input)->isEnabled()) << input;
        }
    }
}

TEST_F(MainPageTest, AStartThatCannotRememberTheBitrateSaysSoAndLeavesTheInputsUsable)
{
    test::TempDir dir;
    workdirOf() = StorageFolder::fromPath(dir.path());
    slideStreamOf() = QJsonObject{};
    slidesOf() = SlideList{};
    audioFileOf() = StorageFile(dir / "talk.m4a");
    // A folder where the settings file belongs makes writing it fail.
    const QString settings = LocalSettings::Current().filePath();
    ASSERT_TRUE(QDir().mkpath(settings));
    auto removeFolder = qScopeGuard([&] { QDir(settings).removeRecursively(); });

    await(page->StartBtn_Click());
    EXPECT_FALSE(messageOpen());
    EXPECT_TRUE(text("errorTxt").startsWith(QStringLiteral("IOError: "))) << text("errorTxt").toStdString();
    EXPECT_EQ(text("progressTxt"), QString());
    for (const char* input : kInputs) {
        EXPECT_TRUE(control<QWidget>(input)->isEnabled()) << input;
    }
}

TEST_F(MainPageTest, LoadsSlideDataFromTheClipboardAndKeepsItWhenALaterLoadFails)
{
    QGuiApplication::clipboard()->setText(QStringLiteral(R"({"SlideImageFileNameTemplate": "slide_{0:D4}.jpg",
        "SlideBaseUrl": "http://127.0.0.1:9/slides/", "SlidePlaybackTicketId": "t",
        "Slides": [{"Time": 0, "Number": 1}, {"Time": 1500.9, "Number": 2}]})"));
    await(page->LoadHarBtn_Click());
    EXPECT_FALSE(messageOpen());
    EXPECT_EQ(text("slideCountTxt"), QStringLiteral("2"));
    ASSERT_TRUE(slidesOf().has_value());
    ASSERT_EQ(slidesOf()->size(), 2u);
    EXPECT_EQ(slidesOf()->at(1)->FileName, QStringLiteral("slide_0002.jpg"));
    EXPECT_EQ(slidesOf()->at(1)->Time, 1500);
    const SlideList loaded = *slidesOf();
    const QJsonObject loadedStream = *slideStreamOf();

    struct Case {
        const char* what;
        std::function<void()> fill;
        const char* startsWith;
    } const failures[] = {
        {"not JSON", [] { QGuiApplication::clipboard()->setText(QStringLiteral("{ nope")); },
         "Cannot get slide data because: JsonError: "},
        {"a bad slide", [] {
             QGuiApplication::clipboard()->setText(QStringLiteral(R"({"SlideImageFileNameTemplate": "s{0}.jpg",
                 "SlideBaseUrl": "http://127.0.0.1:9/other/", "Slides": [{"Time": 0}]})"));
         }, "Cannot get slide data because: JsonError: "},
        {"no text", [] { QGuiApplication::clipboard()->setMimeData(new QMimeData); },
         "Cannot get slide data because: InvalidOperationError: "},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        c.fill();
        auto load = page->LoadHarBtn_Click();
        EXPECT_TRUE(closeMessage().startsWith(QLatin1String(c.startsWith)));
        await(std::move(load));
        EXPECT_EQ(text("slideCountTxt"), QStringLiteral("2"));
        EXPECT_EQ(*slidesOf(), loaded);
        EXPECT_EQ(*slideStreamOf(), loadedStream) << "the stream and its slides stay one pair";
    }
}

} // namespace
} // namespace tessaly
