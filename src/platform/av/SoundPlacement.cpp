/*
 * Works out where a recording's sound starts, how long it is heard and how far it lies behind the
 * start of the recording. measureSound first tries the sample index, which needs no packet to be
 * read. When the index cannot give an exact answer, it reads the file to its end and lets a
 * SoundClock add up the packets. Both ways refuse a recording whose sound ends too early, the
 * first by comparing sample positions with the file size, the second by comparing the measured end
 * with the stated length. Positions are in the sound stream's time base until they are put into
 * messages.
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
    // An AAC frame of 1024 samples at 48,000 Hz lasts 21 ticks in a time base of 1/1000, rounded
    // from 21.33.
    return av_rescale_q(codec->frame_size, AVRational{1, codec->sample_rate}, stream->time_base);
}

// The mov demuxer reads the whole sample table into its index when it opens a file; other demuxers
// add to their index as they read, if at all.
bool indexesEverySample(const AVFormatContext* file)
{
    return std::string_view(file->iformat->name).starts_with("mov,");
}

double seconds(std::int64_t ticks, AVRational timeBase)
{
    return double(ticks) * av_q2d(timeBase);
}

} // namespace

// The first sound stream marked as default wins, even over an earlier one that is not marked;
// without a mark it is the first sound stream. Returns -1 when there is none.
int chooseSoundStream(const AVFormatContext* file)
{
    int first = -1;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* stream = file->streams[i];
        if (!isSound(stream)) {
            continue;
        }
        if (stream->disposition & AV_DISPOSITION_DEFAULT) {
            return int(i);
        }
        if (first < 0) {
            first = int(i);
        }
    }
    return first;
}

SoundClock::SoundClock(AVRational timeBase, int sampleRate, std::int64_t frameTicks)
    : timeBase_(timeBase), sampleRate_(sampleRate), frameTicks_(frameTicks)
{
}

// Packets must come in the order they are read, because one without any timestamp is placed where
// the previous one ended, or at 0 if it is the first.
void SoundClock::add(const AVPacket& packet)
{
    std::int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (pts == AV_NOPTS_VALUE) {
        pts = nextPts_.value_or(0);
    }
    const std::int64_t duration = packet.duration > 0 ? packet.duration : frameTicks_;
    // This and decodedFrom_ are set before hidden packets are left out: they take up time and
    // count as priming although they are not heard.
    nextPts_ = pts + duration;
    if (!decodedFrom_) {
        decodedFrom_ = pts;
    }
    // A packet the file marks as not shown is decoded only to prime the decoder.
    if (packet.flags & AV_PKT_FLAG_DISCARD) {
        return;
    }
    std::int64_t skipStart = 0;
    std::int64_t skipEnd = 0;
    std::size_t size = 0;
    // The side data begins with two little-endian 32-bit counts, the samples to drop at the
    // packet's start and at its end.
    if (const std::uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        skip && size >= 8 && sampleRate_ > 0) {
        const AVRational samples{1, sampleRate_};
        skipStart = av_rescale_q(AV_RL32(skip), samples, timeBase_);
        skipEnd = av_rescale_q(AV_RL32(skip + 4), samples, timeBase_);
    }
    // With a time base of one sample, a packet at 1000 lasting 1024 with skips of 200 and 100 is
    // heard from 1200 to 1924. Skips that cover the whole packet leave nothing, and it does not
    // touch first_ or end_.
    const std::int64_t from = pts + std::clamp<std::int64_t>(skipStart, 0, duration);
    const std::int64_t to = std::max(from, pts + duration - std::max<std::int64_t>(skipEnd, 0));
    if (to <= from) {
        return;
    }
    if (!first_) {
        first_ = from;
    }
    // The maximum keeps a packet that ends earlier than a previous one from pulling the end back.
    end_ = std::max(end_.value_or(to), to);
}

// A hidden packet from -1024 to 0 followed by a shown one at 0 gives a priming of 1024.
std::int64_t SoundClock::priming() const
{
    return first_ && decodedFrom_ ? std::max<std::int64_t>(0, *first_ - *decodedFrom_) : 0;
}

std::int64_t SoundClock::shown() const
{
    // Gaps between packets count as well, since only the two ends matter; end_ is set whenever
    // first_ is.
    return first_ ? *end_ - *first_ : 0;
}

// Returns nothing when the index does not settle the answer, and measureSound then reads the
// packets instead. A sample that reaches past the end of the file is an error, not a reason to
// fall back.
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
    const std::int64_t stated = stream->duration != AV_NOPTS_VALUE && stream->duration > 0 ? stream->duration : 0;
    int firstShown = -1;
    int lastShown = -1;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* sample = entry(i);
        // Timestamps must rise strictly, because the durations below are differences between
        // neighbouring entries.
        if (sample->pos < 0 || sample->size <= 0 || (i > 0 && sample->timestamp <= entry(i - 1)->timestamp)) {
            return std::nullopt;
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
        // The file is cut off inside or before this sample. Its distance from the first shown
        // sample is how long the sound lasts.
        if (sample->pos + sample->size > fileSize) {
            const std::int64_t from = firstShown >= 0 ? entry(firstShown)->timestamp : entry(0)->timestamp;
            throwRecordingStopsEarly(file, std::max(0.0, seconds(sample->timestamp - from, stream->time_base)),
                                     seconds(stated, stream->time_base));
        }
    }
    if (firstShown < 0) {
        return std::nullopt;
    }
    // An entry lasts until the next one begins. The last has no successor and borrows the length
    // of the one before it; a lone entry uses the codec's frame size.
    const auto ticksOf = [&](int i) {
        return i + 1 < count ? entry(i + 1)->timestamp - entry(i)->timestamp
                             : (count > 1 ? entry(i)->timestamp - entry(i - 1)->timestamp : frameTicks(stream));
    };
    IndexedSound sound;
    sound.start = entry(0)->timestamp;
    // Priming that ends inside a packet is a count of samples to skip, which only the stream's start
    // time tells.
    const std::int64_t shownFrom = entry(firstShown)->timestamp;
    const std::int64_t startTime = stream->start_time;
    // The start time is believed only inside the first shown packet: with a packet from 1024 to
    // 2048, a start of 1500 is taken and one of 2048 is not.
    sound.first = startTime != AV_NOPTS_VALUE && startTime >= shownFrom && startTime < shownFrom + ticksOf(firstShown)
        ? startTime
        : shownFrom;
    const std::int64_t samplesEnd = entry(lastShown)->timestamp + std::max<std::int64_t>(ticksOf(lastShown), 1);
    // The stated length may cut the last packet short: with first at 1024, 100,000 stated and
    // samples up to 101,376, the sound ends at 101,024 and the last 352 ticks are not shown.
    const std::int64_t statedEnd = stated > 0 ? sound.first + stated : samplesEnd;
    if (samplesEnd < statedEnd) {
        return std::nullopt; // the rest is in fragments the index does not hold yet
    }
    sound.shown = statedEnd - sound.first;
    // A count from entry 0, so hidden samples at the front are included. The loop adds hidden ones
    // after the last shown sample that still begin before the stated end.
    sound.entries = lastShown + 1;
    while (sound.entries < count && entry(sound.entries)->timestamp < statedEnd) {
        ++sound.entries;
    }
    sound.lastTicks = std::max<std::int64_t>(ticksOf(sound.entries - 1), 1);
    return sound;
}

// The result is not negative, since the search for the earliest start begins with the sound's own.
// Sound first heard at 48,000 in a time base of 1/48,000, beside a video starting at 0, has a lead
// of 48,000, one second.
std::int64_t leadOf(const AVFormatContext* file, int stream, std::int64_t first, AVRational timeBase)
{
    std::int64_t start = first;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* other = file->streams[i];
        const AVMediaType type = other->codecpar->codec_type;
        if (int(i) == stream || other->start_time == AV_NOPTS_VALUE || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            || (other->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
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
    if (const std::optional<IndexedSound> indexed = indexedSound(file, sound)) {
        first = indexed->first;
        span.shown = indexed->shown;
    } else {
        // Only the chosen stream's packets are wanted, so the demuxer is told to drop the others.
        // This setting stays on the context after the measurement.
        for (unsigned i = 0; i < file->nb_streams; ++i) {
            file->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
        SoundClock clock(sound->time_base, sound->codecpar->sample_rate, frameTicks(sound));
        AVPacket* packet = av_packet_alloc();
        if (!packet) {
            throw std::bad_alloc();
        }
        int code = 0;
        while ((code = av_read_frame(file, packet)) >= 0) {
            if (packet->stream_index == stream) {
                clock.add(*packet);
            }
            av_packet_unref(packet);
        }
        // The packet is a plain pointer, so it is freed before the checks below can throw.
        av_packet_free(&packet);
        // The loop ends on any negative code, and only the end of the file means that the whole
        // sound was counted.
        if (code != AVERROR_EOF) {
            throw MediaError("reading the sound of " + fileName(file) + ": " + avError(code));
        }
        if (!clock.started()) {
            throw MediaError("the sound of " + fileName(file) + " has no sample to play");
        }
        first = clock.first();
        span.shown = clock.shown();
        span.readPackets = true;
        checkStatedLength(file, stream, first + span.shown, sound->time_base);
    }
    span.lead = leadOf(file, stream, first, sound->time_base);
    return span;
}

void checkStatedLength(const AVFormatContext* file, int stream, std::int64_t end, AVRational timeBase)
{
    const AVStream* sound = file->streams[stream];
    // A length estimated from the bitrate proves nothing about missing sound, and without a stated
    // length there is nothing to compare.
    if (file->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || sound->duration == AV_NOPTS_VALUE
        || sound->duration <= 0) {
        return;
    }
    // The stated length counts from the start or from time 0, as the container has it: the end is
    // held against the shorter reading.
    constexpr double kSlackSeconds = 1.0; // estimates (an MP3's, from its frame count) are this close
    const double ends = seconds(end, timeBase);
    const double lasts = seconds(sound->duration, sound->time_base);
    // With 60 s stated, an end at 59.2 s passes and one at 58.5 s is refused; if that sound
    // started at 5 s, the message says it stops at 53.5 s.
    if (ends + kSlackSeconds < lasts) {
        const double starts = sound->start_time != AV_NOPTS_VALUE ? seconds(sound->start_time, sound->time_base) : 0.0;
        throwRecordingStopsEarly(file, std::max(0.0, ends - starts), lasts);
    }
}

void throwRecordingStopsEarly(const AVFormatContext* file, double stops, double lasts)
{
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.1f s although the file says it lasts %.1f s", stops, lasts);
    throw MediaError("the sound of " + fileName(file) + " stops at " + numbers + ": the recording is damaged or incomplete");
}

} // namespace tessaly
