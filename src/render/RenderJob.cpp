#include "render/RenderJob.h"

#include "platform/core/Background.h"
#include "platform/core/WideInt.h"
#include "render/StillVideoRenderer.h"

namespace tessaly {

std::int64_t frameAt(TimeSpan at, const FrameRatio& rate)
{
    // ticks * num / (den * ticks per second), halves away from zero
    const Int128 scaled = Int128(at.count()) * rate.Numerator;
    const Int128 divisor = Int128(rate.Denominator) * TimeSpan::period::den;
    const Int128 half = divisor / 2;
    return std::int64_t(scaled >= 0 ? (scaled + half) / divisor : -((-scaled + half) / divisor));
}

TimeSpan frameStart(std::int64_t frame, const FrameRatio& rate)
{
    const Int128 scaled = Int128(frame) * rate.Denominator * TimeSpan::period::den;
    const Int128 half = rate.Numerator / 2;
    return TimeSpan(
        std::int64_t(scaled >= 0 ? (scaled + half) / rate.Numerator : -((-scaled + half) / rate.Numerator)));
}

OutputSettings RenderJob::defaultOutputSettings() const
{
    return {};
}

RenderFailure RenderJob::renderToFile(const LocalFile& destination, const OutputSettings& profile,
                                      const Progress& progress, std::stop_token stop) const
{
    return renderStillVideo(*this, destination.path(), profile, progress, std::move(stop));
}

QCoro::Task<RenderFailure> RenderJob::renderToFileAsync(LocalFile destination, Trimming /*trimming*/,
                                                        OutputSettings profile, Progress progress,
                                                        std::stop_token stop) const
{
    // Still clips are never trimmed, so both trimming preferences render the same. The copy keeps the
    // render independent of what the caller does with this composition meanwhile.
    auto task = runInBackground([composition = *this, destination, profile, progress, stop] {
        return composition.renderToFile(destination, profile, progress, stop);
    });
    co_return co_await std::move(task);
}

} // namespace tessaly
