// The MP4 sound reader against libavformat's mov demuxer: on recordings that ffmpeg encodes here, every
// sample must lie where the demuxer finds its packet; what it does not take must come back as nullptr,
// and damaged files as errors that name them.

#include "platform/media/Mp4AudioTrack.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/Error.h"
#include "platform/media/LibAv.h"
#include "support/Files.h"
#include "support/Media.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using mp4::Mp4AudioTrack;
using test::readBytes;
using test::writeBytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// offset, size, duration
using Sample = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;

// Also used as a count of ticks: the tests compare it with the edit's media time and subtract it
// from summed packet durations. That holds only while the media timescale equals the sample rate.
constexpr std::int64_t kAacPriming = 1024; // what ffmpeg's AAC encoder puts before the first sample

// The lavfi sine source is mono, so the cases that want two channels add -ac 2 themselves.
QString sine(int sampleRate, int seconds)
{
    return QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(sampleRate).arg(seconds);
}

// The tables of recordings below copy this string during static initialisation, which runs from
// top to bottom within a source file, so it has to stay above them.
const QString kPictures = QStringLiteral("testsrc=size=64x48:rate=25:duration=20");

// Reads big-endian, as MP4 stores its numbers: the bytes 00 00 04 00 give 1024. A position too
// near the end throws std::out_of_range from at() instead of reading past the string.
std::uint32_t readU32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Where char is signed, a byte such as 0xff would widen to 0xffffffff and overwrite the
        // bytes already gathered; the cast keeps it at 255.
        value = value << 8 | std::uint8_t(bytes.at(at + i));
    }
    return value;
}

// Overwrites four existing bytes and never lengthens the string, so the boxes behind them stay
// where they are.
void writeU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(at + i) = char(value >> (24 - 8 * i));
    }
}

void appendU32(std::string& bytes, std::uint32_t value)
{
    bytes.resize(bytes.size() + 4);
    writeU32(bytes, bytes.size() - 4, value);
}

// Where the box at `path` (the first child of each type, from the top level down) starts in the bytes
// of a file that ffmpeg wrote (32-bit box sizes only).
std::size_t boxOffset(const std::string& bytes, const std::vector<std::string>& path)
{
    // The range from begin to end is the part still to be searched: the whole file at first, then
    // the payload of each box found. The payload is taken to start right after the 8-byte header,
    // so every type but the last must be a plain container without fields of its own before its
    // children.
    std::size_t begin = 0, end = bytes.size(), found = 0;
    for (const std::string& type : path) {
        std::size_t at = begin;
        // A size below 8 ends the walk, since a size of 0 would keep it on the same box for ever.
        // The range check comes first so that neither the type nor the size is read beyond the
        // range.
        while (at + 8 <= end && bytes.compare(at + 4, 4, type) != 0 && readU32(bytes, at) >= 8) {
            at += readU32(bytes, at);
        }
        // The walk also ends when the range is used up or a size is unusable, so only a matching
        // type counts as found.
        if (at + 8 > end || bytes.compare(at + 4, 4, type) != 0) {
            ADD_FAILURE() << "no '" << type << "' box";
            // 0 is also the offset of a file's first box. The recorded failure is what tells the
            // two apart, and the caller runs on with the 0.
            return 0;
        }
        found = at;
        begin = at + 8;
        end = at + readU32(bytes, at);
    }
    return found;
}

// Each shorter prefix of this path names a box that encloses 'stco'; widenChunkOffsets uses the
// prefixes to find the sizes it has to raise.
const std::vector<std::string> kChunkOffsets{"moov", "trak", "mdia", "minf", "stbl", "stco"};

// The file with its 32-bit chunk offsets ('stco') rewritten as 64-bit ones ('co64'), which ffmpeg writes
// only past 4 GiB. The offsets stay right because the index follows the media data.
void widenChunkOffsets(const std::filesystem::path& path)
{
    std::string bytes = readBytes(path);
    // A failed assertion returns from this helper only: the file stays as ffmpeg wrote it and the
    // calling test goes on.
    ASSERT_GT(boxOffset(bytes, {"moov"}), boxOffset(bytes, {"mdat"}));
    const std::size_t stco = boxOffset(bytes, kChunkOffsets);
    // The box holds its size at 0, its type at 4, version and flags at 8, the number of entries at
    // 12 and the entries from 16 on.
    const std::uint32_t count = readU32(bytes, stco + 12);
    std::string co64;
    // 16 bytes precede the entries in both forms, and each entry doubles from 4 to 8 bytes. With 3
    // chunks the box grows from 28 to 40 bytes.
    appendU32(co64, 16 + 8 * count);
    co64 += "co64";
    appendU32(co64, 0);
    appendU32(co64, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The upper half of the 64-bit offset is zero; the old offset becomes the lower half.
        appendU32(co64, 0);
        appendU32(co64, readU32(bytes, stco + 16 + 4 * i));
    }
    // Has to be worked out before the replacement, while the old size can still be read at stco.
    // It comes to 4 bytes a chunk, 12 for 3 chunks.
    const std::uint32_t grown = std::uint32_t(co64.size()) - readU32(bytes, stco);
    bytes.replace(stco, readU32(bytes, stco), co64);
    // The enclosing boxes, from 'moov' down to 'stbl', must grow by the same amount or the new box
    // would stick out of them. They all start before the replaced bytes, so their own positions
    // have not moved. The last path element is left out because co64 already carries its own size.
    for (std::size_t depth = 1; depth < kChunkOffsets.size(); ++depth) {
        const std::size_t box = boxOffset(bytes, {kChunkOffsets.begin(), kChunkOffsets.begin() + long(depth)});
        writeU32(bytes, box, readU32(bytes, box) + grown);
    }
    writeBytes(path, bytes);
}

// An error thrown by next() passes through to the caller, which the patched recordings rely on;
// the samples read before it are then lost.
std::vector<Sample> readAll(Mp4AudioTrack& track)
{
    std::vector<Sample> samples;
    mp4::AudioSample sample;
    while (track.next(sample)) {
        samples.emplace_back(sample.offset, sample.size, sample.duration);
    }
    return samples;
}

// What libavformat's mov demuxer reads for one stream. The packets come with the edit list ignored, so
// that its index is the sample tables as stored; the length is the edited one that players show.
struct Demuxed {
    std::vector<Sample> packets;
    std::uint32_t trackId = 0;
    std::uint32_t timescale = 0;
    std::uint32_t sampleRate = 0;
    std::vector<std::uint8_t> extradata;
    double seconds = 0;
};

// When opening fails, this records a failure and returns an empty Input, so the caller must test
// the result before using it.
av::Input openDemuxer(const std::filesystem::path& path, bool ignoreEditList)
{
    AVDictionary* options = nullptr;
    if (ignoreEditList) {
        av_dict_set(&options, "ignore_editlist", "1", 0);
    }
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not consume in the dictionary, and these are
    // the caller's to free whether or not it succeeded.
    av_dict_free(&options);
    EXPECT_EQ(opened, 0) << path;
    return av::Input(raw);
}

// Opens the file twice because one opening cannot give both answers: the length comes from the one
// that applies the edit list, everything else from the one that ignores it.
Demuxed demux(const std::filesystem::path& path, int streamIndex)
{
    Demuxed demuxed;
    const av::Input edited = openDemuxer(path, false);
    const av::Input input = openDemuxer(path, true);
    if (!edited || !input || streamIndex >= int(input->nb_streams)) {
        ADD_FAILURE() << "libavformat cannot read stream " << streamIndex << " of " << path;
        return demuxed;
    }
    const AVStream* stream = input->streams[streamIndex];
    // The denominator is the track's timescale only if the numerator is 1, and the next lines take
    // it as such.
    EXPECT_EQ(stream->time_base.num, 1);
    demuxed.trackId = std::uint32_t(stream->id);
    demuxed.timescale = std::uint32_t(stream->time_base.den);
    demuxed.sampleRate = std::uint32_t(stream->codecpar->sample_rate);
    // Copied, because the stream's buffer goes away with the input when this function returns.
    demuxed.extradata.assign(stream->codecpar->extradata, stream->codecpar->extradata + stream->codecpar->extradata_size);
    const AVStream* shown = edited->streams[streamIndex];
    demuxed.seconds = double(shown->duration) * av_q2d(shown->time_base);
    av::Packet packet = av::allocPacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            demuxed.packets.emplace_back(std::uint64_t(packet->pos), std::uint32_t(packet->size),
                                         std::uint32_t(packet->duration));
        }
        // Each successful read hands over a new reference, so packets of other streams have to be
        // released here too.
        av_packet_unref(packet.get());
    }
    return demuxed;
}

// Passes only if run() throws a MediaError whose text contains the path. A normal return, even
// with nullptr, reaches the failure below; an exception of another type escapes and fails the
// test.
void expectMediaErrorNaming(const std::filesystem::path& path, const std::function<void()>& run)
{
    try {
        run();
        ADD_FAILURE() << "no MediaError for " << path;
    } catch (const MediaError& error) {
        EXPECT_THAT(error.what(), HasSubstr(path.string()));
    }
}

class Mp4AudioTrackTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for every test, so tests can use the same file names
    // without meeting each other's files.
    test::TempDir dir;
};

struct Recording {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    // The extension matters: ffmpeg chooses the output container by it.
    const char* file;
    QStringList encode; // the ffmpeg arguments before the output file
    // Counted as libavformat counts streams, from 0 over all kinds, so the sound beside a video
    // that comes first is 1. The reader and the demuxer are both given this number.
    int stream;
    std::uint16_t channels; // as the sample entry states it
    bool wideOffsets = false;
};

// ffmpeg's mp4 muxer writes the template value 2 into every ISO AAC sample entry whatever the channels;
// its QuickTime one writes the real count.
const Recording kRecordings[] = {
    {"mono_44100_m4a", "mono.m4a", {"-f", "lavfi", "-i", sine(44100, 6), "-c:a", "aac", "-b:a", "64k"}, 0, 2},
    {"stereo_48000_m4a_index_first", "stereo.m4a",
     {"-f", "lavfi", "-i", sine(48000, 6), "-ac", "2", "-c:a", "aac", "-movflags", "+faststart"}, 0, 2},
    {"beside_h264_video_mp4", "lecture.mp4",
     {"-f", "lavfi", "-i", kPictures, "-f", "lavfi", "-i", sine(48000, 20), "-ac", "2", "-c:v", "libx264", "-preset",
      "ultrafast", "-c:a", "aac"},
     1, 2},
    {"quicktime_mov", "mono.mov", {"-f", "lavfi", "-i", sine(44100, 6), "-c:a", "aac"}, 0, 1},
    {"quicktime_96000_mov", "stereo96.mov", {"-f", "lavfi", "-i", sine(96000, 3), "-ac", "2", "-c:a", "aac"}, 0, 2},
    {"wide_chunk_offsets_m4a", "wide.m4a", {"-f", "lavfi", "-i", sine(44100, 6), "-c:a", "aac"}, 0, 2, true},
};

// GoogleTest finds this by the argument's type; without it, a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const Recording& recording, std::ostream* out)
{
    *out << recording.name;
}

class Mp4AudioTrackReads : public Mp4AudioTrackTest, public ::testing::WithParamInterface<Recording> {};

TEST_P(Mp4AudioTrackReads, EverySampleWhereLibavformatFindsItsPacket)
{
    const Recording& recording = GetParam();
    const std::filesystem::path path = dir / recording.file;
    test::runFfmpeg(QStringList(recording.encode) << QString::fromStdString(path.string()));
    if (recording.wideOffsets) {
        // Must come before either reader opens the file, so that both see the widened table.
        widenChunkOffsets(path);
    }

    const std::unique_ptr<Mp4AudioTrack> track = Mp4AudioTrack::open(path, recording.stream);
    ASSERT_TRUE(track);
    const Demuxed demuxed = demux(path, recording.stream);
    const std::vector<Sample> samples = readAll(*track);
    // The loop below indexes both lists with one counter, so unequal lengths have to end the test
    // here.
    ASSERT_EQ(samples.size(), demuxed.packets.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Stops at the first mismatch: 6 s at 44.1 kHz make about 260 samples, and one wrong
        // offset tends to shift those after it.
        ASSERT_EQ(samples[i], demuxed.packets[i]) << "sample " << i << " of " << samples.size();
    }

    const mp4::AudioTrackInfo& info = track->info();
    EXPECT_EQ(info.sampleCount, samples.size());
    EXPECT_EQ(info.trackId, demuxed.trackId);
    EXPECT_EQ(info.timescale, demuxed.timescale);
    EXPECT_EQ(info.sampleRate, demuxed.sampleRate);
    EXPECT_EQ(info.channels, recording.channels);
    EXPECT_EQ(info.objectTypeIndication, 0x40);
    EXPECT_EQ(info.decoderSpecificInfo, demuxed.extradata);
    // The stored durations include the priming, so the media duration is compared with the sum
    // before the edit takes anything away.
    std::uint64_t ticks = 0;
    for (const Sample& sample : samples) {
        ticks += std::get<2>(sample);
    }
    EXPECT_EQ(info.mediaDuration, ticks);
    ASSERT_TRUE(info.edit);
    EXPECT_EQ(info.edit->mediaTime, kAacPriming);
    // The edit's duration counts in the movie's timescale, not the track's. With a movie timescale
    // of 1000, 6 s are 6000 units, and the tolerance is one such unit.
    EXPECT_NEAR(double(info.edit->duration) / info.movieTimescale, demuxed.seconds, 1e-3);
    EXPECT_EQ(info.fileSize, std::filesystem::file_size(path));
}

INSTANTIATE_TEST_SUITE_P(Recordings, Mp4AudioTrackReads, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) { return std::string(info.param.name); });

struct Foreign {
    const char* name;
    const char* file;
    QStringList encode;
    int stream;
};

// Each case differs in what makes it unsuitable: the codec, the container, fragments, the kind of
// track, the stream number or the shape of the edit list. ffmpeg writes all of them as sound
// files, so none may be reported as damaged.
const Foreign kForeign[] = {
    {"mp3_in_mp4", "mp3.mp4", {"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "libmp3lame"}, 0},
    {"alac_m4a", "alac.m4a", {"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "alac"}, 0},
    {"fragmented_m4a", "fragments.m4a",
     {"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}, 0},
    {"flac", "sound.flac", {"-f", "lavfi", "-i", sine(44100, 2)}, 0},
    {"wav", "sound.wav", {"-f", "lavfi", "-i", sine(44100, 2)}, 0},
    {"adts_aac", "sound.aac", {"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "aac", "-f", "adts"}, 0},
    {"video_track", "video.mp4",
     {"-f", "lavfi", "-i", kPictures, "-f", "lavfi", "-i", sine(44100, 2), "-c:v", "libx264", "-c:a", "aac"}, 0},
    {"stream_past_the_last", "two.mp4",
     {"-f", "lavfi", "-i", kPictures, "-f", "lavfi", "-i", sine(44100, 2), "-c:v", "libx264", "-c:a", "aac"}, 2},
    {"negative_stream", "one.m4a", {"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "aac"}, -1},
    // An empty edit before the sound: an edit list of two segments.
    {"sound_starting_late", "late.mp4",
     {"-f", "lavfi", "-i", kPictures, "-itsoffset", "1", "-f", "lavfi", "-i", sine(44100, 2), "-c:v", "libx264",
      "-c:a", "aac"},
     1},
};

void PrintTo(const Foreign& foreign, std::ostream* out)
{
    *out << foreign.name;
}

class Mp4AudioTrackDeclines : public Mp4AudioTrackTest, public ::testing::WithParamInterface<Foreign> {};

TEST_P(Mp4AudioTrackDeclines, WhatItDoesNotReadWithNullptr)
{
    const Foreign& foreign = GetParam();
    const std::filesystem::path path = dir / foreign.file;
    test::runFfmpeg(QStringList(foreign.encode) << QString::fromStdString(path.string()));
    // An exception would fail the test as well: a file the reader does not take is an answer, not
    // an error.
    EXPECT_FALSE(Mp4AudioTrack::open(path, foreign.stream));
}

INSTANTIATE_TEST_SUITE_P(Foreign, Mp4AudioTrackDeclines, ::testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

// At 8 kHz the encoder's priming lasts 0.128 s, more than the rounding to one decimal hides.
TEST_F(Mp4AudioTrackTest, CutRecordingStopsWhereItsCompleteSamplesEnd)
{
    const std::filesystem::path whole = dir / "whole.m4a", cut = dir / "cut.m4a";
    // With the index in front, the first half of the file keeps complete tables and loses only
    // sound data.
    test::runFfmpeg({"-f", "lavfi", "-i", sine(8000, 10), "-c:a", "aac", "-movflags", "+faststart",
                     QString::fromStdString(whole.string())});
    const std::string bytes = readBytes(whole);
    writeBytes(cut, bytes.substr(0, bytes.size() / 2));

    // The whole file is demuxed, not the cut one. The cut is a prefix of it, so the packet
    // positions hold for both.
    const Demuxed demuxed = demux(whole, 0);
    std::size_t complete = 0;
    std::uint64_t ticks = 0;
    // Counts the packets that end at or before the cut; one that ends exactly there is still
    // complete.
    while (complete < demuxed.packets.size()
           && std::get<0>(demuxed.packets[complete]) + std::get<1>(demuxed.packets[complete]) <= bytes.size() / 2) {
        ticks += std::get<2>(demuxed.packets[complete++]);
    }
    // The time is the one a player shows, without the priming. 40 packets of 1024 ticks give 40960
    // - 1024 = 39936 ticks, or 4.992 s at 8000 a second; with the priming left in it would be 5.12
    // s. The signed cast keeps the result from wrapping when no packet is complete.
    const double stops = double(std::int64_t(ticks) - kAacPriming) / demuxed.timescale;

    const std::unique_ptr<Mp4AudioTrack> track = Mp4AudioTrack::open(cut, 0);
    ASSERT_TRUE(track);
    mp4::AudioSample sample;
    std::size_t read = 0;
    std::string message;
    try {
        while (track->next(sample)) {
            ++read;
        }
        FAIL() << "the cut recording read to its end";
    } catch (const MediaError& error) {
        message = error.what();
    }
    EXPECT_EQ(read, complete);
    // The path is split off before the pattern is applied, so its characters need no escaping.
    const std::string prefix = "the sound of " + cut.string() + " stops at ";
    ASSERT_THAT(message, StartsWith(prefix));
    const std::string rest = message.substr(prefix.size());
    EXPECT_TRUE(std::regex_match(
        rest, std::regex(R"(\d+\.\d s although the file says it lasts \d+\.\d s: the recording is damaged or incomplete)")))
        << rest;
    double statedStop = 0, statedLength = 0;
    ASSERT_EQ(std::sscanf(rest.c_str(), "%lf s although the file says it lasts %lf", &statedStop, &statedLength), 2);
    // Rounding to one decimal moves a value by up to 0.05; the extra 0.001 leaves room for
    // floating-point error.
    EXPECT_NEAR(statedStop, stops, 0.051);
    EXPECT_NEAR(statedLength, demuxed.seconds, 0.051);
    // Half of a 10 s recording should hold close to 5 s, so a stop near the beginning would mean
    // that hardly anything was read.
    EXPECT_GT(statedStop, 3.0);

    // The error has to last: a further call must neither skip to a later sample nor report a
    // normal end, but throw the same message again.
    try {
        track->next(sample);
        ADD_FAILURE() << "reading on after the damage";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.what(), message);
    }
}

// Without +faststart the index is written after the sound, so the first half lacks it altogether.
// Opening must then throw, not return nullptr as for a foreign format.
TEST_F(Mp4AudioTrackTest, CutRecordingWithItsIndexLastHasNone)
{
    const std::filesystem::path whole = dir / "whole.m4a", cut = dir / "cut.m4a";
    test::runFfmpeg({"-f", "lavfi", "-i", sine(44100, 4), "-c:a", "aac", QString::fromStdString(whole.string())});
    const std::string bytes = readBytes(whole);
    writeBytes(cut, bytes.substr(0, bytes.size() / 2));
    expectMediaErrorNaming(cut, [&] { Mp4AudioTrack::open(cut, 0); });
}

// In the table below, counts and structure that disagree stop the opening, a bad size, duration or
// offset of a sample shows only on reading, and valid forms that the reader does not handle give
// nullptr.
enum class Outcome { OpeningFails, ReadingFails, NotForThisReader };

// One field of a table changed in a recording whose index follows its sound.
struct Patch {
    const char* name;
    std::string box; // the last box of the path below stbl, or "trak"
    // Always the start of a 32-bit field: 0 is the box's size, 4 its type, and 12 the first field
    // after version and flags.
    std::size_t at;  // from the start of the box
    // Receives the value ffmpeg wrote, so a case can shift it by a little or ignore it and set its
    // own.
    std::function<std::uint32_t(std::uint32_t)> change;
    Outcome outcome;
};

// Each case changes one table and leaves the others, so that they disagree. In 'stsz' the sample
// count is at 16 and the sizes start at 20; in 'stts' the first run has its count at 16 and its
// duration at 20; in 'stsc' the first run has its first chunk at 16, samples per chunk at 20 and
// description at 24.
const Patch kPatches[] = {
    {"size_count_past_its_table", "stsz", 16, [](std::uint32_t n) { return n + 1; }, Outcome::OpeningFails},
    {"times_for_more_samples", "stts", 16, [](std::uint32_t n) { return n + 5; }, Outcome::OpeningFails},
    {"chunks_hold_too_few", "stsc", 20, [](std::uint32_t n) { return n - 1; }, Outcome::OpeningFails},
    {"chunk_run_from_zero", "stsc", 16, [](std::uint32_t) { return 0u; }, Outcome::OpeningFails},
    {"no_chunks", "stco", 12, [](std::uint32_t) { return 0u; }, Outcome::OpeningFails},
    {"box_smaller_than_its_header", "stsd", 0, [](std::uint32_t) { return 4u; }, Outcome::OpeningFails},
    {"box_larger_than_its_parent", "trak", 0, [](std::uint32_t n) { return n + 1000; }, Outcome::OpeningFails},
    {"empty_sample", "stsz", 20, [](std::uint32_t) { return 0u; }, Outcome::ReadingFails},
    {"huge_sample", "stsz", 24, [](std::uint32_t) { return 0x7fffffffu; }, Outcome::ReadingFails},
    {"timeless_samples", "stts", 20, [](std::uint32_t) { return 0u; }, Outcome::ReadingFails},
    {"chunk_past_the_end", "stco", 16, [](std::uint32_t) { return 0xffffff00u; }, Outcome::ReadingFails},
    {"second_sample_description", "stsc", 24, [](std::uint32_t) { return 2u; }, Outcome::NotForThisReader},
    {"compact_sizes", "stsz", 4, [](std::uint32_t) { return 0x73747a32u; /* stz2 */ }, Outcome::NotForThisReader},
};

void PrintTo(const Patch& patch, std::ostream* out)
{
    *out << patch.name;
}

class Mp4AudioTrackPatched : public Mp4AudioTrackTest, public ::testing::WithParamInterface<Patch> {};

TEST_P(Mp4AudioTrackPatched, TablesThatContradictThemselvesAreMediaErrorsNamingTheFile)
{
    const Patch& patch = GetParam();
    const std::filesystem::path path = dir / "patched.m4a";
    test::runFfmpeg({"-f", "lavfi", "-i", sine(44100, 6), "-c:a", "aac", QString::fromStdString(path.string())});
    std::string bytes = readBytes(path);
    const std::vector<std::string> boxes = patch.box == "trak"
        ? std::vector<std::string>{"moov", "trak"}
        : std::vector<std::string>{"moov", "trak", "mdia", "minf", "stbl", patch.box};
    const std::size_t at = boxOffset(bytes, boxes) + patch.at;
    // Replaces four bytes with four, so the file keeps its length and every other box and offset
    // stays valid.
    writeU32(bytes, at, patch.change(readU32(bytes, at)));
    writeBytes(path, bytes);

    switch (patch.outcome) {
    case Outcome::OpeningFails:
        expectMediaErrorNaming(path, [&] { Mp4AudioTrack::open(path, 0); });
        break;
    // The braces limit the scope of track; without them the jump to the next case would cross its
    // initialisation, which does not compile.
    case Outcome::ReadingFails: {
        const std::unique_ptr<Mp4AudioTrack> track = Mp4AudioTrack::open(path, 0);
        ASSERT_TRUE(track);
        // Only the reading is wrapped: an error thrown by open() above would escape and fail the
        // case, since the damage must not show that early.
        expectMediaErrorNaming(path, [&] { readAll(*track); });
        break;
    }
    case Outcome::NotForThisReader:
        EXPECT_FALSE(Mp4AudioTrack::open(path, 0));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Patches, Mp4AudioTrackPatched, ::testing::ValuesIn(kPatches),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaly
