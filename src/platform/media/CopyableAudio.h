#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "platform/media/Mp4AudioTrack.h"

namespace tessaly {

// The recording's sound as an AAC track in an MP4 file, which the writer copies by file range: the
// recording itself when it already is one (the usual case: lecture recordings are AAC in MP4), otherwise
// a scratch file it is converted into first, removed again with this object.
class CopyableAudio {
public:
    using Progress = std::function<void(double fraction)>;

    // `scratch` is where a conversion goes; it must not exist. `bitrate` is for encoding non-AAC sound.
    CopyableAudio(const std::filesystem::path& recording, int streamIndex, std::int64_t bitrate,
                  std::filesystem::path scratch, const Progress& progress, std::stop_token stop);
    ~CopyableAudio();
    CopyableAudio(const CopyableAudio&) = delete;
    CopyableAudio& operator=(const CopyableAudio&) = delete;

    bool converted() const { return converted_; }
    mp4::Mp4AudioTrack& track() { return *track_; }

private:
    void convert(int streamIndex, std::int64_t bitrate, const Progress& progress, std::stop_token stop);

    const std::filesystem::path recording_;
    const std::filesystem::path scratch_;
    bool converted_ = false;
    std::unique_ptr<mp4::Mp4AudioTrack> track_;
};

} // namespace tessaly
