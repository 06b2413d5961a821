// Recordings as ffmpeg and GStreamer write them, each probed and rendered under three slides; the
// video's sound is decoded and held against the recording's own, decoded by FFmpeg as a player does.

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "RenderedVideo.h"
#include "compose/VideoComposer.h"
#include "platform/av/LibAv.h"
#include "platform/av/MediaFile.h"
#include "platform/av/MediaProbe.h"
#include "support/Await.h"
#include "support/Media.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::runFfmpeg;

QString str(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

void runGstreamer(const QString& pipeline)
{
    const test::ProcessResult result =
        test::runProcess(QStringLiteral("gst-launch-1.0"), QStringList{"-q"} + pipeline.split(' '));
    ASSERT_EQ(result.exitCode, 0) << pipeline.toStdString() << "\n" << result.err.toStdString();
}

// A track's sound as FFmpeg's decoder gives it (priming and padding dropped as the file marks them),
// interleaved floats, and when it plays against the file's pictures.
struct DecodedSound {
    int rate = 0;
    int channels = 0;
    // From the first picture to the first sample; 0 without pictures (time 0 is the first sound) or
    // with the sound first.
    double lead = 0;
    std::vector<float> samples;
};

DecodedSound decodeSound(const std::filesystem::path& path, int streamIndex)
{
    DecodedSound sound;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return sound;
    }
    const av::Input file(opened);
    avformat_find_stream_info(file.get(), nullptr);
    if (streamIndex < 0) {
        streamIndex = av_find_best_stream(file.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    const AVStream* stream = file->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    const av::CodecContext decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    decoder->pkt_timebase = stream->time_base;
    EXPECT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
    std::optional<double> pictures;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* other = file->streams[i];
        if (other->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(other->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            other->start_time != AV_NOPTS_VALUE) {
            const double start = double(other->start_time) * av_q2d(other->time_base);
            pictures = std::min(pictures.value_or(start), start);
        }
    }
    const av::Packet packet = av::allocPacket();
    const av::Frame frame = av::allocFrame();
    bool first = true;
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            if (first) {
                first = false;
                sound.rate = frame->sample_rate;
                sound.channels = frame->ch_layout.nb_channels;
                const double start = double(frame->best_effort_timestamp) * av_q2d(stream->time_base);
                sound.lead = pictures ? std::max(0.0, start - *pictures) : 0.0;
            }
            SwrContext* swr = nullptr;
            swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            const av::Resampler resampler(swr);
            swr_init(swr);
            const std::size_t at = sound.samples.size();
            sound.samples.resize(at + std::size_t(frame->nb_samples) * std::size_t(sound.channels));
            auto* out = reinterpret_cast<std::uint8_t*>(sound.samples.data() + at);
            swr_convert(swr, &out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                        frame->nb_samples);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(file.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return sound;
}

// The shift of `b` against `a` (in samples of the first channel) at which they agree best.
int bestLag(const DecodedSound& a, const DecodedSound& b)
{
    constexpr int kRange = 2048;
    constexpr std::size_t kFrom = 20000, kLength = 40000;
    double best = -1e300;
    int lag = kRange + 1;
    for (int shift = -kRange; shift <= kRange; ++shift) {
        double sum = 0;
        for (std::size_t i = kFrom; i < kFrom + kLength; ++i) {
            const std::size_t j = std::size_t(std::int64_t(i) + shift);
            sum += double(a.samples[i * std::size_t(a.channels)]) * b.samples[j * std::size_t(b.channels)];
        }
        if (sum > best) {
            best = sum;
            lag = shift;
        }
    }
    return lag;
}

class RecordingTest : public ::testing::Test {
public:
    // A chirp, so that the sound at one moment looks like no other: a lag shows.
    static void SetUpTestSuite()
    {
        media_ = new test::TempDir;
        const QString chirp =
            QStringLiteral("aevalsrc=0.4*sin(2*PI*(200+150*t)*t)|0.3*sin(2*PI*(300+100*t)*t):s=%1:d=4");
        runFfmpeg({"-f", "lavfi", "-i", chirp.arg(44100), str(media("chirp.wav"))});
        runFfmpeg({"-f", "lavfi", "-i", chirp.arg(48000), str(media("chirp48.wav"))});
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=4", "-ac", "2",
                   str(media("tone.wav"))});
        runFfmpeg({"-i", str(media("chirp.wav")), "-c:a", "aac", "-b:a", "96k", str(media("talk.m4a"))});
        runFfmpeg({"-i", str(media("tone.wav")), "-c:a", "aac", "-b:a", "96k", str(media("tone.m4a"))});
        runFfmpeg({"-f", "lavfi", "-i", "color=orange:size=32x32", "-frames:v", "1", str(media("cover.png"))});
    }
    static void TearDownTestSuite()
    {
        delete media_;
        media_ = nullptr;
    }
    static std::filesystem::path media(const std::string& name) { return *media_ / name; }
    static QString picture() { return QStringLiteral("testsrc=size=64x48:rate=25:duration=4"); }

    static test::TempDir* media_;
    test::TempDir dir;
};

test::TempDir* RecordingTest::media_ = nullptr;

struct Recording {
    const char* name;
    std::function<void(const std::filesystem::path& out)> make;
    // The stream the sound must come from, in libavformat's numbering.
    int stream;
    // AAC in the recording: its samples are copied and decode to the same PCM.
    bool copied;
    // How long after the recording's start its sound begins, as the file was made (within 30 ms:
    // where the encoder's priming is shown varies by tool).
    double lead;
};

// AAC recordings: copied sample for sample.
void aacCopy(const QString& container, const QStringList& before, const std::filesystem::path& out)
{
    runFfmpeg(before +
              QStringList{"-i", str(RecordingTest::media("talk.m4a")), "-c:a", "copy", "-f", container, str(out)});
}

// Encoders other than FFmpeg's prime with more than a frame (Apple's 2112 samples): the edit list then
// starts inside the third frame. Rewrites the single edit of an FFmpeg file (version 0) that way.
void primeWith2112Samples(const std::filesystem::path& out)
{
    aacCopy("mp4", {}, out);
    std::string bytes;
    {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t elst = bytes.find("elst");
    ASSERT_NE(elst, std::string::npos);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + std::size_t(i)] = char(v >> (24 - 8 * i));
        }
    };
    const auto get32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
        }
        return v;
    };
    ASSERT_EQ(get32(elst + 8), 1u) << "one edit";
    ASSERT_EQ(get32(elst + 16), 1024u) << "FFmpeg's priming";
    put32(elst + 12, get32(elst + 12) - 25); // in milliseconds: 1088 samples fewer shown
    put32(elst + 16, 2112);
    std::ofstream(out, std::ios::binary | std::ios::trunc) << bytes;
}

const Recording kRecordings[] = {
    {"M4aPrimedInsideAFrame", primeWith2112Samples, 0, true, 0.0},
    {"M4a", [](auto& out) { aacCopy("mp4", {}, out); }, 0, true, 0.0},
    {"MovIndexFirst",
     [](auto& out) {
         runFfmpeg({"-i", str(RecordingTest::media("talk.m4a")), "-c:a", "copy", "-movflags", "+faststart", "-f", "mov",
                    str(out)});
     },
     0, true, 0.0},
    // `-itsoffset 2 ... -c:a copy`: an empty edit of 2 s before the sound, which alone is the recording.
    {"M4aWithAnEmptyEdit",
     [](auto& out) {
         aacCopy("mp4", {"-itsoffset", "2"}, out);
     },
     0, true, 0.0},
    // Every transport stream starts at about 1.4 s.
    {"TransportStream", [](auto& out) { aacCopy("mpegts", {}, out); }, 0, true, 0.0},
    {"MatroskaWithAStartOffset",
     [](auto& out) {
         aacCopy("matroska", {"-itsoffset", "3"}, out);
     },
     0, true, 0.0},
    {"FlvWithAStartOffset",
     [](auto& out) {
         aacCopy("flv", {"-itsoffset", "1.5"}, out);
     },
     0, true, 0.0},
    // ADTS: libavformat estimates its length from the bitrate.
    {"Adts", [](auto& out) { aacCopy("adts", {}, out); }, 0, true, 0.0},
    // A screen recording whose sound starts after its picture: the lead is kept.
    {"VideoWithSoundStartingLater",
     [](auto& out) {
         runFfmpeg({"-f", "lavfi", "-i", RecordingTest::picture(), "-itsoffset", "0.5", "-i",
                    str(RecordingTest::media("chirp.wav")), "-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4", str(out)});
     },
     1, true, 0.5},
    {"VideoWithSoundInATransportStream",
     [](auto& out) {
         runFfmpeg({"-f", "lavfi", "-i", RecordingTest::picture(), "-itsoffset", "0.25", "-i",
                    str(RecordingTest::media("talk.m4a")), "-c:v", "mpeg2video", "-c:a", "copy", "-f", "mpegts",
                    str(out)});
     },
     1, true, 0.25},
    {"VideoWithSoundInMatroska",
     [](auto& out) {
         runFfmpeg({"-f", "lavfi", "-i", RecordingTest::picture(), "-itsoffset", "0.75", "-i",
                    str(RecordingTest::media("talk.m4a")), "-c:v", "mpeg4", "-c:a", "copy", "-f", "matroska",
                    str(out)});
     },
     1, true, 0.75},
    // Cover art first, then two sound tracks: the first sound track plays.
    {"CoverArtBeforeTwoSoundTracks",
     [](auto& out) {
         runFfmpeg({"-i",
                    str(RecordingTest::media("cover.png")),
                    "-i",
                    str(RecordingTest::media("talk.m4a")),
                    "-i",
                    str(RecordingTest::media("tone.m4a")),
                    "-map",
                    "0",
                    "-map",
                    "1",
                    "-map",
                    "2",
                    "-c",
                    "copy",
                    "-disposition:v",
                    "attached_pic",
                    "-disposition:a:0",
                    "0",
                    "-disposition:a:1",
                    "0",
                    "-f",
                    "matroska",
                    str(out)});
     },
     1, true, 0.0},
    {"CoverArtBeforeTwoSoundTracksInMp4",
     [](auto& out) {
         runFfmpeg({"-i", str(RecordingTest::media("cover.png")), "-i", str(RecordingTest::media("talk.m4a")), "-i",
                    str(RecordingTest::media("tone.m4a")), "-map", "0", "-map", "1", "-map", "2", "-c", "copy",
                    "-disposition:v", "attached_pic", "-f", "mp4", str(out)});
     },
     0, true, 0.0},
    // The second of two sound tracks marked as the one to play.
    {"SecondSoundTrackMarkedDefault",
     [](auto& out) {
         runFfmpeg({"-i", str(RecordingTest::media("tone.m4a")), "-i", str(RecordingTest::media("talk.m4a")), "-map",
                    "0", "-map", "1", "-c", "copy", "-disposition:a:0", "0", "-disposition:a:1", "default", "-f",
                    "matroska", str(out)});
     },
     1, true, 0.0},
    {"GStreamerMp4",
     [](auto& out) {
         runGstreamer(
             QStringLiteral(
                 "filesrc location=%1 ! wavparse ! audioconvert ! avenc_aac ! aacparse ! mp4mux ! filesink location=%2")
                 .arg(str(RecordingTest::media("chirp.wav")), str(out)));
     },
     0, true, 0.0},
    {"GStreamerTransportStream",
     [](auto& out) {
         runGstreamer(
             QStringLiteral(
                 "filesrc location=%1 ! wavparse ! audioconvert ! avenc_aac ! aacparse ! mpegtsmux ! filesink location=%2")
                 .arg(str(RecordingTest::media("chirp.wav")), str(out)));
     },
     0, true, 0.0},
    // Other codecs: encoded to AAC, in time with the recording.
    {"OpusInWebmWithAStartOffset",
     [](auto& out) {
         runFfmpeg({"-itsoffset", "0.5", "-i", str(RecordingTest::media("chirp48.wav")), "-c:a", "libopus", "-f",
                    "webm", str(out)});
     },
     0, false, 0.0},
    {"OpusInOgg",
     [](auto& out) {
         runFfmpeg({"-i", str(RecordingTest::media("chirp48.wav")), "-c:a", "libopus", "-f", "ogg", str(out)});
     },
     0, false, 0.0},
    {"Mp3",
     [](auto& out) {
         runFfmpeg({"-i", str(RecordingTest::media("chirp.wav")), "-c:a", "libmp3lame", "-f", "mp3", str(out)});
     },
     0, false, 0.0},
    {"Flac",
     [](auto& out) {
         runFfmpeg({"-i", str(RecordingTest::media("chirp.wav")), "-f", "flac", str(out)});
     },
     0, false, 0.0},
    {"Wav", [](auto& out) { std::filesystem::copy_file(RecordingTest::media("chirp.wav"), out); }, 0, false, 0.0},
    {"VideoWithMp3SoundStartingLater",
     [](auto& out) {
         runFfmpeg({"-f", "lavfi", "-i", RecordingTest::picture(), "-itsoffset", "0.4", "-i",
                    str(RecordingTest::media("chirp.wav")), "-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "matroska",
                    str(out)});
     },
     1, false, 0.4},
};

class RecordingRenders : public RecordingTest, public ::testing::WithParamInterface<Recording> {};

TEST_P(RecordingRenders, WithItsSoundWholeAndInTimeAndEverySlideAtItsTime)
{
    const Recording& recording = GetParam();
    const std::filesystem::path path = dir / "recording.bin";
    recording.make(path);
    ASSERT_TRUE(std::filesystem::exists(path));
    const DecodedSound played = decodeSound(path, recording.stream);
    ASSERT_GT(played.samples.size(), 44100u);
    EXPECT_NEAR(played.lead, recording.lead, 0.03) << "the recording is not what the case means";
    const double soundSeconds = double(played.samples.size() / std::size_t(played.channels)) / played.rate;

    // The length the schedule is checked against: the recording's start to the end of its sound. The
    // probe hands its opening of the file on to the render, as the command line's does, where it read
    // no packet.
    const ProbedMedia probed = probeMedia(path, AfterProbing::KeepForReopening);
    EXPECT_TRUE(probed.hasAudioTrack);
    EXPECT_EQ(probed.damage, "");
    const double length = std::chrono::duration<double>(probed.duration).count();
    // Within a frame: the file may say that its last frame ends early (the encoder's padding), which a
    // decoder still gives whole, and an Opus decoder drops its priming where a WebM file does not say.
    EXPECT_NEAR(length, played.lead + soundSeconds, 1024.0 / played.rate + 0.001);

    const std::filesystem::path videoFile =
        test::renderSolidSlides(dir.path(), {{0, Qt::red}, {1000, Qt::green}, {2600, Qt::blue}}, path, probed.duration);

    const test::RenderedVideo video = test::RenderedVideo::read(videoFile);
    EXPECT_EQ(video.audioCodec, "aac");
    // The video lasts as long as the sound, to the frame.
    EXPECT_NEAR(video.videoDuration, length, 0.1 + 1e-6);
    for (const auto& [time, colour] : std::vector<std::pair<double, QColor>>{
             {0.0, Qt::red}, {0.8, Qt::red}, {1.0, Qt::green}, {2.4, Qt::green}, {2.6, Qt::blue}, {3.6, Qt::blue}}) {
        EXPECT_TRUE(test::near(video.at(time).meanColour(), colour)) << "at " << time << " s";
    }

    const DecodedSound rendered = decodeSound(videoFile, -1);
    ASSERT_EQ(rendered.rate, played.rate);
    ASSERT_EQ(rendered.channels, played.channels);
    EXPECT_NEAR(rendered.lead, played.lead, 0.001) << "the sound starts where it does in the recording";
    if (recording.copied) {
        EXPECT_TRUE(rendered.samples == played.samples)
            << "decoded " << rendered.samples.size() << " samples, the recording " << played.samples.size();
    } else {
        EXPECT_EQ(bestLag(played, rendered), 0);
        EXPECT_NEAR(double(rendered.samples.size()), double(played.samples.size()), 1024.0 * played.channels);
    }
    EXPECT_EQ(test::ffmpegDecodeErrors(videoFile), "");
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordingRenders, ::testing::ValuesIn(kRecordings),
                         [](const auto& generated) { return std::string(generated.param.name); });

// An opening handed on is for the file as it was: one rewritten in place or replaced since is read anew.
TEST_F(RecordingTest, ARecordingChangedAfterItsProbeIsReadAnew)
{
    const std::filesystem::path path = dir / "recording.m4a";
    const auto secondsOf = [](const ProbedMedia& media) {
        return std::chrono::duration<double>(media.duration).count();
    };
    test::writeRecording(path, 3, "m4a");
    EXPECT_NEAR(secondsOf(probeMedia(path, AfterProbing::KeepForReopening)), 3, 0.05);
    test::writeRecording(path, 5, "m4a"); // ffmpeg truncates and rewrites the same file
    EXPECT_NEAR(secondsOf(probeMedia(path, AfterProbing::KeepForReopening)), 5, 0.05);

    test::writeRecording(dir / "other.m4a", 2, "m4a");
    std::filesystem::rename(dir / "other.m4a", path);
    EXPECT_NEAR(secondsOf(probeMedia(path)), 2, 0.05);
    forgetFileForReopening();
}

// Measuring a sound that its container does not index reads it to the end: such an opening is not
// handed on, and the next one reads the sound from its start.
TEST_F(RecordingTest, AProbeThatReadTheSoundHandsOnNoSpentOpening)
{
    const std::filesystem::path path = dir / "recording.wav";
    test::writeRecording(path, 2, "wav");
    ASSERT_EQ(probeMedia(path, AfterProbing::KeepForReopening).damage, "");
    const av::Input input = av::openInput(path.string());
    const av::Packet packet = av::allocPacket();
    int packets = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ++packets;
        av_packet_unref(packet.get());
    }
    EXPECT_GT(packets, 10);
}

} // namespace
} // namespace tessaly
