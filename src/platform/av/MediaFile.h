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
    MediaFile file; // null when a step failed
    int error = 0; // FFmpeg's code for the failed step
    const char* failedStep = ""; // "opening" or "reading the streams of"
};

// The file offered for reopening when it is the same, unchanged file; otherwise opened afresh.
OpenedMediaFile openMediaFile(const std::filesystem::path& path);

// Opening a long recording builds libavformat's index of every sample, 30 ms and 26 MB for three hours,
// and a render opens its recording three times in a row: to check it, to list its tracks, to copy its
// sound. A file that no packet has been read from is as good as a new opening, so whoever is done with
// one may hand it on to the next opening of the same file, as long as the file has not changed (same
// device, inode, size and modification time). One is kept at a time: a newer offer replaces it.
void offerForReopening(MediaFile file);

// Closes the file offered and not taken, if any: a render does, so that no index outlives it.
void forgetFileForReopening();

} // namespace tessaly
