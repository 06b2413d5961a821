#pragma once

#include <filesystem>

#include "platform/core/TimeSpan.h"

namespace tessaly {

// What a recording's container says of it, read in one opening of the file.
struct ProbedMedia {
    // The playing time; zero when the file is not media or states no length.
    TimeSpan duration{0};
    // Whether it holds a sound track the composer can use. The playing time alone does not tell: a
    // silent screen recording has one too.
    bool hasAudioTrack = false;
};

ProbedMedia probeMedia(const std::filesystem::path& path);

// The playing time alone, for readers that need no more.
TimeSpan probeMediaDuration(const std::filesystem::path& path);

} // namespace tessaly
