// Damaged inputs and a hostile machine: every one ends in a clear error, and no "rendered*.mp4" that
// is not a finished video is ever left in the working folder.

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CliFixtures.h"
#include "support/Files.h"
#include "support/TempDir.h"

using namespace tessaly::test;

namespace {

QString str(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

QStringList renderedIn(const std::filesystem::path& folder)
{
    QStringList found;
    for (const QString& name : filesIn(folder)) {
        if (name.startsWith("rendered") || name.startsWith(".tessaly-render")) {
            found << name;
        }
    }
    return found;
}

class FaultsTest : public ::testing::Test {
public:
    static std::filesystem::path media(const char* name) { return *media_ / name; }

protected:
    static void SetUpTestSuite()
    {
        media_ = new TempDir;
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac", str(*media_ / "talk.m4a")});
        // A recording whose index promises 20 s but whose second half never arrived.
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:a", "aac", "-movflags", "+faststart",
                   str(*media_ / "whole.m4a")});
        const std::string whole = readBytes(*media_ / "whole.m4a");
        writeBytes(*media_ / "cut.m4a", whole.substr(0, whole.size() / 2));
        // Twenty minutes that must be encoded: a render long enough to be interrupted, and large enough
        // to hit a small file-size limit.
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1200:sample_rate=22050", "-c:a", "flac",
                   str(*media_ / "long.flac")});
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", str(*media_ / "slide.jpg")});
    }
    static void TearDownTestSuite()
    {
        delete media_;
        media_ = nullptr;
    }

    // Two slides, s1.img (a good PNG) and s2.img, served by a loopback server: one per test, so that a
    // rerun asks the same addresses, as a rerun of the same lecture does.
    QStringList composeArgs(const std::string& secondSlide, const std::filesystem::path& recording)
    {
        if (!server_) {
            server_ = std::make_unique<SlideServer>(
                std::map<std::string, std::string>{{"s1.img", pngImage(320, 240, 0xd04040)}, {"s2.img", secondSlide}});
        }
        const QJsonObject stream{
            {"SlideImageFileNameTemplate", "s{0}.img"},
            {"Slides", QJsonArray{QJsonObject{{"Number", 1}, {"Time", 0}}, QJsonObject{{"Number", 2}, {"Time", 1000}}}},
            {"SlideBaseUrl", server_->baseUrl()},
            {"SlidePlaybackTicketId", SlideServer::kTicket},
        };
        writeBytes(inputs_ / "stream.json", QJsonDocument(stream).toJson().toStdString());
        return {"compose",      "--slides",  str(inputs_ / "stream.json"), "--audio",
                str(recording), "--workdir", str(workdir_.path())};
    }

    static TempDir* media_;
    TempDir workdir_;
    TempDir inputs_;
    std::unique_ptr<SlideServer> server_;
};

TempDir* FaultsTest::media_ = nullptr;

struct DamagedInput {
    const char* name;
    // The second slide's bytes and the recording.
    std::function<std::string()> slide;
    const char* recording;
    const char* message;
};

class DamagedInputTest : public FaultsTest, public ::testing::WithParamInterface<DamagedInput> {};

TEST_P(DamagedInputTest, IsAFailedRenderNamingTheFile)
{
    const DamagedInput& input = GetParam();
    const RunResult result = runTessaly(composeArgs(input.slide(), media(input.recording)));
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Error rendering video (wrong file selected?): ")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(input.message)) << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_EQ(renderedIn(workdir_.path()), QStringList{});
}

std::string corruptPng()
{
    std::string png = pngImage(320, 240, 0x40d040);
    // The header stays readable; the compressed pixels do not.
    for (std::size_t i = 60; i + 12 < png.size(); ++i) {
        png[i] = char(png[i] ^ 0x55);
    }
    return png;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedInputTest,
                         ::testing::Values(DamagedInput{"CorruptPng", corruptPng, "talk.m4a", "s2.img"},
                                           DamagedInput{"TruncatedJpeg",
                                                        [] {
                                                            const std::string jpeg =
                                                                readBytes(FaultsTest::media("slide.jpg"));
                                                            return jpeg.substr(0, jpeg.size() / 2);
                                                        },
                                                        "talk.m4a", "cut short"}),
                         [](const auto& generated) { return std::string(generated.param.name); });

// A sign-in page in place of a slide fails the download and is not kept, so no later run reuses it.
TEST_F(FaultsTest, SignInPageInPlaceOfASlideFailsTheDownload)
{
    const RunResult result = runTessaly(composeArgs("<html>ticket expired</html>", media("talk.m4a")));
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Error downloading slides")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("s2.img") && result.err.contains("web page, not an image"))
        << result.err.toStdString();
    EXPECT_EQ(filesIn(workdir_.path()), (QStringList{".tessaly-origins.json", "s1.img"}));
}

TEST_F(FaultsTest, ARecordingCutOffHalfWayIsRefusedBeforeAnyDownload)
{
    const RunResult result = runTessaly(composeArgs(pngImage(320, 240, 0x4040d0), media("cut.m4a")));
    EXPECT_EQ(result.exitCode, 2) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Invalid audio file: ")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("cut.m4a stops at")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("damaged or incomplete")) << result.err.toStdString();
    EXPECT_EQ(server_->requests(), 0);
    EXPECT_EQ(renderedIn(workdir_.path()), QStringList{});
}

TEST_F(FaultsTest, KilledDuringTheRenderLeavesNoVideoAndTheNextRunSucceeds)
{
    QProcess process;
    process.start(QString::fromStdString(tessalyBinary().string()),
                  composeArgs(pngImage(320, 240, 0x4040d0), media("long.flac")));
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("Rendering video") && waited.elapsed() < 30'000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("Rendering video")) << err.toStdString();
    process.kill();
    ASSERT_TRUE(process.waitForFinished(10'000));

    for (const QString& name : filesIn(workdir_.path())) {
        EXPECT_FALSE(name.startsWith("rendered")) << name.toStdString();
    }
    // The slides are kept, so the next run only renders.
    const QStringList againArgs = composeArgs(pngImage(320, 240, 0x4040d0), media("talk.m4a"));
    const int requestsBefore = server_->requests();
    const RunResult again = runTessaly(againArgs);
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(server_->requests(), requestsBefore);
    EXPECT_EQ(again.lastOutLine(), str(workdir_ / "rendered.mp4"));
    EXPECT_EQ(ffmpegDecodeErrors(workdir_ / "rendered.mp4"), "");
}

TEST_F(FaultsTest, AFullDiskDuringTheRenderIsAClearErrorAndLeavesNothingPartial)
{
    // A file-size limit fails writes with EFBIG as a full disk fails them with ENOSPC; SIGXFSZ is
    // ignored so the write error reaches the program instead of killing it.
    const QStringList args = composeArgs(pngImage(320, 240, 0x4040d0), media("long.flac"));
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList{"-c", "trap '' XFSZ; exec prlimit --fsize=200000 \"$@\"", "bash",
                                                      QString::fromStdString(tessalyBinary().string())} +
                                              args);
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(process.waitForFinished(60'000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("Error rendering video")) << err.toStdString();
    EXPECT_TRUE(err.contains("File too large")) << err.toStdString();
    EXPECT_EQ(renderedIn(workdir_.path()), QStringList{});
    EXPECT_EQ(filesIn(workdir_.path()), (QStringList{".tessaly-origins.json", "s1.img", "s2.img"}));
}

} // namespace
