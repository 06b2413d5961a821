#pragma once

// The recording's AAC sound as the MP4 writer copies it: what its sample description says, how it is
// placed against the video, and where each sample's bytes are.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

struct AacTrack {
    std::uint32_t timescale = 0; // of every duration below
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::vector<std::uint8_t> audioSpecificConfig;
    std::uint32_t bufferSize = 0; // the largest sample
    std::uint32_t maxBitrate = 0; // over any second
    std::uint32_t avgBitrate = 0;
    std::uint64_t sampleCount = 0;
    std::uint64_t durationRuns = 0; // runs of samples of one duration
    std::uint64_t bytes = 0; // of all samples
    // The sound starts `lead` after the video (silent until then); of its samples, the first
    // `priming` are the encoder's and not shown, the next `shown` are.
    std::int64_t lead = 0;
    std::int64_t priming = 0;
    std::int64_t shown = 0;
};

struct AudioSample {
    std::uint64_t offset = 0; // in the file the samples lie in
    std::uint32_t size = 0;
    std::uint32_t duration = 0; // in the track's timescale
};

// The file the samples lie in, read by range.
class AudioSampleBytes {
public:
    virtual ~AudioSampleBytes() = default;
    // Fills all of `bytes` from `offset` on; throws, naming the file, when it cannot.
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
};

} // namespace tessaly
