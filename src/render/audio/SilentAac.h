#pragma once

// A frame of silence in the AAC of a recording, to fill a hole in its sound where its packets are
// copied. Only plain AAC-LC of a standard channel configuration can take a frame from FFmpeg's encoder:
// the frame must decode under the recording's own description.

#include <cstdint>
#include <optional>
#include <vector>

struct AVCodecParameters;

namespace tessaly {

// nullopt when the recording's AAC is of a kind the encoder does not write (HE-AAC, 960-sample
// frames, a channel layout of its own): its holes must be filled by encoding the sound instead.
std::optional<std::vector<std::uint8_t>> silentAacFrame(const AVCodecParameters& recording);

} // namespace tessaly
