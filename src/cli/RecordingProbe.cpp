/*
 * Lets FFmpeg look for an audio stream in the opened file; a file that could not be opened counts
 * as having none.
 */
#include "cli/RecordingProbe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/core/MediaFile.h"

namespace tessaly::cli {

bool hasAudioTrack(const std::filesystem::path& path)
{
    const OpenedMediaFile opened = openMediaFile(path);
    return opened.file && av_find_best_stream(opened.file.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
}

} // namespace tessaly::cli
