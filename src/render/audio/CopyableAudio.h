#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>

#include "platform/av/LibAv.h"
#include "render/mp4/AacTrack.h"

struct AVIOContext;

namespace tessaly {

// The recording's sound as AAC samples in an MP4 file, which the writer copies by file range: the
// recording itself when libavformat's index lists its AAC samples (the usual case: lecture recordings
// are AAC in MP4), otherwise a scratch file the sound is copied (AAC in any other container) or
// encoded into first, removed again with this object.
class CopyableAudio : public AudioSampleBytes {
public:
    using Progress = std::function<void(double fraction)>;

    // `scratch` is where a conversion goes; it must not exist. `bitrate` is for encoding non-AAC sound.
    CopyableAudio(const std::filesystem::path& recording, int streamIndex, std::int64_t bitrate,
                  std::filesystem::path scratch, const Progress& progress, std::stop_token stop);
    ~CopyableAudio() override;
    CopyableAudio(const CopyableAudio&) = delete;
    CopyableAudio& operator=(const CopyableAudio&) = delete;

    bool converted() const { return converted_; }
    const AacTrack& track() const { return track_; }

    // The next sample in decoding order into `sample`; false after the last.
    bool next(AudioSample& sample);
    void read(std::uint64_t offset, std::span<std::uint8_t> bytes) override;

private:
    struct Placement {
        std::int64_t lead = 0;
        std::int64_t priming = 0;
        std::int64_t shown = 0;
    };
    Placement convert(int streamIndex, std::int64_t bitrate, const Progress& progress, std::stop_token stop);
    void copyFrom(av::Input file, int entries, std::int64_t lastTicks, const Placement& placement);

    struct ByteReaderCloser {
        void operator()(AVIOContext* context) const;
    };

    const std::filesystem::path recording_;
    const std::filesystem::path scratch_;
    bool converted_ = false;
    av::Input samples_; // the file the samples lie in, whose index lists them
    AVStream* stream_ = nullptr;
    std::unique_ptr<AVIOContext, ByteReaderCloser> bytes_;
    std::string bytesName_;
    AacTrack track_;
    int entries_ = 0;
    int nextEntry_ = 0;
    std::int64_t lastTicks_ = 0;
};

} // namespace tessaly
