#include "platform/core/MediaProbe.h"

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
        // AV_TIME_BASE is microseconds; a tick is 100 ns.
        media.duration = TimeSpan{opened.file->duration * 10};
    }
    media.hasAudioTrack = av_find_best_stream(opened.file.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    return media;
}

TimeSpan probeMediaDuration(const std::filesystem::path& path)
{
    return probeMedia(path).duration;
}

} // namespace tessaly
