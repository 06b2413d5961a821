#pragma once

// A frame of silence in the AAC of a recording, to fill a hole in its sound where its packets are
// copied. Only plain AAC-LC of a standard channel configuration can take a frame from FFmpeg's encoder:
// the frame must decode under the recording's own description.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct AVCodecParameters;

namespace tessaly {

// Framed as `neighbour`, a packet of the recording's: in an ADTS header where the recording's packets
// have one (AAC in a transport stream), whose description then stands for the missing global one.
// nullopt when the recording's AAC is of a kind the encoder does not write (HE-AAC, 960-sample
// frames, a channel layout of its own): its holes must be filled by encoding the sound instead.
std::optional<std::vector<std::uint8_t>> silentAacFrame(const AVCodecParameters& recording,
                                                        std::span<const std::uint8_t> neighbour);

} // namespace tessaly
