#pragma once

#include <filesystem>
#include <stop_token>

#include "render/RenderJob.h"

namespace tessaly {

// The work of RenderJob::renderToFile: blocking, on the calling thread plus decoding threads.
RenderFailure renderStillVideo(const RenderJob& composition, const std::filesystem::path& destination,
                               const OutputSettings& profile, const RenderJob::Progress& progress,
                               std::stop_token stop);

} // namespace tessaly
