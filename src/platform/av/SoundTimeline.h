#pragma once

// Where each piece of a sound (a packet, or a decoded frame) goes on the recording's clock: its
// position comes from its timestamp, its length from the samples it holds. Lengths taken from rounded
// timestamps (Matroska's and FLV's milliseconds) would make 1024-sample frames last 1008 and the sound
// run ahead of the slides; timestamps taken as gospel would turn every rounding into a click. So the
// pieces are laid end to end, and only where that puts a piece more than a tolerance away from its
// timestamp is the sound moved back into place: a hole in the timestamps (a lost segment of a
// transport stream) becomes silence, an overlap is cut. A timestamp that jumps back by more than a
// second starts the clock anew, as players do: the next link of a chained Ogg file counts from 0 again.

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/rational.h>
}

namespace tessaly {

class SoundTimeline {
public:
    // Pieces that can only be copied whole (a packet) are moved in steps of `granule`, their length;
    // decoded samples can be moved by any amount (granule 1). `jumpsRestart`: the container's
    // timestamps may jump forward as well as back (a transport stream's do at a discontinuity), and a
    // jump of more than ten seconds is such a discontinuity rather than a hole, as FFmpeg reads it.
    // In any container a jump forward of more than an hour is a broken clock and is closed up.
    SoundTimeline(AVRational timeBase, std::int64_t granule, bool jumpsRestart);

    // What to do with a piece of `length` ticks stamped `pts` (AV_NOPTS_VALUE: it follows the one
    // before): put `silence` ticks before it, cut `trim` ticks from its start (all of it: drop it).
    struct Placed {
        std::int64_t silence = 0;
        std::int64_t trim = 0;
    };
    Placed place(std::int64_t pts, std::int64_t length);

    // The timestamp of the first piece; where the timeline's tick 0 is.
    std::int64_t origin() const { return origin_.value_or(0); }
    // The ticks placed so far, silence included.
    std::int64_t length() const { return placed_; }

private:
    std::int64_t granule_;
    std::int64_t tolerance_; // how far from its timestamp a piece may lie unmoved
    std::int64_t restartBack_;
    std::int64_t restartForward_;
    std::optional<std::int64_t> origin_;
    std::int64_t offset_ = 0; // the timestamp that tick 0 of the timeline stands for, since the last restart
    std::int64_t placed_ = 0;
};

} // namespace tessaly
