/*
 * Renders short slide shows over generated recordings and holds the finished MP4 and its WebVTT
 * chapter file against what the schedule asks for. The tests share one fixture: it writes slide
 * images and a recording into a temporary folder, runs the composer there to its end, and lists
 * the files that are not inputs. Results are then read back from disk, and in several tests a
 * second decoder must agree on the pictures. Expected values follow from a grid of five frames per
 * second, to which slide starts are rounded. A table of failure cases spoils a valid setup in one
 * way at a time and expects a telling error and no output; a last test stops renders midway and
 * expects the same clean folder.
 */
#include "compose/VideoComposer.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>

#include <limits>
#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "RenderedVideo.h"
#include "platform/core/Error.h"
#include "support/Await.h"
#include "support/Media.h"
#include "support/Process.h"
#include "support/TempDir.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tessaly {
namespace {

using test::near;
using test::RenderedVideo;
using namespace std::chrono_literals;

// Also the tolerance for picture track lengths and for chapter starts, since a slide can only
// change on a frame.
constexpr double kFrame = 0.2; // seconds at 5 fps

// One slide to be made: when it starts and what image file stands behind it. The defaults give a
// small opaque PNG, so a test names only what it is about.
struct SlideSpec {
    // Start on the recording's clock, in milliseconds, handed to the slide unchanged. The first
    // one need not be 0.
    std::int64_t timeMs;
    QColor colour;
    QSize size = QSize(64, 48);
    std::string extension = "png";
    QImage::Format format = QImage::Format_RGB32;
};

class VideoComposerTest : public ::testing::Test {
public:
    // Writes one single-colour image per entry and returns the slides in the plan's order,
    // numbered from 1. The files are called slide1.png, slide2.jpg and so on; leftovers() knows
    // inputs by that "slide" prefix, so a new naming scheme must change both.
    SlideList makeSlides(const std::vector<SlideSpec>& plan)
    {
        SlideList slides;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            auto slide = std::make_shared<Slide>();
            slide->Number = int(i + 1);
            slide->Time = plan[i].timeMs;
            slide->FileName = QStringLiteral("slide%1.%2").arg(i + 1).arg(QString::fromStdString(plan[i].extension));
            const auto path = dir / slide->FileName.toStdString();
            test::writeSolidImage(path, plan[i].size, plan[i].colour, plan[i].format);
            slide->File = LocalFile(path);
            slides.push_back(slide);
        }
        return slides;
    }

    // The kind picks the format and becomes the end of the file name, so "silent.mp4" gives
    // recording.silent.mp4, the name the failure cases look for in messages. A second call with
    // the same kind writes to the same path.
    LocalFile recording(double seconds, const std::string& kind)
    {
        const auto path = dir / ("recording." + kind);
        test::writeRecording(path, seconds, kind);
        return LocalFile(path);
    }

    // Runs the composer in the fixture's folder and waits up to a minute for it. The list is
    // passed by value but holds shared pointers, so durations the composer sets are seen in the
    // caller's slides afterwards. A failed run comes out of here as an exception.
    LocalFile compose(SlideList slides, const LocalFile& audio, TimeSpan duration, std::uint32_t bitrate = 90000,
                      VideoComposer::Progress progress = {}, std::stop_token stop = {})
    {
        VideoComposer composer;
        return test::await(composer.ComposeAsync(std::move(slides), audio, duration,
                                                 WorkingFolder::fromPath(dir.path()), bitrate, std::move(progress),
                                                 stop),
                           60s);
    }

    // Everything in the working folder that is not an input: what a failed run must not leave.
    std::vector<std::string> leftovers() const
    {
        // The directory iterator gives names in no fixed order, so callers compare them as a set.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            // rfind from position 0 can match only at the very start, which makes it a prefix
            // test. An input that a test adds under another name would be counted as a leftover.
            if (name.rfind("slide", 0) != 0 && name.rfind("recording", 0) != 0 && name != "keep.txt") {
                names.push_back(name);
            }
        }
        return names;
    }

    // Public, like the helpers, because the failure cases reach it from lambdas outside the class.
    test::TempDir dir;
};

// TimeSpan counts ticks of 100 ns, ten million to the second: seconds(2.0) is 20,000,000 ticks.
// Fractions of a tick are cut off.
TimeSpan seconds(double s)
{
    return TimeSpan{std::int64_t(s * 1e7)};
}

// Both decoders agree on the pictures: the stream FFmpeg reads is the one openh264 reads.
void expectSecondDecoderAgrees(const std::filesystem::path& file, const RenderedVideo& video)
{
    const std::vector<QImage> second = test::decodeWithOpenH264(file, video.size);
    // A failed ASSERT leaves only this helper, not the test that called it; it is here so that the
    // loop cannot index past the shorter list.
    ASSERT_EQ(second.size(), video.pictures.size());
    for (std::size_t i = 0; i < second.size(); ++i) {
        // The 0 and false carry no meaning here: just the mean colour is compared, with a narrow
        // tolerance of 4, as both decoders read the same stream.
        const test::Picture picture{0, false, second[i].convertToFormat(QImage::Format_RGB888)};
        EXPECT_TRUE(near(picture.meanColour(), video.pictures[i].meanColour(), 4)) << "frame " << i;
    }
    EXPECT_EQ(test::ffmpegDecodeErrors(file), "");
}

// The plain case, followed through the whole output: durations, stream formats, sound packets,
// pictures, key frames and progress. Four seconds at 0.2 s a frame make 20 pictures, and the
// starts 1400, 2800 and 3000 ms fall on frames 7, 14 and 15.
TEST_F(VideoComposerTest, RendersEachSlideAtItsOwnTimeOverTheCopiedAudio)
{
    // The first slide starts after 0: it is still shown from the start, and nothing is shifted.
    const std::vector<SlideSpec> plan{{700, Qt::red}, {1400, Qt::green}, {2800, Qt::blue}, {3000, Qt::white}};
    SlideList slides = makeSlides(plan);
    const LocalFile audio = recording(4.0, "m4a");

    // The lock lets the callback run on whatever thread the composer reports from.
    std::mutex mutex;
    std::vector<double> reported;
    const LocalFile file = compose(slides, audio, seconds(4.0), 90000, [&](double p) {
        std::lock_guard lock(mutex);
        reported.push_back(p);
    });

    EXPECT_EQ(file.Name(), "rendered.mp4");
    EXPECT_THAT(leftovers(), ::testing::UnorderedElementsAre("rendered.mp4", "rendered.chapters.vtt"));
    // A slide lasts until the next one starts. The first counts from 0 and not from its own 700
    // ms, so it gets 1400 - 0; the last runs to the recording's end, 4000 - 3000 = 1000 ms.
    EXPECT_EQ(slides[0]->Duration, 1400ms);
    EXPECT_EQ(slides[1]->Duration, 1400ms);
    EXPECT_EQ(slides[2]->Duration, 200ms);
    EXPECT_EQ(slides[3]->Duration, 1000ms);

    const RenderedVideo video = RenderedVideo::read(file.path());
    EXPECT_EQ(video.videoCodec, "h264");
    EXPECT_EQ(video.videoProfile, FF_PROFILE_H264_CONSTRAINED_BASELINE);
    EXPECT_EQ(video.pixelFormat, "yuv420p");
    EXPECT_EQ(video.size, QSize(64, 48));
    EXPECT_DOUBLE_EQ(video.frameRate, 5.0);
    EXPECT_NEAR(video.videoDuration, 4.0, kFrame);
    // With the index ahead of the media data, a player can start before it has the whole file.
    EXPECT_TRUE(video.indexAtFront);
    ASSERT_EQ(video.pictures.size(), 20u);
    // Bits against the budget with a tenth to spare: 4 s at 90,000 bit/s allow 396,000 bits, or
    // 49,500 bytes.
    EXPECT_LE(video.videoBytes * 8, 4.0 * 90000 * 1.1);

    EXPECT_EQ(video.audioCodec, "aac");
    EXPECT_EQ(video.audioProfile, FF_PROFILE_AAC_LOW);
    EXPECT_NEAR(video.audioDuration, 4.0, 0.05);
    // Copied, not re-encoded: the packets are the recording's own, every one of them.
    EXPECT_EQ(video.audioPackets, RenderedVideo::read(audio.path()).audioPackets);

    // Mid-slide and the first frame after each change; a key frame at every change.
    const std::vector<std::pair<double, QColor>> shown{{0.0, Qt::red},   {1.0, Qt::red},   {1.2, Qt::red},
                                                       {1.4, Qt::green}, {2.2, Qt::green}, {2.6, Qt::green},
                                                       {2.8, Qt::blue},  {3.0, Qt::white}, {3.8, Qt::white}};
    // 1.2 and 2.6 are the last frames before a change, 1.4 and 2.8 the first after one, so a slip
    // of a single frame in either direction shows. Blue lasts 200 ms and has the frame at 2.8 to
    // itself.
    for (const auto& [time, colour] : shown) {
        EXPECT_TRUE(near(video.at(time).meanColour(), colour))
            << "at " << time << " s: " << video.at(time).meanColour().name().toStdString();
    }
    for (double change : {0.0, 1.4, 2.8, 3.0}) {
        EXPECT_TRUE(video.at(change).key) << "at " << change << " s";
    }
    // Key frames cost far more than repeated pictures, so there must be none in the middle of a
    // slide.
    EXPECT_FALSE(video.at(1.0).key);

    expectSecondDecoderAgrees(file.path(), video);

    ASSERT_FALSE(reported.empty());
    // Equal neighbours pass: progress may repeat a value but must not fall back. It is a
    // percentage and has to end at exactly 100.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GE(reported.front(), 0.0);
    EXPECT_DOUBLE_EQ(reported.back(), 100.0);
}

// The first slide sets the size of the video, and later ones are scaled into it with their
// proportions kept. The colours are sampled in regions well away from the borders, where scaling
// and compression blend neighbouring pixels.
TEST_F(VideoComposerTest, FitsOtherSizesOnBlackAndPadsAnOddFirstSize)
{
    // The first image is odd in both directions: the frame gets one column and row more. The second is
    // square (pillarboxed), the third wide (letterboxed) and 16 bits per channel, one JPEG among PNGs,
    // and a transparent slide last.
    SlideList slides = makeSlides({{0, Qt::red, QSize(161, 91)},
                                   {1000, Qt::blue, QSize(80, 80), "jpg"},
                                   {2000, Qt::green, QSize(322, 60), "png", QImage::Format_RGBX64},
                                   {3000, Qt::transparent, QSize(161, 91), "png", QImage::Format_ARGB32}});
    const LocalFile audio = recording(3.6, "wav");
    const LocalFile file = compose(slides, audio, seconds(3.6));
    // The sound was converted to AAC in a scratch file on the way; that is gone again.
    EXPECT_THAT(leftovers(), ::testing::UnorderedElementsAre("rendered.mp4", "rendered.chapters.vtt"));

    const RenderedVideo video = RenderedVideo::read(file.path());
    // In 4:2:0 video one chroma sample covers two by two pixels, so both sides must be even:
    // 161x91 becomes 162x92.
    EXPECT_EQ(video.size, QSize(162, 92));
    ASSERT_FALSE(video.pictures.empty());

    const test::Picture& first = video.at(0.5);
    // The arguments are left, top, right and bottom as fractions of the frame. This region ends
    // one column and one row inside the image's own edge; the padding is looked at separately
    // below.
    EXPECT_TRUE(near(first.meanColour(0, 0, 160.0 / 162, 90.0 / 92), Qt::red));
    // The pad column and row repeat the edge rather than tint it.
    EXPECT_TRUE(near(first.meanColour(161.0 / 162, 0.1, 1, 0.9), Qt::red)) << "pad column";
    // The checks of the pad column and row leave out the corners, so that a failure points to one
    // side.
    EXPECT_TRUE(near(first.meanColour(0.1, 91.0 / 92, 0.9, 1), Qt::red)) << "pad row";

    // 80x80 fitted into 161x91: 91x91 in the middle, black on the left and right.
    const test::Picture& square = video.at(1.5);
    // The square is 91 columns wide with (161 - 91) / 2 = 35 black ones on either side. It spans
    // about 0.22 to 0.78 of the width, so the samples up to 0.15 and from 0.85 lie fully in the
    // bars.
    EXPECT_TRUE(near(square.meanColour(0.4, 0.2, 0.6, 0.8), Qt::blue));
    EXPECT_TRUE(near(square.meanColour(0.0, 0.2, 0.15, 0.8), Qt::black));
    EXPECT_TRUE(near(square.meanColour(0.85, 0.2, 0.98, 0.8), Qt::black));

    // 322x60 fitted: 161x30, black above and below.
    const test::Picture& wide = video.at(2.5);
    // The 30 rows in the middle span roughly 0.33 to 0.66 of the height, which keeps 0.45 to 0.55
    // inside the picture and the two other samples inside the bars.
    EXPECT_TRUE(near(wide.meanColour(0.1, 0.45, 0.9, 0.55), Qt::green));
    EXPECT_TRUE(near(wide.meanColour(0.1, 0.0, 0.9, 0.2), Qt::black));
    EXPECT_TRUE(near(wide.meanColour(0.1, 0.8, 0.9, 0.95), Qt::black));

    // Transparency is shown on white, as a slide viewer shows it.
    EXPECT_TRUE(near(video.at(3.2).meanColour(), Qt::white));

    // The WAV was encoded to AAC-LC at a bitrate AAC can carry, not at PCM's 1411 kbit/s.
    EXPECT_EQ(video.audioCodec, "aac");
    EXPECT_EQ(video.audioProfile, FF_PROFILE_AAC_LOW);
    // Without this, a bitrate that was not reported and read as 0 would pass the upper bound.
    EXPECT_GT(video.audioBitrate, 0);
    // AAC allows at most 6144 bits per channel for a frame of 1024 samples. At 44.1 kHz that is
    // 264,600 bit/s a channel and 529,200 for two; with a tenth to spare the bound is 582,120,
    // well under the rate of PCM.
    EXPECT_LE(video.audioBitrate, 6144 * 44100 / 1024 * 2 * 11 / 10);
    EXPECT_NEAR(video.audioDuration, 3.6, 0.1);
    EXPECT_NEAR(video.videoDuration, 3.6, kFrame);

    expectSecondDecoderAgrees(file.path(), video);
}

// Two things about inputs that hold more than they should: a folder that already has a video of
// the default name, and a recording that brings pictures of its own.
TEST_F(VideoComposerTest, KeepsTheOldVideoAndUsesOnlyTheSoundOfAVideoRecording)
{
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the composer looks at the folder.
    std::ofstream(dir / "rendered.mp4") << "an earlier video";
    SlideList slides = makeSlides({{0, Qt::yellow, QSize(96, 64)}});
    const LocalFile audio = recording(2.0, "mp4");
    const LocalFile file = compose(slides, audio, seconds(2.0));

    // The taken name gets a number, and the chapter file follows the video's new name even though
    // rendered.chapters.vtt is still free. The two are thus recognisable as a pair.
    EXPECT_EQ(file.Name(), "rendered (2).mp4");
    EXPECT_TRUE(std::filesystem::exists(dir / "rendered (2).chapters.vtt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "rendered.chapters.vtt"));
    std::ifstream old(dir / "rendered.mp4");
    // The content is compared and not just the file's presence, as an overwritten file would exist
    // too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "an earlier video");

    const RenderedVideo video = RenderedVideo::read(file.path());
    EXPECT_EQ(video.size, QSize(96, 64)); // the slide's, not the recording's 64x48 pictures
    EXPECT_EQ(video.pictures.size(), 10u);
    EXPECT_TRUE(near(video.at(1.0).meanColour(), Qt::yellow));
    EXPECT_EQ(video.audioCodec, "aac");
    // The recording's sound lies between its pictures there; every packet still arrives whole.
    EXPECT_EQ(video.audioPackets, RenderedVideo::read(audio.path()).audioPackets);
    EXPECT_NEAR(video.audioDuration, 2.0, 0.05);
    EXPECT_EQ(slides[0]->Duration, 2s);
}

// Traces the rounding to frames at its edges. Cyan at 600 ms and magenta at 620 ms (3.1 frames)
// both land on frame 3, so cyan's range is empty and magenta is shown from 0.6 s. Gray at 2000 ms
// would start on frame 10, one past the last.
TEST_F(VideoComposerTest, BackToBackOneFrameSlidesAndSlidesShorterThanAFrame)
{
    // Slides of one frame each in a row (consecutive key frames), a slide too short to get a frame,
    // and a last slide that starts exactly at the end of the recording (zero length, no error).
    SlideList slides = makeSlides({{0, Qt::red},
                                   {200, Qt::green},
                                   {400, Qt::blue},
                                   {600, Qt::cyan},
                                   {620, Qt::magenta},
                                   {1200, Qt::white},
                                   {2000, Qt::gray}});
    const LocalFile audio = recording(2.0, "m4a");
    const LocalFile file = compose(slides, audio, seconds(2.0));
    // A slide may start at the very end of the recording; a start beyond it is the error that a
    // failure case below expects.
    EXPECT_EQ(slides.back()->Duration, 0ms);

    const RenderedVideo video = RenderedVideo::read(file.path());
    ASSERT_EQ(video.pictures.size(), 10u);
    const std::vector<std::pair<double, QColor>> shown{{0.0, Qt::red},     {0.2, Qt::green},   {0.4, Qt::blue},
                                                       {0.6, Qt::magenta}, {1.0, Qt::magenta}, {1.2, Qt::white},
                                                       {1.8, Qt::white}};
    for (const auto& [time, colour] : shown) {
        EXPECT_TRUE(near(video.at(time).meanColour(), colour)) << "at " << time << " s";
        // The key frames are those at 0.0, 0.2, 0.4, 0.6 and 1.2; 1.0 and 1.8 repeat the picture
        // before them. Comparing doubles with == works because 1.2 is the same literal in the
        // list.
        EXPECT_EQ(video.at(time).key, time <= 0.6 || time == 1.2) << "at " << time << " s";
    }
    expectSecondDecoderAgrees(file.path(), video);
}

// A chapter with its times in seconds, the common form for what ffprobe reports, what the WebVTT
// file says and what a test expects.
struct ChapterRead {
    double start = 0;
    double end = 0;
    std::string title;
};

// The chapters as ffprobe reads them from the file.
std::vector<ChapterRead> probeChapters(const std::filesystem::path& file)
{
    const test::ProcessResult probe =
        test::runProcess(QStringLiteral("ffprobe"),
                         {"-v", "error", "-show_chapters", "-of", "json", QString::fromStdString(file.string())});
    EXPECT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    std::vector<ChapterRead> chapters;
    for (const QJsonValue chapter : QJsonDocument::fromJson(probe.out).object().value("chapters").toArray()) {
        chapters.push_back({chapter["start_time"].toString().toDouble(), chapter["end_time"].toString().toDouble(),
                            chapter["tags"]["title"].toString().toStdString()});
    }
    // A file with no chapters gives an empty list, which callers notice by its size.
    return chapters;
}

// A copy of the video whose box `type` is renamed, so that readers pass it over.
std::filesystem::path withoutBox(const std::filesystem::path& file, const QByteArray& type, const std::string& name)
{
    QFile in(QString::fromStdString(file.string()));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // The first match is taken as the box. With the index at the front of the file, it comes
    // before any bytes of picture or sound that happen to spell the same.
    const qsizetype at = bytes.indexOf(type);
    EXPECT_GE(at, 0) << type.toStdString();
    // The new name is as long as the old one, so box sizes and the offsets to the media data stay
    // right. Cutting the box out would shift everything behind it.
    bytes.replace(at, 4, "skip");
    // The copy lies beside the video under its own name, which leaves the original whole for the
    // next check.
    const std::filesystem::path copy = file.parent_path() / name;
    QFile out(QString::fromStdString(copy.string()));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return copy;
}

// "00:01:02.400" in seconds.
double vttSeconds(const QString& text)
{
    // value() gives an empty string for a part that is not there, so a malformed time fails the
    // check on the count and then reads as 0 instead of ending the test program.
    const QStringList parts = text.split(QLatin1Char(':'));
    EXPECT_EQ(parts.size(), 3) << text.toStdString();
    // For the time above: 0 * 3600 + 1 * 60 + 2.4 = 62.4.
    return parts.value(0).toInt() * 3600.0 + parts.value(1).toInt() * 60.0 + parts.value(2).toDouble();
}

// Reads the chapter file as strictly as it is meant to be written: a header, then cues of a
// number, a time range and a title, parted by single blank lines. A blank line at the end would
// give one more, empty block and fail the check for three lines.
std::vector<ChapterRead> readVtt(const std::filesystem::path& file)
{
    QFile in(QString::fromStdString(file.string()));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QStringList blocks = QString::fromUtf8(in.readAll()).split(QStringLiteral("\n\n"));
    EXPECT_EQ(blocks.value(0), "WEBVTT");
    std::vector<ChapterRead> cues;
    for (qsizetype i = 1; i < blocks.size(); ++i) {
        // The last cue may end in a line break; skipping empty parts keeps that from counting as a
        // fourth line.
        const QStringList lines = blocks[i].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 3) << blocks[i].toStdString();
        // Block 0 is the header, so the block's index is also the cue's number, counted from 1.
        EXPECT_EQ(lines.value(0), QString::number(i));
        const QStringList times = lines.value(1).split(QStringLiteral(" --> "));
        EXPECT_EQ(times.size(), 2) << lines.value(1).toStdString();
        cues.push_back({vttSeconds(times.value(0)), vttSeconds(times.value(1)), lines.value(2).toStdString()});
    }
    return cues;
}

// The source goes into the trace, so that a mismatch tells which of the chapter forms was being
// read.
void expectSameChapters(const std::vector<ChapterRead>& read, const std::vector<ChapterRead>& expected,
                        const char* source)
{
    SCOPED_TRACE(source);
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].title, expected[i].title) << "chapter " << i;
        // One millisecond is the finest step a WebVTT time can express.
        EXPECT_NEAR(read[i].start, expected[i].start, 0.001) << "chapter " << i;
        EXPECT_NEAR(read[i].end, expected[i].end, 0.001) << "chapter " << i;
    }
}

// Chapters start on the frame that first shows their slide, not on the scheduled time. 3100 ms is
// 15.5 frames and rounds up to frame 16, at 3.2 s; 5290 ms is 26.45 frames and rounds down to
// frame 26, at 5.2 s.
TEST_F(VideoComposerTest, MarksEverySlideWithAChapterThatPlayersRead)
{
    // The first slide's own time is past 0; slide 2 lasts less than a frame (it still gets the frame
    // it rounds to, but no chapter); slides 3 and 5 start between two frames; the titles carry the
    // schedule's numbers, not the positions.
    SlideList slides = makeSlides({{700, Qt::red},
                                   {3000, Qt::green},
                                   {3100, Qt::blue},
                                   {5000, Qt::cyan},
                                   {5290, Qt::magenta},
                                   {6000, Qt::white}});
    slides[5]->Number = 42;
    const LocalFile audio = recording(8.0, "m4a");
    const LocalFile file = compose(slides, audio, seconds(8.0));

    // Slide 2 gets no entry, so the first chapter runs on through its one frame, from 3.0 to 3.2
    // s. There is no gap between one chapter's end and the next one's start.
    const std::vector<ChapterRead> expected{{0.0, 3.2, "Slide 1"},
                                            {3.2, 5.0, "Slide 3"},
                                            {5.0, 5.2, "Slide 4"},
                                            {5.2, 6.0, "Slide 5"},
                                            {6.0, 8.0, "Slide 42"}};
    const std::vector<ChapterRead> probed = probeChapters(file.path());
    expectSameChapters(probed, expected, "ffprobe");
    // Each chapter opens on its slide, within a frame of the slide's start.
    const RenderedVideo video = RenderedVideo::read(file.path());
    // Positions in the slide list, paired with colours in the order of the chapters. Index 1 is
    // left out because that slide has no chapter.
    const std::vector<std::pair<std::size_t, QColor>> opened{
        {0, Qt::red}, {2, Qt::blue}, {3, Qt::cyan}, {4, Qt::magenta}, {5, Qt::white}};
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const auto [slide, colour] = opened[i];
        // The first slide is shown from the beginning, so its scheduled 700 ms do not count.
        const double slideStart = slide == 0 ? 0.0 : double(slides[slide]->Time) / 1000.0;
        // Slide 3 is 0.1 s late and slide 5 is 0.09 s early, both within one frame.
        EXPECT_LE(std::abs(probed.at(i).start - slideStart), kFrame) << "chapter " << i;
        EXPECT_TRUE(near(video.at(probed.at(i).start).meanColour(), colour)) << "chapter " << i;
    }
    // Both chapter forms are there, and each alone says the same.
    expectSameChapters(probeChapters(withoutBox(file.path(), "chpl", "track-only.mp4")), expected, "the chapter track");
    // "chap" is the reference by which a track points to its chapter track. With that renamed,
    // only the "chpl" list can still tell ffprobe the chapters.
    expectSameChapters(probeChapters(withoutBox(file.path(), "chap", "list-only.mp4")), expected, "the Nero list");
    expectSameChapters(readVtt(dir / "rendered.chapters.vtt"), expected, "the WebVTT file");
    EXPECT_EQ(test::ffmpegDecodeErrors(file.path()), "");
}

// The Nero list counts its entries in a single byte, so it ends at 255. With 300 slides the
// chapter track and the WebVTT file have to carry them all.
TEST_F(VideoComposerTest, MoreChaptersThanTheNeroListHoldsAreInTheChapterTrack)
{
    std::vector<SlideSpec> plan;
    for (int i = 0; i < 300; ++i) {
        // One frame per slide, the shortest that still earns a chapter. The last starts at 299 *
        // 200 = 59,800 ms.
        plan.push_back({i * 200, i % 2 ? Qt::black : Qt::white, QSize(16, 16)});
    }
    const LocalFile audio = recording(60.0, "m4a");
    const LocalFile file = compose(makeSlides(plan), audio, seconds(60.0));

    const std::vector<ChapterRead> probed = probeChapters(file.path());
    ASSERT_EQ(probed.size(), 300u);
    EXPECT_EQ(probed.back().title, "Slide 300");
    EXPECT_NEAR(probed.back().start, 59.8, 0.001);
    EXPECT_EQ(readVtt(dir / "rendered.chapters.vtt").size(), 300u);
    QFile in(QString::fromStdString(file.path().string()));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // The list is left out altogether rather than cut short, since a reader that preferred it
    // would miss the later chapters.
    EXPECT_FALSE(in.readAll().contains("chpl"));
}

// The bitrate is a promise about the whole video and not about single frames. Pictures that repeat
// cost next to nothing, so the three key frames have to share nearly the entire budget.
TEST_F(VideoComposerTest, KeepsTheAverageBitrateOnDetailedSlides)
{
    // Grey noise is the worst case for the encoder: at the first quantiser each key frame is several
    // times what 100 kbit/s allows, so they are re-encoded coarser; the one-frame slide in the middle
    // overdraws and the last one pays it back.
    SlideList slides = makeSlides(
        {{0, Qt::black, QSize(320, 240)}, {2000, Qt::black, QSize(320, 240)}, {2200, Qt::black, QSize(320, 240)}});
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& slide : slides) {
        QImage noise(320, 240, QImage::Format_Grayscale8);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x) {
                // The cast keeps the low eight bits of the random number, which spreads the grey
                // values evenly from 0 to 255.
                noise.scanLine(y)[x] = static_cast<uchar>(random());
            }
        }
        // The noise replaces the black image at the same path, so the slide's file entry stays as
        // it is.
        ASSERT_TRUE(noise.save(slide->File->Path()));
    }
    const LocalFile audio = recording(4.0, "m4a");
    constexpr std::uint32_t kBitrate = 100000;
    const LocalFile file = compose(slides, audio, seconds(4.0), kBitrate);

    const RenderedVideo video = RenderedVideo::read(file.path());
    ASSERT_EQ(video.pictures.size(), 20u);
    // Four seconds at 100,000 bit/s are 50,000 bytes, and up to 55,000 pass.
    EXPECT_LE(double(video.videoBytes) * 8 / 4.0, kBitrate * 1.1);
    // The lower bound, 15,000 bytes, catches an encoder that keeps the limit by throwing away far
    // more detail than it must.
    EXPECT_GT(double(video.videoBytes) * 8 / 4.0, kBitrate * 0.3) << "the budget is there to be used";
    for (double change : {0.0, 2.0, 2.2}) {
        EXPECT_TRUE(video.at(change).key) << "at " << change << " s";
    }
    expectSecondDecoderAgrees(file.path(), video);
}

// A PNG whose header claims 30000x30000 pixels, with no picture data.
void writeHugePngHeader(const std::filesystem::path& path)
{
    // The checksum that PNG puts at the end of each chunk. It has to be right, or a reader could
    // turn the file down as corrupt before it gets to the size under test.
    auto crc32 = [](const std::string& bytes) {
        std::uint32_t crc = 0xffffffffu;
        for (const char byte : bytes) {
            // char may be signed; without the cast a byte above 0x7f would be widened with ones
            // and spoil the upper bits.
            crc ^= static_cast<unsigned char>(byte);
            for (int k = 0; k < 8; ++k) {
                // The form of CRC-32 that works from the lowest bit up: the bit shifted out
                // decides whether the polynomial is mixed in.
                crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
            }
        }
        return ~crc;
    };
    // PNG numbers have their highest byte first: 30000 is 0x7530 and gives the bytes 00 00 75 30.
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        // The length counts the data alone, while the checksum covers the type and the data.
        return be32(std::uint32_t(data.size())) + type + data + be32(crc32(type + data));
    };
    std::ofstream out(path, std::ios::binary);
    // After the signature, the header chunk holds width, height and five single bytes: 8 bits a
    // channel, colour type 2 for RGB, and zeros for compression, filter and interlacing. That
    // makes the 13 bytes the format prescribes.
    out << "\x89PNG\r\n\x1a\n"
        << chunk("IHDR", be32(30000) + be32(30000) + std::string{8, 2, 0, 0, 0}) << chunk("IDAT", "")
        << chunk("IEND", "");
}

// One way for a render to fail: how to spoil the inputs, and what the error must then look like.
struct FailureCase {
    const char* name;
    // The parameters are references to the test's own inputs, all valid at that point. The fixture
    // comes along for cases that need to write files or make another recording.
    std::function<void(VideoComposerTest&, SlideList&, LocalFile&, TimeSpan&, std::uint32_t&)> arrange;
    std::function<void(const std::exception&)> check;
};

// Builds a check for the error's type and for a piece of its message, usually the name of the file
// at fault. Classes derived from E pass as well.
template <typename E>
std::function<void(const std::exception&)> failsWith(std::string text)
{
    // The text is captured by value, because the check is kept in the table and runs long after
    // this call has returned.
    return [text](const std::exception& e) {
        EXPECT_NE(dynamic_cast<const E*>(&e), nullptr) << describeError(e).toStdString();
        EXPECT_THAT(e.what(), ::testing::HasSubstr(text));
    };
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in ::testing::Test a
// second time beside the one from VideoComposerTest.
class ComposeFailureTest : public VideoComposerTest, public ::testing::WithParamInterface<FailureCase> {};

// Starts from two slides over a two-second recording, which would succeed, and lets the case spoil
// it. Whatever the error, the folder must hold nothing but inputs afterwards, scratch files
// included.
TEST_P(ComposeFailureTest, FailsNamingTheInputAndLeavesNoVideo)
{
    std::ofstream(dir / "keep.txt") << "";
    SlideList slides = makeSlides({{0, Qt::red}, {1000, Qt::blue}});
    LocalFile audio = recording(2.0, "m4a");
    TimeSpan duration = seconds(2.0);
    std::uint32_t bitrate = 90000;
    GetParam().arrange(*this, slides, audio, duration, bitrate);
    try {
        compose(slides, audio, duration, bitrate);
        // Reached only if nothing was thrown. It records a failure without throwing, so the
        // handler below does not catch it.
        ADD_FAILURE() << "composing succeeded";
    } catch (const std::exception& e) {
        GetParam().check(e);
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// The last argument names the tests after their cases. GoogleTest accepts only letters, digits and
// underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(Cases, ComposeFailureTest,
                         ::testing::Values(FailureCase{"EmptyList",
                                                       [](auto&, SlideList& s, auto&, auto&, auto&) { s.clear(); },
                                                       failsWith<InvalidOperationError>("no slides")},
                                           FailureCase{"RecordingWithoutAudio",
                                                       [](VideoComposerTest& fixture, auto&, LocalFile& a, auto&,
                                                          auto&) { a = fixture.recording(2.0, "silent.mp4"); },
                                                       failsWith<InvalidOperationError>(
                                                           "recording.silent.mp4 has no audio track")},
                                           FailureCase{"RecordingShorterThanTheLastSlide",
                                                       [](auto&, auto&, auto&, TimeSpan& d, auto&) { d = 999ms; },
                                                       [](const std::exception& e) {
                                                           // The last slide starts at 1000 ms, so a recording
                                                           // of 999 ms ends one millisecond before it. The
                                                           // message is compared in full, as it is all the user
                                                           // gets to see.
                                                           EXPECT_NE(dynamic_cast<const OutOfRangeError*>(&e), nullptr);
                                                           EXPECT_STREQ(e.what(),
                                                                        "Audio is not long enough. Wrong file chosen?");
                                                       }},
                                           FailureCase{"SlideTimeBeyondAnyTickCount",
                                                       [](auto&, SlideList& s, auto&, auto&, auto&) {
                                                           // In ticks of 100 ns this time would be 10,000 times
                                                           // as large and overflow 64 bits. It must be reported
                                                           // as past the end and not wrap round to a time that
                                                           // looks valid.
                                                           s.back()->Time = std::numeric_limits<std::int64_t>::max();
                                                       },
                                                       [](const std::exception& e) {
                                                           EXPECT_STREQ(e.what(),
                                                                        "Audio is not long enough. Wrong file chosen?");
                                                       }},
                                           FailureCase{"OutOfOrderSchedule",
                                                       [](auto&, SlideList& s, auto&, auto&, auto&) {
                                                           // A copy and not a second pointer to the first
                                                           // slide, whose time would otherwise change along
                                                           // with it. The times then run 0, 1000, 500.
                                                           s.push_back(std::make_shared<Slide>(*s[0]));
                                                           s[2]->Time = 500;
                                                       },
                                                       failsWith<OutOfRangeError>("out of order")},
                                           FailureCase{
                                               "SlideWithoutFile",
                                               [](auto&, SlideList& s, auto&, auto&, auto&) { s[1]->File.reset(); },
                                               failsWith<InvalidArgumentError>("slide2.png")},
                                           FailureCase{"SlideThatIsNotAnImage",
                                                       [](VideoComposerTest& fixture, auto&, auto&, auto&, auto&) {
                                                           // Replaces the valid PNG under the same name, as
                                                           // when a server's error page was saved in place of
                                                           // the picture.
                                                           std::ofstream(fixture.dir / "slide2.png")
                                                               << "<html>Not found</html>";
                                                       },
                                                       failsWith<MediaError>("slide2.png")},
                                           FailureCase{
                                               "TwoBadSlides",
                                               [](VideoComposerTest& fixture, SlideList& s, auto&, auto&, auto&) {
                                                   // The files are read side by side, and the earlier bad one takes far
                                                   // longer to fail: it is still the one named.
                                                   std::ofstream(fixture.dir / "slide2.png", std::ios::binary)
                                                       << "\x89PNG\r\n\x1a\n"
                                                       << std::string(std::size_t{48} << 20, '\0');
                                                   // Copied so that its number, time and file can
                                                   // differ while slide 2 stays as it is. Its few bytes
                                                   // are refused at once, while slide 2 first has 48 MB
                                                   // to be read.
                                                   auto later = std::make_shared<Slide>(*s[1]);
                                                   later->Number = 3;
                                                   later->Time = 1500;
                                                   later->FileName = QStringLiteral("slide3.png");
                                                   later->File = LocalFile(fixture.dir / "slide3.png");
                                                   std::ofstream(fixture.dir / "slide3.png")
                                                       << "<html>Not found</html>";
                                                   s.push_back(later);
                                               },
                                               failsWith<MediaError>("slide2.png")},
                                           FailureCase{"HugeImage",
                                                       [](VideoComposerTest& fixture, auto&, auto&, auto&, auto&) {
                                                           // The file has no pixels to decode, so the size
                                                           // named in the message can only come from the
                                                           // header.
                                                           writeHugePngHeader(fixture.dir / "slide2.png");
                                                       },
                                                       failsWith<MediaError>("slide2.png is 30000x30000 pixels")},
                                           FailureCase{"HugeFile",
                                                       [](VideoComposerTest& fixture, auto&, auto&, auto&, auto&) {
                                                           // A sparse file: gigabytes on paper, nothing on the disk.
                                                           std::filesystem::resize_file(fixture.dir / "slide2.png",
                                                                                        std::uintmax_t{3} << 30);
                                                       },
                                                       failsWith<MediaError>("slide2.png is 3072 MB")},
                                           FailureCase{
                                               "RecordingThatIsNotMedia",
                                               [](VideoComposerTest& fixture, auto&, LocalFile& a, auto&, auto&) {
                                                   // The name keeps the "recording" prefix, by which
                                                   // leftovers() takes the file for an input.
                                                   std::ofstream(fixture.dir / "recording.txt") << "lecture notes";
                                                   a = LocalFile(fixture.dir / "recording.txt");
                                               },
                                               failsWith<MediaError>("recording.txt")},
                                           FailureCase{
                                               "RecordingCutOffHalfWay",
                                               [](VideoComposerTest& fixture, auto&, LocalFile& a, auto&, auto&) {
                                                   // A download that broke off: the index at the front still lists the
                                                   // whole sound.
                                                   test::runFfmpeg(
                                                       {"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "aac",
                                                        "-movflags", "+faststart",
                                                        QString::fromStdString(
                                                            (fixture.dir / "recording.full.m4a").string())});
                                                   // Taken before the rename, while the file still has
                                                   // this name.
                                                   const std::uintmax_t size =
                                                       std::filesystem::file_size(fixture.dir / "recording.full.m4a");
                                                   std::filesystem::rename(fixture.dir / "recording.full.m4a",
                                                                           fixture.dir / "recording.cut.m4a");
                                                   // Half of the file keeps the index and the first
                                                   // part of the sound, so the recording opens normally
                                                   // and the loss shows only when the later packets are
                                                   // read.
                                                   std::filesystem::resize_file(fixture.dir / "recording.cut.m4a",
                                                                                size / 2);
                                                   a = LocalFile(fixture.dir / "recording.cut.m4a");
                                               },
                                               failsWith<MediaError>("recording.cut.m4a stops at")},
                                           FailureCase{"ZeroBitrate",
                                                       [](auto&, auto&, auto&, auto&, std::uint32_t& b) { b = 0; },
                                                       failsWith<InvalidArgumentError>("bitrate")}),
                         [](const auto& generated) { return std::string(generated.param.name); });

// The request comes from within the progress callback, so it arrives while the render is under way
// and not before it has begun.
TEST_F(VideoComposerTest, AStopRequestEndsTheRenderAndLeavesNoVideo)
{
    SlideList slides = makeSlides({{0, Qt::red}, {1000, Qt::blue}, {2000, Qt::green}});
    // Copied, or converted into a scratch file first.
    for (const char* kind : {"m4a", "wav"}) {
        SCOPED_TRACE(kind);
        const LocalFile audio = recording(3.0, kind);
        // A new source for each round, as a stop once requested cannot be taken back and would end
        // the second run before it started.
        std::stop_source stop;
        try {
            // Further progress reports ask again, which has no effect after the first request. An
            // error other than the cancellation is not caught here and fails the test.
            compose(
                slides, audio, seconds(3.0), 90000, [&](double) { stop.request_stop(); }, stop.get_token());
            ADD_FAILURE() << "composing succeeded";
        } catch (const OperationCanceledError&) {
        }
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    }
}

} // namespace
} // namespace tessaly
