#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "platform/av/LibAv.h"
#include "platform/core/UniqueFd.h"
#include "render/audio/AudioSource.h"
#include "render/mp4/AacTrack.h"

struct AVStream;

namespace tessaly {

// The recording's sound as AAC samples in an MP4 file, which the writer copies by file range: the
// recording itself when libavformat's index lists its AAC samples each lasting one frame (the usual
// case: lecture recordings are AAC in MP4), otherwise a scratch file the sound is copied into (AAC in
// any other container, placed on the recording's clock) or encoded into first (other codecs, and AAC
// whose copy cannot keep that clock), removed again with this object.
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
    // Into the scratch file; a copy that cannot keep the recording's time throws
    // AudioSource::CopyCannotKeepTime, and is then done again as an encoding.
    Placement convert(int streamIndex, std::int64_t bitrate, AudioSource::Mode mode, const Progress& progress,
                      const std::stop_token& stop);
    // Takes what the writer needs from the index of `stream` in `file` (opened as `samples`) and lets
    // the file go: the demuxer's own index costs some 60 bytes a sample (26 MB for three hours), this
    // one 2.
    void copyFrom(av::Input file, const std::filesystem::path& samples, AVStream& stream, int entries,
                  std::int64_t lastTicks, const Placement& placement);

    // Samples from `first` on lie back to back from `offset`, until the next stretch.
    struct Stretch {
        std::uint64_t offset = 0;
        std::uint32_t first = 0;
    };
    // `count` samples in a row that last `ticks` each.
    struct TickRun {
        std::uint32_t count = 0;
        std::uint32_t ticks = 0;
    };

    const std::filesystem::path recording_;
    const std::filesystem::path scratch_;
    bool converted_ = false;
    std::filesystem::path samplesFile_; // the recording, or the scratch file
    UniqueFd bytes_;
    AacTrack track_;
    std::vector<std::uint16_t> sizes_;
    std::vector<Stretch> stretches_;
    std::vector<TickRun> tickRuns_;
    // Where next() is.
    std::uint32_t nextSample_ = 0;
    std::uint64_t nextOffset_ = 0;
    std::size_t nextStretch_ = 0;
    std::size_t tickRun_ = 0;
    std::uint32_t leftInTickRun_ = 0;
};

} // namespace tessaly
