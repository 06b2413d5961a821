#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "platform/storage/Storage.h"
#include "render/RenderClip.h"

namespace tessaly {

struct FrameRatio {
    std::uint32_t Numerator = 30;
    std::uint32_t Denominator = 1;
};

struct VideoSettings {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    // Target average in bits per second; the video stays at or below it.
    std::uint32_t Bitrate = 0;
    FrameRatio FrameRate;
};

// Output settings. The container is always MP4, the video H.264 (Constrained Baseline, yuv420p), the
// audio AAC-LC; Audio.Bitrate is used when the audio has to be encoded (AAC sources are copied).
struct OutputSettings {
    VideoSettings Video;
    SoundSettings Audio;
};

enum class Trimming { Fast, Precise };

enum class RenderFailure { None, Unknown, InvalidProfile, CodecNotFound };

// Knobs for measuring; the defaults are what the program uses.
struct RenderTuning {
    // The fastest preset whose key frames stay as small as veryfast's, in two thirds of its time:
    // ultrafast leaves out 4x4 intra prediction, and text slides grow by a third without it; faster
    // spends ten times as long, on trellis quantisation, for 4 % fewer bytes.
    std::string keyFramePreset = "superfast";
    int firstQp = 20;
    // x264 threads (slices) per key frame; 0 means 1: the slides are spread over the cores instead.
    int encoderThreads = 0;
    // The cores the workers that decode and encode the coming slides are planned for (how many of
    // them, and how many encoders they share, also follows the memory); 0 means those this process
    // may use.
    int workerThreads = 0;
};

// The frame shown at `at`: times are rounded to the nearest frame, the way every clip is placed.
std::int64_t frameAt(TimeSpan at, const FrameRatio& rate);
// Where a frame starts, to the nearest tick.
TimeSpan frameStart(std::int64_t frame, const FrameRatio& rate);

// A named point of the video that players list in their chapter menu.
struct VideoChapter {
    TimeSpan Start{0};
    QString Title;
};

// Still-image clips played back to back from time zero over background audio, rendered to MP4.
class RenderJob {
public:
    // Called on the render thread with 0..100.
    using Progress = std::function<void(double percent)>;

    std::vector<RenderClip> Clips;
    std::vector<SoundTrack> SoundTracks;
    // In order, the first at time zero, each on a different frame; none for a video without chapters.
    std::vector<VideoChapter> Chapters;
    RenderTuning tuning;

    // 30 fps, no size and no bitrate yet: the caller sets those.
    OutputSettings defaultOutputSettings() const;

    // Renders on a worker thread and resumes the caller on its own thread. Errors (MediaError naming the
    // file, OperationCanceledError on a stop request) are thrown; a profile that cannot be rendered
    // completes with InvalidProfile and writes nothing. The destination is overwritten; after a failure
    // it holds garbage, so the caller renders into a file of its own.
    QCoro::Task<RenderFailure> renderToFileAsync(LocalFile destination, Trimming trimming, OutputSettings profile,
                                                 Progress progress = {}, std::stop_token stop = {}) const;

    // The same on the calling thread.
    RenderFailure renderToFile(const LocalFile& destination, const OutputSettings& profile, const Progress& progress,
                               std::stop_token stop) const;
};

} // namespace tessaly
