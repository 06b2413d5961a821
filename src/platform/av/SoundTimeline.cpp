#include "platform/av/SoundTimeline.h"

#include "platform/core/WideInt.h"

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
// A jump forward of more than an hour is a broken clock, not a lost part of a lecture: closed up.
constexpr AVRational kLongestHole{3600, 1};

// Far beyond any recording, and far enough from the limits of 64 bits that sums of a few never overflow.
constexpr std::int64_t kLongest = std::int64_t{1} << 60;

std::int64_t clamped(Int128 value)
{
    return std::int64_t(std::clamp<Int128>(value, -kLongest, kLongest));
}

std::int64_t ticks(AVRational seconds, AVRational timeBase)
{
    return av_rescale_q(1, seconds, timeBase);
}

} // namespace

SoundTimeline::SoundTimeline(AVRational timeBase, std::int64_t granule, bool jumpsRestart)
    : granule_(std::max<std::int64_t>(granule, 1)),
      // A whole packet moved is at most half of one from its place: move it only where that is nearer.
      tolerance_(std::max(ticks(kTolerance, timeBase), granule_ / 2)), restartBack_(ticks(kRestartBack, timeBase)),
      restartForward_(ticks(jumpsRestart ? kRestartForward : kLongestHole, timeBase))
{
}

SoundTimeline::Placed SoundTimeline::place(std::int64_t pts, std::int64_t length)
{
    Placed placed;
    length = std::clamp<std::int64_t>(length, 0, kLongest);
    if (pts == AV_NOPTS_VALUE) {
        pts = clamped(Int128(offset_) + placed_);
    }
    pts = std::clamp(pts, -kLongest, kLongest); // a damaged file's timestamps may be anything
    if (!origin_) {
        origin_ = pts;
        offset_ = pts;
    }
    const Int128 early = Int128(offset_) + placed_ - pts; // > 0: it overlaps what is placed
    if (early > restartBack_ || -early > restartForward_) {
        offset_ = clamped(Int128(pts) - placed_);
    } else if (-early > tolerance_) {
        const auto hole = std::int64_t(-early);
        placed.silence = granule_ == 1 ? hole : (hole + granule_ / 2) / granule_ * granule_;
    } else if (early > tolerance_) {
        placed.trim = granule_ == 1 ? std::min(std::int64_t(early), length) : length;
    }
    placed_ = clamped(Int128(placed_) + placed.silence + length - placed.trim);
    return placed;
}

} // namespace tessaly
