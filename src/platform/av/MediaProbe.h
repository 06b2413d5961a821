#pragma once

#include <filesystem>
#include <string>

#include "platform/core/TimeSpan.h"

namespace tessaly {

// What a recording holds, read in one opening of the file.
struct ProbedMedia {
    // The playing time: from the recording's start to the end of the sound a player plays (a video
    // lasts as long as its sound); the container's length when it has no sound; zero when the file is
    // not media, states no length, or is damaged.
    TimeSpan duration{0};
    // Whether it holds a sound track the composer can use. The playing time alone does not tell: a
    // silent screen recording has one too.
    bool hasAudioTrack = false;
    // Why a file that is media cannot be used ("the sound of ... stops at 12.0 s although ..."),
    // empty when it can.
    std::string damage;
};

enum class AfterProbing {
    Close,
    // Offered for reopening when measuring it read no packet: for a probe that the file's use follows.
    KeepForReopening,
};

// Exact where the container is: the sound's length is counted from its packets wherever the
// container does not list them all (libavformat only estimates an ADTS file's length from its
// bitrate, for one), so it may read the whole sound.
ProbedMedia probeMedia(const std::filesystem::path& path, AfterProbing after = AfterProbing::Close);

// The playing time alone, for readers that need no more.
TimeSpan probeMediaDuration(const std::filesystem::path& path);

} // namespace tessaly
