// The video's sound on the recording's own clock, for recordings as real tools write them: each is
// more than 30 s long, so that a drift of a percent shows, and holds short beeps at known times. The
// beeps of the video's sound are held against those of FFmpeg's reading of the recording, which places
// every sample by its timestamp (aresample=async=1:first_pts=0), as players do.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "RenderedVideo.h"
#include "compose/VideoComposer.h"
#include "platform/av/MediaProbe.h"
#include "support/Await.h"
#include "support/Media.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::runFfmpeg;

constexpr int kRate = 48000;
constexpr double kSeconds = 34.0;
constexpr double kGapFrom = 6.0; // a transport stream's lost segment
constexpr double kGapTo = 10.0;
constexpr double kChainAt = 15.0; // where a chained Ogg file's second link starts

struct Beep {
    double onset = 0;
    double length = 0;
};

// Irregular times and three lengths: a shift, a stretch or a lost stretch of sound shows in both.
std::vector<Beep> scheduledBeeps()
{
    std::vector<Beep> beeps;
    const double lengths[] = {0.06, 0.12, 0.2};
    double at = 0.5;
    for (int i = 0; at < kSeconds - 1; ++i) {
        beeps.push_back({at, lengths[i % 3]});
        at += 1.1 + 0.37 * (i % 4);
    }
    return beeps;
}

QString str(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// 16-bit mono PCM with a 1 kHz tone at each beep, silence elsewhere.
void writeBeeps(const std::filesystem::path& path)
{
    const auto samples = std::size_t(kSeconds * kRate);
    std::vector<std::int16_t> pcm(samples, 0);
    for (const Beep& beep : scheduledBeeps()) {
        const auto from = std::size_t(beep.onset * kRate);
        const auto to = std::size_t((beep.onset + beep.length) * kRate);
        for (std::size_t i = from; i < to && i < samples; ++i) {
            pcm[i] = std::int16_t(16000 * std::sin(2 * M_PI * 1000 * double(i - from) / kRate));
        }
    }
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = std::uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(bytes));
}

void runGstreamer(const QString& pipeline)
{
    const test::ProcessResult result =
        test::runProcess(QStringLiteral("gst-launch-1.0"), QStringList{"-q"} + pipeline.split(' '));
    ASSERT_EQ(result.exitCode, 0) << pipeline.toStdString() << "\n" << result.err.toStdString();
}

// The sound of `path` as FFmpeg decodes it, mono floats at kRate. `onClock`: every sample where its
// timestamp places it, holes as silence, from the recording's start; otherwise the samples back to
// back.
std::vector<float> decodeSound(const std::filesystem::path& path, bool onClock)
{
    QStringList arguments{"-nostdin", "-v", "error", "-i", str(path), "-map", "0:a:0"};
    if (onClock) {
        arguments << "-af"
                  << "aresample=async=1:first_pts=0";
    }
    arguments << "-ac"
              << "1"
              << "-ar" << QString::number(kRate) << "-f"
              << "f32le"
              << "-";
    const test::ProcessResult result = test::runProcess(QStringLiteral("ffmpeg"), arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    std::vector<float> samples(std::size_t(result.out.size()) / sizeof(float));
    std::memcpy(samples.data(), result.out.constData(), samples.size() * sizeof(float));
    return samples;
}

// The beeps of a sound, to the millisecond: where its level rises above a third of the beeps' own,
// and for how long, through dips shorter than 20 ms.
std::vector<Beep> beepsIn(const std::vector<float>& samples)
{
    constexpr int kPerMs = kRate / 1000;
    std::vector<Beep> beeps;
    std::optional<std::size_t> onset;
    std::size_t lastLoud = 0;
    const std::size_t ms = samples.size() / kPerMs;
    for (std::size_t m = 0; m < ms; ++m) {
        float peak = 0;
        for (std::size_t i = m * kPerMs; i < (m + 1) * kPerMs; ++i) {
            peak = std::max(peak, std::abs(samples[i]));
        }
        if (peak > 0.16f) {
            if (!onset) {
                onset = m;
            }
            lastLoud = m;
        } else if (onset && m - lastLoud > 20) {
            beeps.push_back({double(*onset) / 1000, double(lastLoud + 1 - *onset) / 1000});
            onset.reset();
        }
    }
    if (onset) {
        beeps.push_back({double(*onset) / 1000, double(lastLoud + 1 - *onset) / 1000});
    }
    return beeps;
}

std::string describe(const std::vector<Beep>& beeps)
{
    std::string text;
    for (const Beep& beep : beeps) {
        text += std::to_string(beep.onset) + "+" + std::to_string(beep.length) + " ";
    }
    return text;
}

struct Recording {
    const char* name;
    // Makes the recording at `out` from the beeps' WAV.
    std::function<void(const std::filesystem::path& wav, const std::filesystem::path& out)> make;
    // Its sound has a hole from kGapFrom to kGapTo.
    bool gap = false;
    // Its links, made beside it: the reference plays them back to back, as players play a chained
    // file (FFmpeg's own reading of one repeats and reorders its sound where timestamps start anew).
    std::vector<const char*> links = {};
    // AAC whose packets the video copies: its sound decodes to the very samples of the recording's,
    // up to the first hole.
    bool copied = false;
};

void encode(const std::filesystem::path& wav, const std::filesystem::path& out, const QStringList& options)
{
    runFfmpeg(QStringList{"-i", str(wav)} + options + QStringList{str(out)});
}

// Two transport streams, the second stamped from where its sound was in the recording: the segment
// between them is lost, as in an HLS capture with a discontinuity.
void transportStreamWithAHole(const std::filesystem::path& wav, const std::filesystem::path& out, const QString& rate)
{
    const std::filesystem::path first = out.parent_path() / "first.ts";
    const std::filesystem::path second = out.parent_path() / "second.ts";
    runFfmpeg(
        {"-i", str(wav), "-t", QString::number(kGapFrom), "-ar", rate, "-c:a", "aac", "-f", "mpegts", str(first)});
    runFfmpeg({"-ss", QString::number(kGapTo), "-i", str(wav), "-ar", rate, "-c:a", "aac", "-output_ts_offset",
               QString::number(kGapTo), "-f", "mpegts", str(second)});
    std::ofstream joined(out, std::ios::binary);
    joined << std::ifstream(first, std::ios::binary).rdbuf() << std::ifstream(second, std::ios::binary).rdbuf();
}

// Two Vorbis streams back to back; libavformat keeps the first one's rate as the time base.
void chainedOgg(const std::filesystem::path& wav, const std::filesystem::path& out, const QString& secondRate)
{
    const std::filesystem::path first = out.parent_path() / "first.ogg";
    const std::filesystem::path second = out.parent_path() / "second.ogg";
    runFfmpeg({"-i", str(wav), "-t", QString::number(kChainAt), "-ar", "16000", "-c:a", "libvorbis", "-f", "ogg",
               str(first)});
    runFfmpeg({"-ss", QString::number(kChainAt), "-i", str(wav), "-ar", secondRate, "-c:a", "libvorbis", "-f", "ogg",
               str(second)});
    std::ofstream joined(out, std::ios::binary);
    joined << std::ifstream(first, std::ios::binary).rdbuf() << std::ifstream(second, std::ios::binary).rdbuf();
}

void gstreamer(const std::filesystem::path& wav, const std::filesystem::path& out, const QString& encodeAndMux)
{
    runGstreamer(QStringLiteral("filesrc location=%1 ! wavparse ! audioconvert ! %2 ! filesink location=%3")
                     .arg(str(wav), encodeAndMux, str(out)));
}

const Recording kRecordings[] = {
    // AAC in Matroska and FLV: millisecond timestamps, 1024-sample frames.
    {.name = "AacInMatroska",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out, {"-c:a", "aac", "-f", "matroska"});
         },
     .copied = true},
    {.name = "AacInFlv",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out, {"-c:a", "aac", "-f", "flv"});
         },
     .copied = true},
    {.name = "OpusInWebm",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out, {"-c:a", "libopus", "-f", "webm"});
         }},
    {.name = "AacInMp4",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out, {"-c:a", "aac", "-f", "mp4"});
         },
     .copied = true},
    {.name = "AacInFragmentedMp4",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out,
                    {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-frag_duration", "2000000", "-f", "mp4"});
         },
     .copied = true},
    {.name = "AacInMov",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out, {"-c:a", "aac", "-f", "mov"});
         },
     .copied = true},
    // The hole filled with silent AAC frames where the packets are copied; at 16 kHz a frame is too
    // long to move whole, and the sound is encoded instead.
    {.name = "TransportStreamWithAHole",
     .make = [](auto& wav, auto& out) { transportStreamWithAHole(wav, out, "48000"); },
     .gap = true,
     .copied = true},
    {.name = "TransportStreamWithAHoleAt16kHz",
     .make = [](auto& wav, auto& out) { transportStreamWithAHole(wav, out, "16000"); },
     .gap = true},
    {.name = "ChainedOgg",
     .make = [](auto& wav, auto& out) { chainedOgg(wav, out, "16000"); },
     .links = {"first.ogg", "second.ogg"}},
    {.name = "ChainedOggOfTwoRates",
     .make = [](auto& wav, auto& out) { chainedOgg(wav, out, "22050"); },
     .links = {"first.ogg", "second.ogg"}},
    {.name = "AlacInCaf",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out, {"-ar", "16000", "-c:a", "alac", "-f", "caf"});
         }},
    {.name = "Wav", .make = [](auto& wav, auto& out) { std::filesystem::copy_file(wav, out); }},
    {.name = "Mp3",
     .make =
         [](auto& wav, auto& out) {
             encode(wav, out, {"-ar", "16000", "-c:a", "libmp3lame", "-f", "mp3"});
         }},
    {.name = "GStreamerAacInMatroska",
     .make = [](auto& wav, auto& out) { gstreamer(wav, out, "avenc_aac ! aacparse ! matroskamux"); },
     .copied = true},
    {.name = "GStreamerAacInFlv",
     .make = [](auto& wav, auto& out) { gstreamer(wav, out, "avenc_aac ! aacparse ! flvmux"); },
     .copied = true},
    {.name = "GStreamerVorbisInOgg", .make = [](auto& wav, auto& out) { gstreamer(wav, out, "vorbisenc ! oggmux"); }},
};

class SoundClock : public ::testing::TestWithParam<Recording> {
protected:
    test::TempDir dir;
};

TEST_P(SoundClock, EveryBeepOfTheVideoIsWhereTheRecordingPlaysIt)
{
    const Recording& recording = GetParam();
    const std::filesystem::path wav = dir / "beeps.wav";
    writeBeeps(wav);
    const std::filesystem::path path = dir / "recording.bin";
    recording.make(wav, path);
    ASSERT_TRUE(std::filesystem::exists(path));

    std::vector<float> played;
    if (recording.links.empty()) {
        played = decodeSound(path, true);
    }
    for (const char* link : recording.links) {
        const std::vector<float> sound = decodeSound(dir / link, false);
        played.insert(played.end(), sound.begin(), sound.end());
    }
    const double playedSeconds = double(played.size()) / kRate;
    const std::vector<Beep> expected = beepsIn(played);
    {
        // The recording is what the case means: every beep at its time, but those lost in the hole.
        std::vector<Beep> scheduled;
        for (const Beep& beep : scheduledBeeps()) {
            if (!recording.gap || beep.onset + beep.length <= kGapFrom || beep.onset >= kGapTo) {
                scheduled.push_back(beep);
            }
        }
        ASSERT_EQ(expected.size(), scheduled.size()) << describe(expected);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Where the encoder's priming is not marked (AAC in Matroska), it plays before the sound.
            ASSERT_NEAR(expected[i].onset, scheduled[i].onset, 0.1) << "beep " << i;
        }
    }

    const ProbedMedia probed = probeMedia(path, AfterProbing::KeepForReopening);
    ASSERT_EQ(probed.damage, "");
    const double length = std::chrono::duration<double>(probed.duration).count();
    // Within a frame: a last frame shorter than the others is counted whole where only decoding tells
    // (ALAC in CAF; an MP3 whose padding ends inside its frame).
    EXPECT_NEAR(length, playedSeconds, 0.05) << "the recording's measured length";

    const std::filesystem::path videoFile =
        test::renderSolidSlides(dir.path(), {{0, Qt::red}, {20000, Qt::blue}}, path, probed.duration);

    // FFmpeg decodes the last AAC frame whole, beyond where the video's edit ends its sound: the
    // length is the edit's.
    const test::RenderedVideo video = test::RenderedVideo::read(videoFile);
    EXPECT_NEAR(video.audioDuration, playedSeconds, 0.03) << "the video's sound lasts as the recording's";
    EXPECT_NEAR(video.videoDuration, length, 0.1 + 1e-6);
    const std::vector<float> rendered = decodeSound(videoFile, true);
    if (recording.copied) {
        const auto until = std::size_t((recording.gap ? kGapFrom - 0.1 : kSeconds - 1) * kRate);
        ASSERT_GE(rendered.size(), until);
        ASSERT_GE(played.size(), until);
        const auto differs = std::mismatch(played.begin(), played.begin() + std::ptrdiff_t(until), rendered.begin());
        EXPECT_EQ(differs.first - played.begin(), std::ptrdiff_t(until)) << "the first sample that differs";
    }
    const std::vector<Beep> beeps = beepsIn(rendered);
    ASSERT_EQ(beeps.size(), expected.size()) << describe(beeps);
    for (std::size_t i = 0; i < beeps.size(); ++i) {
        EXPECT_NEAR(beeps[i].onset, expected[i].onset, 0.02) << "beep " << i;
        EXPECT_NEAR(beeps[i].length, expected[i].length, 0.02) << "beep " << i;
    }
    EXPECT_EQ(test::ffmpegDecodeErrors(videoFile), "");
}

INSTANTIATE_TEST_SUITE_P(Recordings, SoundClock, ::testing::ValuesIn(kRecordings),
                         [](const auto& generated) { return std::string(generated.param.name); });

} // namespace
} // namespace tessaly
