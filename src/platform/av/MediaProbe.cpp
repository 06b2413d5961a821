/*
 * Finds out how long a recording plays and whether it has usable sound. The file is opened once, a
 * sound stream is chosen and measured, and the result is converted to 100-nanosecond ticks.
 * Failures do not leave as MediaError: a file that does not open gives the default result, and
 * damaged sound gives a text.
 */
#include "platform/av/MediaProbe.h"

#include <algorithm>
#include <cstdint>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/av/MediaFile.h"
#include "platform/av/SoundPlacement.h"
#include "platform/core/Error.h"

namespace tessaly {

namespace {

// A damaged header may state any length: one beyond what ticks can count saturates rather than
// overflowing.
TimeSpan ticks(std::int64_t value, AVRational timeBase)
{
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10;
    if (value <= 0) {
        return TimeSpan{0};
    }
    const std::int64_t rescaled = av_rescale_q(value, timeBase, AVRational{1, 10'000'000});
    return TimeSpan{rescaled < 0 ? limit : std::min(rescaled, limit)}; // INT64_MIN: it overflowed
}

} // namespace

ProbedMedia probeMedia(const std::filesystem::path& path, AfterProbing after)
{
    OpenedMediaFile opened = openMediaFile(path);
    if (!opened.file) {
        return {};
    }
    ProbedMedia media;
    const int stream = chooseSoundStream(opened.file.get());
    if (stream < 0) {
        // Without sound the container's own length is used, counted in microseconds: 1,500,000
        // becomes 15,000,000 ticks.
        if (opened.file->duration != AV_NOPTS_VALUE && opened.file->duration > 0) {
            media.duration = ticks(opened.file->duration, AVRational{1, AV_TIME_BASE});
        }
        return media;
    }
    media.hasAudioTrack = true;
    try {
        const SoundSpan span = measureSound(opened.file.get(), stream);
        std::int64_t length = 0;
        if (__builtin_add_overflow(span.lead, span.shown, &length)) {
            length = std::numeric_limits<std::int64_t>::max();
        }
        media.duration = ticks(length, span.timeBase);
        // Reading packets moves the demuxer to the end of the file, so only a context that was
        // measured from its index is handed on.
        if (after == AfterProbing::KeepForReopening && !span.readPackets) {
            offerForReopening(std::move(opened.file));
        }
    } catch (const MediaError& error) {
        // The duration is still zero here while hasAudioTrack stays true, so damaged sound differs
        // from a file without sound.
        media.damage = error.what();
    }
    return media;
}

TimeSpan probeMediaDuration(const std::filesystem::path& path)
{
    return probeMedia(path).duration;
}

} // namespace tessaly
