#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoroTask>

#include "platform/core/TimeSpan.h"
#include "platform/storage/Storage.h"
#include "render/RenderJob.h"
#include "slides/Slide.h"

namespace tessaly {

// A slide's Time from the schedule. Schedule times come from outside; one beyond what a tick count can
// hold saturates instead of overflowing, which keeps every comparison with a recording's length right.
TimeSpan scheduleTime(const Slide& slide);

// Where slide `index` starts in the video: the first at 0, whatever its own time (taking that as time
// zero would show every slide early and cut the end of the recording), every other at its scheduleTime.
TimeSpan slideStart(const SlideList& slides, std::size_t index);

// How long each slide is shown: from its slideStart until the next one starts, the last until the
// recording ends. Fails with an OutOfRangeError ("Audio is not long enough. Wrong file chosen?") when
// the recording ends before the last slide's time, or naming the slide that starts after the next one.
// The composer times the video with it, and the window and the command line check a job with it before
// anything is downloaded.
std::vector<TimeSpan> slideDurations(const SlideList& slides, TimeSpan recordingDuration);

// The video bitrate, in bits per second, when the user sets none.
inline constexpr std::uint32_t kDefaultBitrate = 90000;

// Where the finished video goes: by default "rendered.mp4" in the working folder, or the next free
// variant of that name; or exactly `file` (absolute), which an existing file blocks unless `replace`.
struct VideoOutput {
    std::optional<std::filesystem::path> file;
    bool replace = false;
};

// Turns the downloaded slides and the lecture recording into one MP4. Widget-free: the page and the
// command line both call it with their own inputs.
class VideoComposer {
public:
    // Called from the render thread with 0..100; must be thread-safe and cheap (callers post it to
    // their UI thread).
    using Progress = std::function<void(double percent)>;

    // Writes every slide's Duration, renders the slides over the recording's first audio track into
    // the output (VideoOutput) and returns that file. The video has a chapter at every slide
    // (slideChapters), written also as WebVTT beside it (chaptersPathFor: "rendered.chapters.vtt").
    // Fails (exceptions from platform/core/Error.h) as the behaviour says; on any failure or a stop
    // request no rendered*.mp4 and no temporary file is left.
    QCoro::Task<LocalFile> ComposeAsync(SlideList slides, LocalFile recording, TimeSpan recordingDuration,
                                        WorkingFolder workdir, std::uint32_t bitrate, Progress onProgress,
                                        std::stop_token stop = {}, VideoOutput output = {});

    // Encoder and thread settings; the defaults are the program's, the benchmark varies them.
    RenderTuning tuning;
    // Writes the slides' text (slideTextFile) beside the video too: "rendered.slides.txt".
    bool withSlideText = false;
};

} // namespace tessaly
