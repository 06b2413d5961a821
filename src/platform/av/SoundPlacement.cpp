/*
 * Finds which audio track plays, when its first shown sample falls and how long it lasts.
 * measureSound asks indexedSound first, which works from the sample table without reading packets;
 * when that declines, readSoundPackets reads the file to its end and feeds a SoundClock, which
 * places packets through SoundTimeline and tracks the shown range. The packet route then compares
 * its end with the stated length, while the index route throws by itself when a sample lies past
 * the end of the file. Both give their result in the stream's ticks, from which leadOf derives the
 * lead.
 */
#include "platform/av/SoundPlacement.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include "platform/av/LibAv.h"
#include "platform/core/Error.h"

namespace tessaly {

namespace {

bool isSound(const AVStream* stream)
{
    return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

std::string fileName(const AVFormatContext* file)
{
    return file->url ? file->url : "the recording";
}

std::string avError(int code)
{
    // Zero-filled and sized by FFmpeg's own maximum, so the text is terminated whatever
    // av_strerror writes.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// How long a packet lasts that does not say: a frame of the codec's, when it has frames of one size.
std::int64_t frameTicks(const AVStream* stream)
{
    const AVCodecParameters* codec = stream->codecpar;
    if (codec->frame_size <= 0 || codec->sample_rate <= 0) {
        return 0;
    }
    // Rounded to the nearest tick: 1024 samples at 48 kHz are 1024 ticks of 1/48000 s, but 21
    // ticks of 1/1000 s.
    return av_rescale_q(codec->frame_size, AVRational{1, codec->sample_rate}, stream->time_base);
}

// A frame's length in the stream's ticks, where it is a whole number of them.
std::optional<std::int64_t> exactFrameTicks(const AVStream* stream)
{
    const AVCodecParameters* codec = stream->codecpar;
    const AVRational timeBase = stream->time_base;
    if (codec->frame_size <= 0 || codec->sample_rate <= 0 || timeBase.num <= 0 || timeBase.den <= 0) {
        return std::nullopt;
    }
    const std::int64_t scaled = std::int64_t{codec->frame_size} * timeBase.den;
    const std::int64_t per = std::int64_t{codec->sample_rate} * timeBase.num;
    // The remainder decides: 1024 samples at 48 kHz in milliseconds give 1,024,000 over 48,000,
    // which is no whole number, so there is no exact length to compare timestamps with.
    if (scaled % per != 0) {
        return std::nullopt;
    }
    return scaled / per;
}

// The mov demuxer reads the whole sample table into its index when it opens a file; other demuxers
// add to their index as they read, if at all.
bool indexesEverySample(const AVFormatContext* file)
{
    // The demuxer's name is a comma-separated list that begins with "mov", hence the prefix test
    // rather than equality.
    return std::string_view(file->iformat->name).starts_with("mov,");
}

double seconds(std::int64_t ticks, AVRational timeBase)
{
    return double(ticks) * av_q2d(timeBase);
}

// Places every packet of `stream` on `clock`; returns av_read_frame's last code. A packet that does not
// say how long it lasts, and whose codec does not tell (ALAC in CAF), lasts until the next one starts;
// the last one until the track's stated end.
int readSoundPackets(AVFormatContext* file, int stream, SoundClock& clock)
{
    const AVStream* sound = file->streams[stream];
    OggLinks links(file, sound);
    const av::Packet packet = av::allocPacket();
    const av::Packet held = av::allocPacket();
    bool holding = false;
    std::int64_t inferred = 0;
    const auto stampOf = [](const AVPacket& p) { return p.pts != AV_NOPTS_VALUE ? p.pts : p.dts; };
    // Places the held packet once the time it lasts until is known. When that time is missing or
    // does not lie after the packet's own, the last inferred length is used again: after packets
    // at 0 and 4096, a final one without a stated end also lasts 4096 ticks.
    const auto release = [&](std::int64_t until) {
        if (until != AV_NOPTS_VALUE && stampOf(*held) != AV_NOPTS_VALUE && until > stampOf(*held)) {
            inferred = until - stampOf(*held);
        }
        clock.add(*held, inferred);
        av_packet_unref(held.get());
        holding = false;
    };
    int code = 0;
    while ((code = av_read_frame(file, packet.get())) >= 0) {
        if (packet->stream_index == stream && links.holdsSound(*packet)) {
            // Must follow holdsSound, which may just have switched to a new link's rate, and come
            // before the stamps are compared, so that the held packet and this one are in the same
            // real ticks.
            for (std::int64_t* time : {&packet->pts, &packet->dts, &packet->duration}) {
                if (*time != AV_NOPTS_VALUE) {
                    *time = links.real(*time);
                }
            }
            // The held packet goes first because the clock takes packets in decoding order and
            // this one's time is what ends it.
            if (holding) {
                release(stampOf(*packet));
            }
            if (const std::int64_t ticks = packetTicks(sound, *packet, sound->time_base); ticks > 0) {
                clock.add(*packet, ticks);
            } else {
                // Moving hands over the data and leaves the source packet blank, so the unref
                // below is harmless and the buffer lives on in `held`.
                av_packet_move_ref(held.get(), packet.get());
                holding = true;
            }
        }
        av_packet_unref(packet.get());
    }
    if (holding) {
        // No packet follows the last one, so the stated end closes it: start time plus duration,
        // with a missing start counted as 0.
        const bool stated = sound->duration != AV_NOPTS_VALUE && sound->duration > 0;
        release(stated ? (sound->start_time != AV_NOPTS_VALUE ? sound->start_time : 0) + sound->duration
                       : AV_NOPTS_VALUE);
    }
    return code;
}

} // namespace

int chooseSoundStream(const AVFormatContext* file)
{
    int first = -1;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* stream = file->streams[i];
        if (!isSound(stream)) {
            continue;
        }
        // A default track wins at once, even after a plain one was noted; `first` only matters
        // when the loop ends without a default.
        if (stream->disposition & AV_DISPOSITION_DEFAULT) {
            return int(i);
        }
        if (first < 0) {
            first = int(i);
        }
    }
    return first;
}

std::int64_t packetTicks(const AVStream* stream, const AVPacket& packet, AVRational timeBase)
{
    const AVCodecParameters* codec = stream->codecpar;
    if (codec->sample_rate > 0) {
        // Counting samples comes before the container's duration, which is in stream ticks and can
        // be coarser than a sample. The cast is needed because FFmpeg takes a non-const pointer
        // here.
        if (const int samples = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(codec), packet.size);
            samples > 0) {
            return av_rescale_q(samples, AVRational{1, codec->sample_rate}, timeBase);
        }
    }
    if (packet.duration > 0) {
        return av_rescale_q(packet.duration, stream->time_base, timeBase);
    }
    return av_rescale_q(frameTicks(stream), stream->time_base, timeBase);
}

OggLinks::OggLinks(const AVFormatContext* file, const AVStream* stream)
    : ogg_(std::string_view(file->iformat->name) == "ogg"),
      vorbis_(ogg_ && stream->codecpar->codec_id == AV_CODEC_ID_VORBIS), streamRate_(stream->codecpar->sample_rate),
      linkRate_(streamRate_)
{
}

bool OggLinks::holdsSound(const AVPacket& packet)
{
    // A Vorbis header packet starts with an odd byte and "vorbis"; the identification header (1)
    // holds the rate at byte 12.
    constexpr std::string_view kCodec = "vorbis";
    // The size test comes first because the marker spans seven bytes: the type byte and six
    // letters. Tracks other than Vorbis in Ogg leave here, so their rate never changes.
    if (!vorbis_ || packet.size < 7 || !(packet.data[0] & 1) ||
        std::string_view(reinterpret_cast<const char*>(packet.data + 1), kCodec.size()) != kCodec) {
        return true;
    }
    // The rate occupies bytes 12 to 15, hence at least 16 bytes. A shorter packet or a rate that
    // is not positive keeps the previous link's rate, which also keeps zero out of the divisor in
    // real().
    if (packet.data[0] == 1 && packet.size >= 16) {
        if (const auto rate = int(AV_RL32(packet.data + 12)); rate > 0) {
            linkRate_ = rate;
        }
    }
    return false;
}

std::int64_t OggLinks::real(std::int64_t ticks) const
{
    // With a first link at 48 kHz and a current one at 44.1 kHz, 44,100 ticks become 48,000, one
    // second in the stream's time base. Equal rates pass through unchanged.
    return linkRate_ == streamRate_ || streamRate_ <= 0 ? ticks : av_rescale(ticks, streamRate_, linkRate_);
}

bool timestampsMayJump(const AVFormatContext* file)
{
    return (file->iformat->flags & AVFMT_TS_DISCONT) != 0;
}

SoundClock::SoundClock(AVRational timeBase, int sampleRate, std::int64_t granule, bool jumpsRestart)
    : timeBase_(timeBase), sampleRate_(sampleRate), timeline_(timeBase, granule, jumpsRestart)
{
}

SoundTimeline::Placed SoundClock::add(const AVPacket& packet, std::int64_t ticks)
{
    std::int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (pts != AV_NOPTS_VALUE) {
        constexpr std::int64_t kFar = std::int64_t{1} << 60; // a damaged file's timestamps may be anything
        pts = std::clamp(pts, -kFar, kFar);
    }
    ticks = std::clamp<std::int64_t>(ticks, 0, std::int64_t{1} << 60);
    // Read before placing, so that this length plus any silence put in front is where the packet
    // itself begins.
    const std::int64_t before = timeline_.length();
    const SoundTimeline::Placed placed = timeline_.place(pts, ticks);
    // A packet the file marks as not shown is decoded only to prime the decoder.
    if (packet.flags & AV_PKT_FLAG_DISCARD || placed.trim >= ticks) {
        // Hidden or fully trimmed packets have already been placed on the timeline, so they count
        // towards priming() although they never start or extend the shown range.
        return placed;
    }
    std::int64_t skipStart = 0;
    std::int64_t skipEnd = 0;
    std::size_t size = 0;
    // The side data opens with two little-endian 32-bit sample counts, to skip at the start and at
    // the end, hence at least 8 bytes. They count at the codec's rate and are converted to clock
    // ticks.
    if (const std::uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        skip && size >= 8 && sampleRate_ > 0) {
        const AVRational samples{1, sampleRate_};
        skipStart = av_rescale_q(AV_RL32(skip), samples, timeBase_);
        skipEnd = av_rescale_q(AV_RL32(skip + 4), samples, timeBase_);
    }
    const std::int64_t start = before + placed.silence;
    // Skip and trim both count from the packet's start, so the larger applies, not their sum. A
    // 1024-tick packet at 2048 with 312 to skip is shown from 2360 to 3072.
    const std::int64_t from = start + std::clamp<std::int64_t>(std::max(skipStart, placed.trim), 0, ticks);
    const std::int64_t to = std::max(from, start + ticks - std::max<std::int64_t>(skipEnd, 0));
    // A packet skipped whole must not set the first shown sample; a later one will.
    if (to <= from) {
        return placed;
    }
    if (!first_) {
        // Two positions of the same sample: first_ is in the file's own time, shownFrom_ in the
        // clock's length so far. With a pts of 5000 and 312 ticks skipped, first_ is 5312.
        first_ = (pts == AV_NOPTS_VALUE ? timeline_.origin() + before : pts) + (from - start);
        shownFrom_ = from;
    }
    shownTo_ = std::max(shownTo_, to);
    return placed;
}

std::optional<IndexedSound> indexedSound(AVFormatContext* file, AVStream* stream)
{
    if (!indexesEverySample(file) || !file->pb) {
        return std::nullopt;
    }
    const int count = avformat_index_get_entries_count(stream);
    const std::int64_t fileSize = avio_size(file->pb);
    if (count <= 0 || fileSize < 0) {
        return std::nullopt;
    }
    const auto entry = [stream](int i) { return avformat_index_get_entry(stream, i); };
    // Zero stands for "not stated" from here on.
    const std::int64_t stated = stream->duration != AV_NOPTS_VALUE && stream->duration > 0 ? stream->duration : 0;
    const std::optional<std::int64_t> frame = exactFrameTicks(stream);
    bool wholeFrames = frame.has_value();
    int firstShown = -1;
    int lastShown = -1;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* sample = entry(i);
        // Lengths are taken from the gaps between neighbours, so the times must rise strictly; a
        // repeated or backward time, an empty sample or a negative position sends the caller to
        // the packets.
        if (sample->pos < 0 || sample->size <= 0 || (i > 0 && sample->timestamp <= entry(i - 1)->timestamp)) {
            return std::nullopt;
        }
        // Gaps cover all entries but the last, whose own length is therefore not tested. One odd
        // gap clears the flag for good.
        if (i > 0 && frame && sample->timestamp - entry(i - 1)->timestamp != *frame) {
            wholeFrames = false;
        }
        if (!(sample->flags & AVINDEX_DISCARD_FRAME)) {
            // Shown samples after hidden ones after shown ones: edits that cut the sound.
            if (lastShown >= 0 && lastShown != i - 1) {
                return std::nullopt;
            }
            if (firstShown < 0) {
                firstShown = i;
            }
            lastShown = i;
        }
        // Checked for hidden samples too. The time reported runs from the first shown sample to
        // the one that does not fit, so it tells how much can still be played.
        if (sample->pos + sample->size > fileSize) {
            const std::int64_t from = firstShown >= 0 ? entry(firstShown)->timestamp : entry(0)->timestamp;
            throwRecordingStopsEarly(file, std::max(0.0, seconds(sample->timestamp - from, stream->time_base)),
                                     seconds(stated, stream->time_base));
        }
    }
    if (firstShown < 0) {
        return std::nullopt;
    }
    // An entry lasts until the next one starts. The last borrows its predecessor's length, and a
    // lone entry the codec's frame: with times 0, 1024 and 2048, the last also lasts 1024.
    const auto ticksOf = [&](int i) {
        return i + 1 < count ? entry(i + 1)->timestamp - entry(i)->timestamp
                             : (count > 1 ? entry(i)->timestamp - entry(i - 1)->timestamp : frameTicks(stream));
    };
    IndexedSound sound;
    sound.wholeFrames = wholeFrames;
    sound.start = entry(0)->timestamp;
    // Priming that ends inside a packet is a count of samples to skip, which only the stream's start
    // time tells.
    const std::int64_t shownFrom = entry(firstShown)->timestamp;
    const std::int64_t startTime = stream->start_time;
    // The start time counts only when it falls inside the first shown packet: with that packet at
    // 0 lasting 1024, a start of 312 is taken, while 1024 or more is ignored in favour of 0.
    sound.first = startTime != AV_NOPTS_VALUE && startTime >= shownFrom && startTime < shownFrom + ticksOf(firstShown)
                      ? startTime
                      : shownFrom;
    const std::int64_t samplesEnd = entry(lastShown)->timestamp + std::max<std::int64_t>(ticksOf(lastShown), 1);
    // The stated length runs from the first shown sample and cuts padding: first 1024 and stated
    // 2000 end at 3024, although the samples reach 3072. Without a stated length, the samples' end
    // serves.
    const std::int64_t statedEnd = stated > 0 ? sound.first + stated : samplesEnd;
    if (samplesEnd < statedEnd) {
        return std::nullopt; // the rest is in fragments the index does not hold yet
    }
    sound.shown = statedEnd - sound.first;
    // Counted from entry 0, not from the first shown one, so the priming the decoder needs is
    // included.
    sound.entries = lastShown + 1;
    while (sound.entries < count && entry(sound.entries)->timestamp < statedEnd) {
        ++sound.entries;
    }
    sound.lastTicks = std::max<std::int64_t>(ticksOf(sound.entries - 1), 1);
    return sound;
}

std::int64_t leadOf(const AVFormatContext* file, int stream, std::int64_t first, AVRational timeBase)
{
    // Starting from the sound itself keeps the result from going negative: it is 0 when nothing
    // begins earlier. Sound at 1500 ms with a picture at 1000 ms gives 500.
    std::int64_t start = first;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* other = file->streams[i];
        const AVMediaType type = other->codecpar->codec_type;
        if (int(i) == stream || other->start_time == AV_NOPTS_VALUE ||
            (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
            (other->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        start = std::min(start, av_rescale_q(other->start_time, other->time_base, timeBase));
    }
    return first - start;
}

SoundSpan measureSound(AVFormatContext* file, int stream)
{
    AVStream* sound = file->streams[stream];
    SoundSpan span;
    span.timeBase = sound->time_base;
    std::int64_t first = 0;
    // Tried first because it needs no packet read, so the file keeps its position and readPackets
    // stays false.
    if (const std::optional<IndexedSound> indexed = indexedSound(file, sound)) {
        first = indexed->first;
        span.shown = indexed->shown;
    } else {
        for (unsigned i = 0; i < file->nb_streams; ++i) {
            // The demuxer then drops the other streams' packets, so a long video is not handed
            // over just to measure its sound. The setting stays on the file afterwards.
            file->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
        SoundClock clock(sound->time_base, sound->codecpar->sample_rate, 1, timestampsMayJump(file));
        const int code = readSoundPackets(file, stream, clock);
        // The read loop ends on any negative code; end of file is the normal one, and anything
        // else means the measurement is partial.
        if (code != AVERROR_EOF) {
            throw MediaError("reading the sound of " + fileName(file) + ": " + avError(code));
        }
        if (!clock.started()) {
            throw MediaError("the sound of " + fileName(file) + " has no sample to play");
        }
        first = clock.first();
        span.shown = clock.shown();
        span.readPackets = true;
        // Where the container states the end exactly (CAF's packet table, an MP3's frame count), a
        // last packet shorter than a frame ends there, not a frame after its start.
        if (sound->duration != AV_NOPTS_VALUE && sound->duration > 0 && sound->start_time != AV_NOPTS_VALUE &&
            file->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            const std::int64_t statedEnd = sound->start_time + sound->duration;
            const std::int64_t over = first + span.shown - statedEnd;
            // Only an excess below one frame is cut: with 1024-tick frames, 3072 measured against
            // an end of 3000 becomes 3000, but an excess of 1024 or more is kept as measured.
            if (over > 0 && over < std::max<std::int64_t>(frameTicks(sound), 1)) {
                span.shown -= over;
            }
        }
        // Uses the end after that cut. The index route needs no such check, as it declines when
        // its samples end before the stated length.
        checkStatedLength(file, stream, first + span.shown, sound->time_base);
    }
    span.lead = leadOf(file, stream, first, sound->time_base);
    return span;
}

void checkStatedLength(const AVFormatContext* file, int stream, std::int64_t end, AVRational timeBase)
{
    const AVStream* sound = file->streams[stream];
    if (file->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || sound->duration == AV_NOPTS_VALUE ||
        sound->duration <= 0) {
        return;
    }
    // The stated length counts from the start or from time 0, as the container has it: the end is
    // held against the shorter reading.
    constexpr double kSlackSeconds = 1.0; // estimates (an MP3's, from its frame count) are this close
    const double ends = seconds(end, timeBase);
    const double lasts = seconds(sound->duration, sound->time_base);
    // For a stated 60 s, an end at 59.2 s passes and one at 58.5 s throws. If that sound started
    // at 2 s, the message says it stops at 56.5 s, its playing time rather than its position.
    if (ends + kSlackSeconds < lasts) {
        const double starts = sound->start_time != AV_NOPTS_VALUE ? seconds(sound->start_time, sound->time_base) : 0.0;
        throwRecordingStopsEarly(file, std::max(0.0, ends - starts), lasts);
    }
}

void throwRecordingStopsEarly(const AVFormatContext* file, double stops, double lasts)
{
    char numbers[96];
    // Bounded by the buffer's size, so an absurdly large length is cut off rather than written
    // past the end.
    std::snprintf(numbers, sizeof numbers, "%.1f s although the file says it lasts %.1f s", stops, lasts);
    throw MediaError("the sound of " + fileName(file) + " stops at " + numbers +
                     ": the recording is damaged or incomplete");
}

} // namespace tessaly
