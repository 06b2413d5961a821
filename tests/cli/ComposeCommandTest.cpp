// `tessaly compose`, run as a real process against a slide server on loopback.

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CliFixtures.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TessalyProcess.h"

using namespace tessaly::test;

namespace {

QString str(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Recordings shared by every test: making them takes longer than most tests.
class ComposeCommandTest : public ::testing::Test {
protected:
    // GoogleTest runs this once for each suite, and the suites derived from this fixture count as
    // their own, so the recordings are made again for each of them.
    static void SetUpTestSuite()
    {
        media_ = new TempDir;
        // Four seconds of sound for slides at 0, 1 and 2.5 s.
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac", str(*media_ / "talk.m4a")});
        // Ends before the last slide at 2.5 s, which makes it the recording that is too short.
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", str(*media_ / "short.m4a")});
        // Twenty minutes of sound that the render has to encode (not copy): seconds of work, so a render
        // is surely running when the test interrupts it.
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1200:sample_rate=22050", "-c:a", "flac",
                   str(*media_ / "long.flac")});
        // Video without a sound track: a readable media file that still cannot serve as the
        // recording.
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=3", "-c:v", "libx264",
                   str(*media_ / "silent.mp4")});
        writeBytes(*media_ / "notes.txt", "these are not sounds\n");
    }
    static void TearDownTestSuite()
    {
        // The pointer is shared with the derived suites; clearing it after the delete leaves
        // nothing stale before the next suite's set-up assigns a new folder.
        delete media_;
        media_ = nullptr;
    }
    // Valid only between suite set-up and tear-down, so it cannot be used in the values of a
    // parameterized suite, which are built earlier.
    static std::filesystem::path media(const char* name) { return *media_ / name; }

    // Slide times are in milliseconds, so 2500 is 2.5 s. The {0} in the file name stands for the
    // slide number: the default template asks the server for slide1.png, slide2.png and
    // slide3.png. Passing a wrong ticket or another template turns the same lecture into a failing
    // or a slow one.
    QByteArray streamJson(const QString& ticket = SlideServer::kTicket, const QString& fileNames = "slide{0}.png") const
    {
        const QJsonObject stream{
            {"SlideImageFileNameTemplate", fileNames},
            {"Slides", QJsonArray{QJsonObject{{"Number", 1}, {"Time", 0}}, QJsonObject{{"Number", 2}, {"Time", 1000}},
                                  QJsonObject{{"Number", 3}, {"Time", 2500}}}},
            {"SlideBaseUrl", server_.baseUrl()},
            {"SlidePlaybackTicketId", ticket},
        };
        return QJsonDocument(stream).toJson();
    }

    // Passing "-" as the slides makes the program read them from standard input; the text then has
    // to be given to runTessaly as well.
    QStringList composeArgs(const std::filesystem::path& slides, const std::filesystem::path& recording) const
    {
        return {"compose", "--slides", str(slides), "--audio", str(recording), "--workdir", str(workdir_.path())};
    }

    static TempDir* media_;
    // The input files live in a folder of their own, so a listing of the work folder shows what
    // the program left there and nothing the test wrote.
    TempDir workdir_;
    TempDir inputs_;
    // Slide 3 is larger than the others to show that the first slide sets the video size. The
    // image named "slow1.png" is held back by the server, which gives a test time to interrupt a
    // download.
    SlideServer server_{{{"slide1.png", pngImage(320, 240, 0xd04040)},
                         {"slide2.png", pngImage(320, 240, 0x40d040)},
                         {"slide3.png", pngImage(640, 480, 0x4040d0)},
                         {"slow1.png", pngImage(320, 240, 0xd04040)}}};
};

TempDir* ComposeCommandTest::media_ = nullptr;

TEST_F(ComposeCommandTest, ComposesFromFileAndStandardInputIntoAPlayableVideo)
{
    const auto slides = inputs_ / "stream.json";
    writeBytes(slides, streamJson());

    const RunResult first = runTessaly(composeArgs(slides, media("talk.m4a")));
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const std::filesystem::path video = first.lastOutLine().toStdString();
    EXPECT_EQ(video, workdir_ / "rendered.mp4");
    ASSERT_TRUE(std::filesystem::exists(video));
    const MediaInfo info = probe(video);
    EXPECT_EQ(info.videoCodec, "h264");
    EXPECT_EQ(info.audioCodec, "aac");
    EXPECT_EQ(info.width, 320); // the first slide's size, though the last one is larger
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.frameRate, "5/1");
    EXPECT_NEAR(info.duration, 4.0, 0.3);
    EXPECT_EQ(ffmpegDecodeErrors(video), "");
    // Progress is on standard error, as plain lines since it is no terminal.
    EXPECT_TRUE(first.err.contains("Downloading slides: 100%")) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains("Rendering video: 100%")) << first.err.toStdString();
    EXPECT_FALSE(first.err.contains('\r'));
    EXPECT_EQ(server_.requests(), 3);
    EXPECT_TRUE(first.err.contains(("Slide text: " + str(workdir_ / "rendered.slides.txt") + "\n").toUtf8()))
        << first.err.toStdString();
    EXPECT_TRUE(std::filesystem::exists(workdir_ / "rendered.slides.txt"));

    // The same lecture again, read from standard input and without the slides' text: the slides present
    // are kept, and the new video goes beside the earlier one.
    QStringList args = composeArgs("-", media("talk.m4a"));
    args << "--bitrate"
         << "250000"
         << "--no-slide-text";
    const RunResult second = runTessaly(args, streamJson());
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(std::filesystem::path(second.lastOutLine().toStdString()), workdir_ / "rendered (2).mp4");
    EXPECT_TRUE(std::filesystem::exists(workdir_ / "rendered (2).chapters.vtt"));
    EXPECT_FALSE(std::filesystem::exists(workdir_ / "rendered (2).slides.txt"));
    EXPECT_FALSE(second.err.contains("Slide text:")) << second.err.toStdString();
    EXPECT_EQ(ffmpegDecodeErrors(workdir_ / "rendered (2).mp4"), "");
    EXPECT_EQ(server_.requests(), 3);
}

// A browser's network log with the slide stream in two responses: an old one whose ticket has
// expired, and the current one, base64 as browsers save some bodies.
QByteArray networkLog(const QByteArray& expired, const QByteArray& current)
{
    const auto entry = [](const char* url, const QByteArray& body, bool base64) {
        QJsonObject content{{"mimeType", "application/json"},
                            {"text", QString::fromUtf8(base64 ? body.toBase64() : body)}};
        if (base64) {
            content["encoding"] = "base64";
        }
        return QJsonObject{{"request", QJsonObject{{"method", "GET"}, {"url", url}}},
                           {"response", QJsonObject{{"status", 200}, {"content", content}}}};
    };
    const QJsonArray entries{entry("http://127.0.0.1/old", expired, false),
                             entry("http://127.0.0.1/options", current, true)};
    return QJsonDocument(QJsonObject{{"log", QJsonObject{{"version", "1.2"}, {"entries", entries}}}}).toJson();
}

TEST_F(ComposeCommandTest, ChoosesAmongTheStreamsOfANetworkLogWithStream)
{
    const auto log = inputs_ / "lecture.har";
    writeBytes(log, networkLog(streamJson("expired"), streamJson()));

    const RunResult listed = runTessaly(composeArgs(log, media("talk.m4a")));
    EXPECT_EQ(listed.exitCode, 2);
    EXPECT_TRUE(listed.err.contains(
        "The slide data holds 2 slide streams; choose one with --stream N:\n"
        "  --stream 1: 3 slides, from the first response in the network log (http://127.0.0.1/old)\n"
        "  --stream 2: 3 slides, from the second response in the network log "
        "(http://127.0.0.1/options)\n"))
        << listed.err.toStdString();
    QStringList beyond = composeArgs(log, media("talk.m4a"));
    beyond << "--stream"
           << "3";
    const RunResult refused = runTessaly(beyond);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains("Bad --stream value \"3\": the slide data holds 2 slide streams:"))
        << refused.err.toStdString();
    EXPECT_EQ(server_.requests(), 0);
    EXPECT_EQ(filesIn(workdir_.path()), QStringList{});

    // Through standard input, as a pipe.
    QStringList chosen = composeArgs("-", media("talk.m4a"));
    chosen << "--stream=2";
    const RunResult result = runTessaly(chosen, networkLog(streamJson("expired"), streamJson()));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(
        "Slide data: 3 slides, from the second response in the network log (http://127.0.0.1/options)\n"))
        << result.err.toStdString();
    const auto chapters = workdir_ / "rendered.chapters.vtt";
    EXPECT_TRUE(result.err.contains(("Chapters: " + str(chapters) + "\n").toUtf8())) << result.err.toStdString();
    EXPECT_TRUE(std::filesystem::exists(chapters));
    EXPECT_EQ(result.lastOutLine(), str(workdir_ / "rendered.mp4"));
    EXPECT_EQ(server_.requests(), 3);
}

struct BadInput {
    const char* name;
    QStringList args; // after "compose"; {slides}, {audio} and {workdir} are filled in
    // A null text stands for the valid default stream, so a case sets this only when the slide
    // data itself is at fault.
    QByteArray slideText;
    int exitCode;
    const char* message;
};

class ComposeBadInputTest : public ComposeCommandTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ComposeBadInputTest, RefusesWithItsMessageAndLeavesNothing)
{
    const BadInput& bad = GetParam();
    const auto slides = inputs_ / "stream.json";
    writeBytes(slides, bad.slideText.isNull() ? streamJson() : bad.slideText);

    QStringList args{"compose"};
    for (QString arg : bad.args) {
        arg.replace("{slides}", str(slides));
        arg.replace("{workdir}", str(workdir_.path()));
        arg.replace("{audio}", str(media("talk.m4a")));
        arg.replace("{short}", str(media("short.m4a")));
        arg.replace("{silent}", str(media("silent.mp4")));
        arg.replace("{notes}", str(media("notes.txt")));
        arg.replace("{missing}", str(inputs_ / "missing"));
        args << arg;
    }
    const RunResult result = runTessaly(args);
    EXPECT_EQ(result.exitCode, bad.exitCode) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QString::fromUtf8(bad.message))) << result.err.toStdString();
    EXPECT_EQ(result.err.trimmed().count('\n'), QByteArray(bad.message).count('\n'))
        << "its lines only: " << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_EQ(filesIn(workdir_.path()), QStringList{});
    EXPECT_EQ(server_.requests(), 0);
}

// A complete and valid command line; cases change one thing in it, so that the refusal can be
// traced to that change.
const QStringList kGood{"--slides", "{slides}", "--audio", "{audio}", "--workdir", "{workdir}"};

// Replaces the value that follows an option, or drops the option with its value when the new value
// is null. For example, with(kGood, "--audio", {}) finds the option at index 2 and removes entries
// 2 and 3, leaving --slides and --workdir. The option must be in the list.
QStringList with(QStringList args, const QString& option, const QString& value)
{
    const qsizetype at = args.indexOf(option);
    if (value.isNull()) {
        args.remove(at, 2);
    } else {
        args[at + 1] = value;
    }
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ComposeBadInputTest,
    ::testing::Values(
        BadInput{"OcrLanguageNotInstalled",
                 kGood + QStringList{"--ocr-lang", "eng+xyz"},
                 {},
                 2,
                 "Tesseract has no data for the language \"xyz\""},
        BadInput{
            "OcrLanguageWithoutSlideText",
            kGood + QStringList{"--no-slide-text", "--ocr-lang=eng"},
            {},
            2,
            "tessaly: options '--ocr-lang' and '--no-slide-text' exclude each other\nTry 'tessaly compose --help'."},
        BadInput{"UnreadableSlides", with(kGood, "--slides", "{missing}"), {}, 2, "Cannot read slide data from"},
        BadInput{"NotJson", kGood, "{\"Slides\": [", 2, "Cannot get slide data because: JSON error"},
        BadInput{"NotAnObject", kGood, "[1, 2]", 2, "Cannot get slide data because: JSON error"},
        BadInput{"NoBaseUrl", kGood,
                 R"({"SlideImageFileNameTemplate": "s{0}.png", "Slides": [{"Number": 1, "Time": 0}],
                     "SlidePlaybackTicketId": "x"})",
                 2, "SlideBaseUrl"},
        BadInput{"NoSlidesInStream", kGood,
                 R"({"SlideImageFileNameTemplate": "s{0}.png", "Slides": [], "SlideBaseUrl": "http://127.0.0.1:9",
                     "SlidePlaybackTicketId": "x"})",
                 2, "Slides"},
        // ffmpeg's "m" is milli: a user who means mega is told, not given a thousandth.
        BadInput{"BitrateMilli", kGood + QStringList{"--bitrate", "2m"}, {}, 2, "Bad bitrate value: \"2m\""},
        BadInput{"BitrateFraction", kGood + QStringList{"--bitrate=1.5"}, {}, 2, "Bad bitrate value"},
        BadInput{"BitrateFractionOfABit", kGood + QStringList{"--bitrate=1.0000005M"}, {}, 2, "Bad bitrate value"},
        BadInput{"BitrateScaledTooLarge", kGood + QStringList{"--bitrate=4.3G"}, {}, 2, "Bad bitrate value"},
        BadInput{"BitrateNegative", kGood + QStringList{"--bitrate=-7000"}, {}, 2, "Bad bitrate value"},
        BadInput{"BitrateTooLarge", kGood + QStringList{"--bitrate", "4294967296"}, {}, 2, "Bad bitrate value"},
        BadInput{"BitrateGrouped", kGood + QStringList{"--bitrate", "90,000"}, {}, 2, "Bad bitrate value"},
        BadInput{"BitrateZero", kGood + QStringList{"--bitrate", "0"}, {}, 2, "Bad bitrate value"},
        BadInput{"MissingRecording", with(kGood, "--audio", "{missing}"), {}, 2, "Invalid audio file"},
        BadInput{"RecordingNotMedia", with(kGood, "--audio", "{notes}"), {}, 2, "Invalid audio file"},
        BadInput{"RecordingWithoutSound", with(kGood, "--audio", "{silent}"), {}, 2, "no sound track"},
        BadInput{"RecordingTooShort",
                 with(kGood, "--audio", "{short}"),
                 {},
                 2,
                 "Audio is not long enough. Wrong file chosen?\n(recording 1.0 s, last slide at 2.5 s)"},
        BadInput{"WorkdirMissing", with(kGood, "--workdir", "{missing}"), {}, 2, "is not an existing folder"},
        // A folder in which even root can make no file.
        BadInput{"WorkdirNotWritable",
                 with(kGood, "--workdir", "/proc"),
                 {},
                 2,
                 "Working directory is not usable: I/O error: creating a file in /proc"},
        BadInput{"OutputExists",
                 kGood + QStringList{"-o", "{notes}"},
                 {},
                 2,
                 "notes.txt already exists; give --force to replace it"},
        BadInput{"OutputIsAFolder", kGood + QStringList{"--output={workdir}", "--force"}, {}, 2, "it is a folder"},
        BadInput{"OutputFolderMissing",
                 kGood + QStringList{"-o", "{missing}/video.mp4"},
                 {},
                 2,
                 "missing is not an existing folder"},
        // Replaced once the video is done, the recording would be gone for good.
        BadInput{"OutputIsTheRecording", kGood + QStringList{"-fo", "{audio}"}, {}, 2, "it is the recording"}),
    [](const auto& generated) { return std::string(generated.param.name); });

// -o puts the video exactly where it is named, with its chapters beside it, and replaces a file
// there only when asked to.
TEST_F(ComposeCommandTest, OutputGoesExactlyWhereNamedAndReplacesOnlyWithForce)
{
    const auto slides = inputs_ / "stream.json";
    writeBytes(slides, streamJson());
    const TempDir outputs;
    const auto video = outputs / "week 1.mp4";
    QStringList args = composeArgs(slides, media("talk.m4a"));
    args << "--output" << str(video);

    const RunResult first = runTessaly(args);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(first.lastOutLine(), str(video));
    EXPECT_EQ(ffmpegDecodeErrors(video), "");
    EXPECT_EQ(filesIn(outputs.path()), (QStringList{"week 1.chapters.vtt", "week 1.mp4", "week 1.slides.txt"}));
    EXPECT_EQ(filesIn(workdir_.path()),
              (QStringList{".tessaly-origins.json", "slide1.png", "slide2.png", "slide3.png"}));

    writeBytes(outputs / "week 1.chapters.vtt", "an older chapter file\n");
    writeBytes(video, "an older video");
    const RunResult refused = runTessaly(args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(readBytes(video), "an older video");

    args << "-f";
    const RunResult forced = runTessaly(args);
    ASSERT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    EXPECT_EQ(ffmpegDecodeErrors(video), "");
    EXPECT_TRUE(readBytes(outputs / "week 1.chapters.vtt").starts_with("WEBVTT"));
    EXPECT_EQ(filesIn(outputs.path()), (QStringList{"week 1.chapters.vtt", "week 1.mp4", "week 1.slides.txt"}));
}

// Names on disk are bytes: an archive's Latin-1 names (not UTF-8) are opened and written exactly as
// given, and shown readably where they are reported.
TEST_F(ComposeCommandTest, FileNamesThatAreNotUtf8AreOpenedExactly)
{
    const std::string marz = "M\xe4rz"; // Latin-1
    const std::filesystem::path folder = inputs_ / ("Vorlesung " + marz);
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(media("talk.m4a"), inputs_ / ("Aufnahme " + marz + ".m4a"));
    writeBytes(inputs_ / ("Folien " + marz + ".json"), streamJson());
    // Names the test leaves in its folder that Qt's removal of it cannot spell.
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() { std::filesystem::remove_all(folder); }
    } cleanup{inputs_.path()};

    // As a shell hands them over: printf writes the bytes.
    const auto run = [&](const char* recording) {
        const QString script =
            QStringLiteral("cd \"$1\" && exec \"$0\" compose --slides \"$(printf 'Folien M\\344rz.json')\" "
                           "--audio \"$(printf '%1')\" --workdir \"$(printf 'Vorlesung M\\344rz')\" "
                           "-o \"$(printf 'Vorlesung M\\344rz/Ergebnis M\\344rz.mp4')\"")
                .arg(QLatin1String(recording));
        return runProcess("/bin/sh", {"-c", script, str(tessalyBinary()), str(inputs_.path())});
    };
    const ProcessResult missing = run("Fehlt M\\344rz.m4a");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains("Fehlt M\\xE4rz.m4a does not exist")) << missing.err.toStdString();

    const ProcessResult done = run("Aufnahme M\\344rz.m4a");
    ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
    const std::filesystem::path video = folder / ("Ergebnis " + marz + ".mp4");
    EXPECT_EQ(done.out.toStdString(), video.string() + "\n");
    // Under a name the checking tools can be handed.
    std::filesystem::copy_file(video, inputs_ / "video.mp4");
    EXPECT_EQ(ffmpegDecodeErrors(inputs_ / "video.mp4"), "");
    EXPECT_TRUE(std::filesystem::exists(folder / ("Ergebnis " + marz + ".chapters.vtt")));
    EXPECT_TRUE(std::filesystem::exists(folder / ".tessaly-origins.json"));
    EXPECT_TRUE(done.err.contains("Chapters: " + QByteArray::fromStdString(inputs_.path().string()) +
                                  "/Vorlesung M\\xE4rz/Ergebnis M\\xE4rz.chapters.vtt\n"))
        << done.err.toStdString();
}

// Where the locale is not UTF-8, what the program writes is plain ASCII.
TEST_F(ComposeCommandTest, WritesPlainAsciiWhereTheLocaleIsNotUtf8)
{
    const QByteArray log = networkLog(streamJson("expired"), streamJson())
                               .replace("http://127.0.0.1/options", "http://127.0.0.1/" + QByteArray(120, 'p'));
    writeBytes(inputs_ / "lecture.har", log);
    const auto run = [&](const char* locale) {
        return runProcess("/bin/sh", {"-c",
                                      QStringLiteral("LC_ALL=%1 exec \"$0\" compose --slides \"$1\" --audio \"$2\" "
                                                     "--workdir \"$3\" --stream 2")
                                          .arg(QLatin1String(locale)),
                                      str(tessalyBinary()), str(inputs_ / "lecture.har"), str(media("talk.m4a")),
                                      str(workdir_.path())});
    };
    const ProcessResult utf8 = run("C.UTF-8");
    ASSERT_EQ(utf8.exitCode, 0) << utf8.err.toStdString();
    EXPECT_TRUE(utf8.err.contains("pppp\xe2\x80\xa6)")) << utf8.err.toStdString();
    const ProcessResult plain = run("C");
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.err.contains("pppp...)")) << plain.err.toStdString();
    for (const char c : plain.err) {
        ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << plain.err.toStdString();
    }
}

TEST_F(ComposeCommandTest, FailedDownloadIsAFailedJobWithoutAVideo)
{
    const auto slides = inputs_ / "stream.json";
    writeBytes(slides, streamJson("expired"));
    const RunResult result = runTessaly(composeArgs(slides, media("talk.m4a")));
    // Status 1 is a job that failed while running; 2 is for input refused beforehand. An expired
    // ticket looks valid until the server answers 403, so it belongs to the first kind.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("Error downloading slides (slide data expired?): ")) << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
    // Other files may remain after a failed download, so the check covers the names a video would
    // have.
    for (const QString& name : filesIn(workdir_.path())) {
        EXPECT_FALSE(name.startsWith("rendered")) << name.toStdString();
    }
}

// Starts the program, waits until standard error shows the phase, then sends the signal. Returns the
// exit status (-1 for none), with stdout's text in out.
int interruptDuring(const QStringList& args, const QByteArray& phase, int signal, QByteArray& out)
{
    QProcess process;
    process.start(QString::fromStdString(tessalyBinary().string()), args);
    EXPECT_TRUE(process.waitForStarted());
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    // The text is collected across reads, so a phase name that arrives in two pieces is still
    // found. The loop also ends when the program exits early or after 30 s, and the expectation
    // below then reports the missing phase.
    while (!err.contains(phase) && waited.elapsed() < 30'000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    EXPECT_TRUE(err.contains(phase)) << err.toStdString();
    EXPECT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
    // The program gets 20 s to clean up and end by itself; after that it is killed and waited for,
    // so that no process outlives the test.
    if (!process.waitForFinished(20'000)) {
        ADD_FAILURE() << "did not stop";
        process.kill();
        process.waitForFinished();
        return -1;
    }
    out = process.readAllStandardOutput();
    err += process.readAllStandardError();
    EXPECT_TRUE(err.contains("stopped")) << err.toStdString();
    // A program ended by the signal itself counts as a crash and gives -1, so an expected 130
    // shows that it caught the signal and left through its own exit.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A stop request during the render: the engine removes what it wrote, and the status says so.
class ComposeStopTest : public ComposeCommandTest, public ::testing::WithParamInterface<int> {};

TEST_P(ComposeStopTest, SignalDuringRenderLeavesNoPartialVideo)
{
    const auto slides = inputs_ / "stream.json";
    writeBytes(slides, streamJson());
    QByteArray out;
    EXPECT_EQ(interruptDuring(composeArgs(slides, media("long.flac")), "Rendering video", GetParam(), out),
              128 + GetParam());
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    // The slides stay, with the record of where they came from.
    EXPECT_EQ(filesIn(workdir_.path()),
              (QStringList{".tessaly-origins.json", "slide1.png", "slide2.png", "slide3.png"}));
}

TEST_F(ComposeCommandTest, SignalDuringDownloadStopsBeforeTheRender)
{
    const auto slides = inputs_ / "stream.json";
    // The first slide's request is held for three seconds, so the signal arrives while the
    // download is still under way.
    writeBytes(slides, streamJson(SlideServer::kTicket, "slow{0}.png"));
    QByteArray out;
    EXPECT_EQ(interruptDuring(composeArgs(slides, media("talk.m4a")), "Downloading slides", SIGINT, out), 130);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    for (const QString& name : filesIn(workdir_.path())) {
        EXPECT_FALSE(name.startsWith("rendered")) << name.toStdString();
    }
}

// The generated names replace signal numbers in the test names, which makes a failure readable.
INSTANTIATE_TEST_SUITE_P(Signals, ComposeStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& generated) { return generated.param == SIGINT ? "Interrupt" : "Terminate"; });

// The early length check takes slide times as the composer does, so that it refuses before any
// download exactly the schedules the composer would refuse after it, and no others.
TEST_F(ComposeCommandTest, LengthCheckTakesSlideTimesAsTheComposerDoes)
{
    const auto slide = [](int number, qint64 time) { return QJsonObject{{"Number", number}, {"Time", time}}; };
    const struct {
        const char* name;
        QJsonArray slides;
        int exitCode;
        int requests; // made by this run
    } cases[] = {
        // A time beyond what a tick count holds saturates after the end instead of wrapping round before
        // it; and though a lone slide is shown from 0, the recording must still reach its time.
        {"LoneSlideBeyondATickCount", {slide(1, 1'000'000'000'000'000)}, 2, 0},
        // The first slide is shown from 0 whatever its own time; the second, at 3 s, is inside the 4 s.
        {"FirstSlideTimedAfterTheSecond", {slide(1, 5000), slide(2, 3000)}, 0, 2},
    };
    const auto slides = inputs_ / "stream.json";
    for (const auto& c : cases) {
        const QJsonObject stream{{"SlideImageFileNameTemplate", "slide{0}.png"},
                                 {"Slides", c.slides},
                                 {"SlideBaseUrl", server_.baseUrl()},
                                 {"SlidePlaybackTicketId", SlideServer::kTicket}};
        writeBytes(slides, QJsonDocument(stream).toJson());
        const int requestsBefore = server_.requests();
        const RunResult result = runTessaly(composeArgs(slides, media("talk.m4a")));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err.toStdString();
        EXPECT_EQ(server_.requests() - requestsBefore, c.requests) << c.name;
        if (c.exitCode == 2) {
            EXPECT_TRUE(result.err.contains("Audio is not long enough. Wrong file chosen?"))
                << result.err.toStdString();
        }
    }
}

// The compose command runs in a part of its own, so that a headless run spends neither start-up time
// nor memory on the window's libraries or the demo's server.
TEST(ComposePart, LoadsNoneOfTheWindowsLibraries)
{
    const std::filesystem::path part = tessalyBinary().parent_path() / "tessaly-compose";
    qputenv("LD_TRACE_LOADED_OBJECTS", "1"); // the dynamic loader lists what it would load, and stops
    const ProcessResult result = runProcess(str(part), {});
    qunsetenv("LD_TRACE_LOADED_OBJECTS");
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_TRUE(result.out.contains("libavformat")) << result.out.toStdString();
    // (Qt Gui, which the pictures need, brings Qt D-Bus itself.)
    for (const char* library : {"libQt6Widgets", "libQCoro6DBus", "libcpp-httplib"}) {
        EXPECT_FALSE(result.out.contains(library)) << library;
    }
}

} // namespace
