#include "platform/core/MediaProbe.h"

#include <algorithm>
#include <cstdint>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/core/MediaFile.h"

namespace tessaly {

ProbedMedia probeMedia(const std::filesystem::path& path)
{
    const OpenedMediaFile opened = openMediaFile(path);
    if (!opened.file) {
        return {};
    }
    ProbedMedia media;
    if (opened.file->duration != AV_NOPTS_VALUE && opened.file->duration > 0) {
        // AV_TIME_BASE is microseconds; a tick is 100 ns. A damaged header may state any length: one
        // beyond what ticks can count saturates rather than overflowing.
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10;
        media.duration = TimeSpan{std::min(opened.file->duration, limit) * 10};
    }
    media.hasAudioTrack = av_find_best_stream(opened.file.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    return media;
}

TimeSpan probeMediaDuration(const std::filesystem::path& path)
{
    return probeMedia(path).duration;
}

} // namespace tessaly
