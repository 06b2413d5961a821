/*
 * Lists a recording's AAC sound as sample offsets, sizes and durations, and serves the bytes
 * behind them. The constructor either uses the recording's own index or has convert write an MP4
 * scratch file, which it then opens in turn. Both ways end in copyFrom, which turns the demuxer's
 * index into compact tables, sets the cursors and opens the file the offsets refer to. After that
 * next walks the tables forward once, while read fetches ranges independently of it.
 */
#include "render/audio/CopyableAudio.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/av/SoundPlacement.h"
#include "platform/core/Error.h"
#include "platform/core/SystemError.h"
#include "platform/core/WideInt.h"
#include "render/audio/AudioSource.h"

namespace tessaly {

namespace {

// Covers convert leaving by an exception: avformat_free_context does not close the I/O context.
// After convert's own avio_closep the pointer is null and the close is skipped.
struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// No AAC frame comes near this (6144 bits per channel, 48 channels at most: 36,864 bytes); past it a
// size is garbage. So every size fits 16 bits.
constexpr int kMaxSampleBytes = 0xffff;

} // namespace

CopyableAudio::CopyableAudio(const std::filesystem::path& recording, int streamIndex, std::int64_t bitrate,
                             std::filesystem::path scratch, const Progress& progress, std::stop_token stop)
    : recording_(recording), scratch_(std::move(scratch))
{
    {
        av::Input input = av::openInput(recording_.string());
        if (streamIndex < 0 || streamIndex >= int(input->nb_streams) ||
            input->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            throw InvalidArgumentError(recording_.string() + " has no sound track " + std::to_string(streamIndex));
        }
        AVStream* stream = input->streams[streamIndex];
        if (stream->codecpar->codec_id == AV_CODEC_ID_AAC) {
            // Copied as the index lists them where every sample lasts its frame: the samples are then
            // where their timestamps say. Other timing goes through the clock (convert).
            if (const std::optional<IndexedSound> indexed = indexedSound(input.get(), stream);
                indexed && indexed->wholeFrames) {
                const Placement placement{leadOf(input.get(), streamIndex, indexed->first, stream->time_base),
                                          indexed->first - indexed->start, indexed->shown};
                copyFrom(std::move(input), recording_, *stream, indexed->entries, indexed->lastTicks, placement);
                return;
            }
        }
    }
    converted_ = true;
    try {
        Placement placement;
        try {
            placement = convert(streamIndex, bitrate, AudioSource::Mode::CopyAac, progress, stop);
        } catch (const AudioSource::CopyCannotKeepTime&) {
            // The failure can come after some packets are written, so the partial file goes before
            // the encoding starts again from the first packet; progress then starts over too.
            std::error_code ignored;
            std::filesystem::remove(scratch_, ignored);
            placement = convert(streamIndex, bitrate, AudioSource::Mode::Encode, progress, stop);
        }
        av::Input copy = av::openInput(scratch_.string());
        const std::optional<IndexedSound> indexed =
            copy->nb_streams == 1 ? indexedSound(copy.get(), copy->streams[0]) : std::nullopt;
        if (!indexed) {
            throw MediaError("the sound of " + recording_.string() + " converted to AAC cannot be read back");
        }
        AVStream& stream = *copy->streams[0];
        copyFrom(std::move(copy), scratch_, stream, indexed->entries, indexed->lastTicks, placement);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the scratch file is removed here.
        // The error_code overload keeps a failed removal from replacing the exception that is
        // rethrown.
        bytes_ = UniqueFd();
        std::error_code ignored;
        std::filesystem::remove(scratch_, ignored);
        throw;
    }
}

CopyableAudio::~CopyableAudio()
{
    if (converted_) {
        bytes_ = UniqueFd();
        std::error_code ignored; // a scratch file left behind is hidden and harmless
        std::filesystem::remove(scratch_, ignored);
    }
}

// `stream` belongs to `file`, so it and its codec parameters are valid until file.reset() below;
// what is kept must be copied out before that. Sizes are stored per sample, offsets and durations
// as runs.
void CopyableAudio::copyFrom(av::Input file, const std::filesystem::path& samples, AVStream& stream, int entries,
                             std::int64_t lastTicks, const Placement& placement)
{
    // By the name it was opened as here: an opening handed on may have had another, as relative.
    samplesFile_ = samples;
    const AVCodecParameters* codec = stream.codecpar;
    // The timescale keeps the denominator alone: 1/48000 is stored in full, while the ticks of
    // 2/48000 would count for half their length.
    if (stream.time_base.num != 1 || stream.time_base.den <= 0 || codec->extradata_size <= 0 ||
        codec->ch_layout.nb_channels <= 0 || codec->ch_layout.nb_channels > 0xffff) {
        throw MediaError("the AAC sound of " + recording_.string() + " has no usable description");
    }
    track_.timescale = std::uint32_t(stream.time_base.den);
    track_.channels = std::uint16_t(codec->ch_layout.nb_channels);
    track_.sampleRate = std::uint32_t(std::max(codec->sample_rate, 0));
    track_.audioSpecificConfig.assign(codec->extradata, codec->extradata + codec->extradata_size);
    track_.sampleCount = std::uint64_t(entries);

    // What the sample description states of the bitrate, as libavformat's muxer works it out: the
    // average, the busiest second, the largest sample. The samples come in time order (indexedSound
    // checks it), so each second's are together.
    std::int64_t second = 0;
    std::uint64_t bytesInSecond = 0;
    std::uint64_t busiestSecond = 0;
    sizes_.reserve(std::size_t(entries));
    std::uint64_t end = 0; // of the sample before
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* sample = avformat_index_get_entry(&stream, i);
        // Checked ahead of the casts: a size of 65,536 would wrap to 0 in the 16-bit table.
        if (sample->size < 0 || sample->size > kMaxSampleBytes || sample->pos < 0) {
            throw MediaError(recording_.string() + ": sample " + std::to_string(i + 1) + " of its sound has " +
                             std::to_string(sample->size) + " bytes, which no AAC frame has");
        }
        sizes_.push_back(std::uint16_t(sample->size));
        // A new stretch begins where a sample does not start at the end of the one before. Samples
        // of 300, 200 and 250 bytes at 1000, 1300 and 5000 give the stretches {1000, 0} and {5000,
        // 2}.
        if (i == 0 || std::uint64_t(sample->pos) != end) {
            stretches_.push_back({std::uint64_t(sample->pos), std::uint32_t(i)});
        }
        end = std::uint64_t(sample->pos) + std::uint64_t(sample->size);
        track_.bytes += std::uint64_t(sample->size);
        track_.bufferSize = std::max(track_.bufferSize, std::uint32_t(sample->size));
        // Whole seconds by integer division: at a timescale of 48,000, timestamp 47,104 falls in
        // second 0 and 48,128 in second 1. A change of second closes the sum before it; the last
        // one is closed after the loop.
        if (const std::int64_t at = sample->timestamp / track_.timescale; i == 0 || at != second) {
            busiestSecond = std::max(busiestSecond, bytesInSecond);
            second = at;
            bytesInSecond = 0;
        }
        bytesInSecond += std::uint64_t(sample->size);
        const std::int64_t ticks =
            i + 1 < entries ? avformat_index_get_entry(&stream, i + 1)->timestamp - sample->timestamp : lastTicks;
        // Equal timestamps give 0 ticks, stored as 1. Durations of 1024, 1024, 1024 and 960 become
        // the runs {3, 1024} and {1, 960}, so a steady track needs one run.
        const auto clamped = std::uint32_t(std::clamp<std::int64_t>(ticks, 1, UINT32_MAX));
        if (tickRuns_.empty() || tickRuns_.back().ticks != clamped) {
            tickRuns_.push_back({0, clamped});
        }
        ++tickRuns_.back().count;
    }
    track_.durationRuns = tickRuns_.size();
    busiestSecond = std::max(busiestSecond, bytesInSecond);
    track_.maxBitrate = std::uint32_t(
        std::min<std::uint64_t>(std::max<std::uint64_t>(track_.maxBitrate, busiestSecond * 8), UINT32_MAX));
    track_.lead = std::max<std::int64_t>(0, placement.lead);
    track_.priming = std::max<std::int64_t>(0, placement.priming);
    track_.shown = std::max<std::int64_t>(0, placement.shown);
    if (track_.shown > 0) {
        // 480,000 bytes over 1,440,000 ticks at 48,000 (30 seconds) make 128,000 bits per second.
        // The product can pass 64 bits before the division, hence Int128; the condition above
        // keeps the divisor from being zero.
        track_.avgBitrate =
            std::uint32_t(std::min<Int128>(Int128(track_.bytes) * 8 * track_.timescale / track_.shown, UINT32_MAX));
    }
    file.reset();

    bytes_ = UniqueFd(::open(samplesFile_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!bytes_.valid()) {
        throwSystemError(QStringLiteral("opening the sound of"), samplesFile_, errno);
    }
    // next moves on to later stretches and runs but does not load the first of either, so both are
    // loaded here.
    if (!stretches_.empty()) {
        nextOffset_ = stretches_.front().offset;
    }
    if (!tickRuns_.empty()) {
        leftInTickRun_ = tickRuns_.front().count;
    }
}

bool CopyableAudio::next(AudioSample& sample)
{
    if (nextSample_ >= sizes_.size()) {
        return false;
    }
    // With the stretches {1000, 0} and {5000, 2}, sample 1 follows on from the end of sample 0,
    // and sample 2 jumps to 5000.
    if (nextStretch_ + 1 < stretches_.size() && stretches_[nextStretch_ + 1].first == nextSample_) {
        nextOffset_ = stretches_[++nextStretch_].offset;
    }
    if (leftInTickRun_ == 0) {
        leftInTickRun_ = tickRuns_[++tickRun_].count;
    }
    --leftInTickRun_;
    sample = AudioSample{nextOffset_, sizes_[nextSample_], tickRuns_[tickRun_].ticks};
    nextOffset_ += sample.size;
    ++nextSample_;
    return true;
}

// Fills the whole span or throws. pread takes its own offset and leaves the file position alone,
// so calls may come in any order; a short read goes round the loop for the rest.
void CopyableAudio::read(std::uint64_t offset, std::span<std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got = ::pread(bytes_.get(), bytes.data(), bytes.size(), off_t(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throwSystemError(QStringLiteral("reading the sound of"), samplesFile_, errno);
        }
        // Without this throw the loop would ask for the same bytes forever at the end of the file.
        if (got == 0) {
            throw IOError("reading the sound of " + samplesFile_.string() + ": the file ends early");
        }
        bytes = bytes.subspan(std::size_t(got));
        offset += std::uint64_t(got);
    }
}

CopyableAudio::Placement CopyableAudio::convert(int streamIndex, std::int64_t bitrate, AudioSource::Mode mode,
                                                const Progress& progress, const std::stop_token& stop)
{
    AudioSource audio(recording_.string(), streamIndex, bitrate, mode);
    const std::string target = scratch_.string();
    AVFormatContext* raw = nullptr;
    av::check(avformat_alloc_output_context2(&raw, nullptr, "mp4", target.c_str()), "preparing " + target);
    Output output(raw);
    AVStream* stream = audio.addStream(output.get());
    av::check(avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE), "creating " + target);
    // The packets come from time 0 one after the other; the placement goes with them apart.
    AVDictionary* options = nullptr;
    av::check(av_dict_set(&options, "use_editlist", "0", 0), "preparing " + target);
    // Writing the header may change stream->time_base, so the packets are rescaled to it
    // afterwards. The result is held until the dictionary is freed, since check throws.
    const int header = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    av::check(header, "writing the header of " + target);

    const std::optional<double> declared = audio.declaredSeconds();
    av::Packet packet = av::allocPacket();
    for (std::uint64_t count = 0; audio.next(packet.get()); ++count) {
        const double at = double(packet->dts) * av_q2d(audio.timeBase());
        packet->stream_index = stream->index;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), audio.timeBase(), stream->time_base);
        const int written = av_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
        av::check(written, "writing the converted sound to " + target);
        // Looked at once in 256 packets, the first included: with 1024 samples a frame at 48 kHz,
        // about every 5.5 seconds of sound.
        if ((count & 255) == 0) {
            if (stop.stop_requested()) {
                throw OperationCanceledError("converting the sound of " + recording_.string() + " was stopped");
            }
            if (progress && declared && *declared > 0) {
                progress(std::min(1.0, at / *declared));
            }
        }
    }
    const AudioSource::Placement placed = audio.placement();
    if (placed.shown <= 0) {
        throw MediaError("the sound of " + recording_.string() + " has no sample to play");
    }
    checkStatedLength(audio.recording(), streamIndex, placed.first + placed.shown, audio.timeBase());
    // The MP4 muxer writes the sample index with the trailer; without it the constructor could not
    // read the file back.
    av::check(av_write_trailer(output.get()), "finishing " + target);
    // Closed by hand because flushing the last bytes can fail, and the deleter has no way to
    // report that.
    av::check(avio_closep(&output->pb), "writing " + target);

    const auto toStream = [&](std::int64_t ticks) { return av_rescale_q(ticks, audio.timeBase(), stream->time_base); };
    return {toStream(leadOf(audio.recording(), streamIndex, placed.first, audio.timeBase())), toStream(placed.priming),
            toStream(placed.shown)};
}

} // namespace tessaly
