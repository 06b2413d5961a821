#pragma once

// Opening a media file with libavformat: the one way the probes and the media layer do it, so that
// every file is parsed under the same limits.

#include <filesystem>
#include <memory>

struct AVFormatContext;

namespace tessaly {

struct MediaFileCloser {
    void operator()(AVFormatContext* context) const;
};
using MediaFile = std::unique_ptr<AVFormatContext, MediaFileCloser>;

// A file's container opened and its streams' parameters read, or the step that failed and why.
struct OpenedMediaFile {
    MediaFile file;                // null when a step failed
    int error = 0;                 // FFmpeg's code for the failed step
    const char* failedStep = "";   // "opening" or "reading the streams of"
};

OpenedMediaFile openMediaFile(const std::filesystem::path& path);

} // namespace tessaly
