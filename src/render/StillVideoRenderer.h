#pragma once

#include <filesystem>
#include <stop_token>

#include "render/MediaComposition.h"

namespace tessaly {

// The work of MediaComposition::renderToFile: blocking, on the calling thread plus decoding threads.
TranscodeFailureReason renderStillVideo(const MediaComposition& composition, const std::filesystem::path& destination,
                                        const MediaEncodingProfile& profile, const MediaComposition::Progress& progress,
                                        std::stop_token stop);

} // namespace tessaly
