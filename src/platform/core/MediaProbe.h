#pragma once

#include <filesystem>

#include "platform/core/TimeSpan.h"

namespace tessaly {

// The playing time of a media file as its container reports it; zero when the file is not media or
// states no length.
TimeSpan probeMediaDuration(const std::filesystem::path& path);

} // namespace tessaly
