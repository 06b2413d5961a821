#include "platform/media/MediaComposition.h"

#include "platform/core/Background.h"
#include "platform/media/StillVideoRenderer.h"

namespace tessaly {

MediaEncodingProfile MediaComposition::CreateDefaultEncodingProfile() const
{
    return {};
}

TranscodeFailureReason MediaComposition::renderToFile(const StorageFile& destination, const MediaEncodingProfile& profile,
                                                      const Progress& progress, std::stop_token stop) const
{
    return renderStillVideo(*this, destination.path(), profile, progress, std::move(stop));
}

QCoro::Task<TranscodeFailureReason> MediaComposition::RenderToFileAsync(StorageFile destination,
                                                                        MediaTrimmingPreference /*trimming*/,
                                                                        MediaEncodingProfile profile, Progress progress,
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
