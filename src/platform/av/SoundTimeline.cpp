#include "platform/av/SoundTimeline.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace tessaly {

namespace {

// Small enough that a sound is never further than this from its slides; large enough that the
// millisecond rounding of Matroska's and FLV's timestamps, and the jitter of recorders that stamp
// sound with the system clock, never move it.
constexpr AVRational kTolerance{15, 1000};
constexpr AVRational kRestartBack{1, 1};
constexpr AVRational kRestartForward{10, 1};

std::int64_t ticks(AVRational seconds, AVRational timeBase)
{
    return av_rescale_q(1, seconds, timeBase);
}

} // namespace

SoundTimeline::SoundTimeline(AVRational timeBase, std::int64_t granule, bool jumpsRestart)
    : granule_(std::max<std::int64_t>(granule, 1)),
      // A whole packet moved is at most half of one from its place: move it only where that is nearer.
      tolerance_(std::max(ticks(kTolerance, timeBase), granule_ / 2)), restartBack_(ticks(kRestartBack, timeBase))
{
    if (jumpsRestart) {
        restartForward_ = ticks(kRestartForward, timeBase);
    }
}

SoundTimeline::Placed SoundTimeline::place(std::int64_t pts, std::int64_t length)
{
    Placed placed;
    if (pts == AV_NOPTS_VALUE) {
        pts = offset_ + placed_;
    }
    if (!origin_) {
        origin_ = pts;
        offset_ = pts;
    }
    const std::int64_t early = offset_ + placed_ - pts; // > 0: it overlaps what is placed
    if (early > restartBack_ || (restartForward_ && -early > *restartForward_)) {
        offset_ = pts - placed_;
    } else if (-early > tolerance_) {
        const std::int64_t hole = -early;
        placed.silence = granule_ == 1 ? hole : (hole + granule_ / 2) / granule_ * granule_;
        corrected_ = true;
    } else if (early > tolerance_) {
        placed.trim = granule_ == 1 ? std::min(early, length) : length;
        corrected_ = true;
    }
    placed_ += placed.silence + length - placed.trim;
    return placed;
}

} // namespace tessaly
