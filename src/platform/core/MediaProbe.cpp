#include "platform/core/MediaProbe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/core/MediaFile.h"

namespace tessaly {

TimeSpan probeMediaDuration(const std::filesystem::path& path)
{
    const OpenedMediaFile opened = openMediaFile(path);
    if (!opened.file || opened.file->duration == AV_NOPTS_VALUE || opened.file->duration <= 0) {
        return TimeSpan{0};
    }
    // AV_TIME_BASE is microseconds; a tick is 100 ns.
    return TimeSpan{opened.file->duration * 10};
}

} // namespace tessaly
