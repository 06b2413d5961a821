#include "compose/VideoComposer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/core/Background.h"
#include "platform/core/Error.h"
#include "platform/core/UniqueFd.h"
#include "platform/media/MediaComposition.h"

namespace tessaly {

namespace {

const QString kRenderedName = QStringLiteral("rendered.mp4");

QString slideText(const Slide& slide)
{
    return slide.FileName.isEmpty() ? QStringLiteral("slide %1").arg(slide.Number)
                                    : QStringLiteral("slide %1 (%2)").arg(slide.Number).arg(slide.FileName);
}

// A file of our own in the working folder to render into, so that "rendered*.mp4" only ever names a
// finished video. Removed when this goes out of scope unless it was moved onto its final name.
class RenderTarget {
public:
    explicit RenderTarget(const StorageFolder& folder)
    {
        std::string pattern = (folder.path() / ".tessaly-render-XXXXXX.mp4").string();
        const UniqueFd fd(::mkostemps(pattern.data(), 4, O_CLOEXEC));
        if (!fd.valid()) {
            throw IOError(QStringLiteral("creating a temporary file in %1: %2")
                              .arg(folder.Path(), QString::fromLocal8Bit(std::strerror(errno))));
        }
        // mkostemps makes the file private; the video is an ordinary document.
        if (::fchmod(fd.get(), 0644) != 0) {
            const int error = errno;
            std::error_code ignored;
            std::filesystem::remove(pattern, ignored);
            throw IOError(QStringLiteral("setting the permissions of %1: %2")
                              .arg(QString::fromStdString(pattern), QString::fromLocal8Bit(std::strerror(error))));
        }
        path_ = pattern;
    }
    ~RenderTarget()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    StorageFile file() const { return StorageFile(path_); }

    // Reserves "rendered.mp4" (or the next free variant) and moves the finished video onto it.
    StorageFile publish(const StorageFolder& folder)
    {
        StorageFile reserved = folder.createFile(kRenderedName, CreationCollisionOption::GenerateUniqueName);
        std::error_code error;
        std::filesystem::rename(path_, reserved.path(), error);
        if (error) {
            std::error_code ignored;
            std::filesystem::remove(reserved.path(), ignored);
            throw IOError(QStringLiteral("moving the rendered video onto %1: %2")
                              .arg(reserved.Path(), QString::fromStdString(error.message())));
        }
        path_.clear();
        return reserved;
    }

private:
    std::filesystem::path path_;
};

struct Prepared {
    MediaComposition composition;
    MediaEncodingProfile profile;
};

// Reads every file's header first, so a wrong file fails before any encoding.
Prepared prepare(const SlideList& slides, const StorageFile& recording, std::uint32_t bitrate)
{
    Prepared prepared;
    MediaComposition& composition = prepared.composition;

    const MediaClip recordingClip = MediaClip::createFromFile(recording);
    if (recordingClip.EmbeddedAudioTracks().empty()) {
        throw InvalidOperationError(QStringLiteral("the recording %1 has no audio track").arg(recording.Path()));
    }
    const EmbeddedAudioTrack& audio = recordingClip.EmbeddedAudioTracks().front();
    composition.BackgroundAudioTracks.push_back(BackgroundAudioTrack::CreateFromEmbeddedAudioTrack(audio));

    for (const auto& slide : slides) {
        composition.Clips.push_back(MediaClip::createFromImageFile(*slide->File, slide->Duration));
    }

    const QSize size = composition.Clips.front().imageSize();
    MediaEncodingProfile& profile = prepared.profile;
    profile = composition.CreateDefaultEncodingProfile();
    profile.Video.Height = static_cast<std::uint32_t>(size.height());
    profile.Video.Width = static_cast<std::uint32_t>(size.width());
    profile.Video.Bitrate = bitrate;
    profile.Video.FrameRate.Numerator = 5;
    profile.Video.FrameRate.Denominator = 1;
    profile.Audio.Bitrate = audio.GetAudioEncodingProperties().Bitrate;
    return prepared;
}

const char* reasonText(TranscodeFailureReason reason)
{
    switch (reason) {
    case TranscodeFailureReason::None: return "none";
    case TranscodeFailureReason::InvalidProfile: return "the output settings cannot be rendered";
    case TranscodeFailureReason::CodecNotFound: return "no encoder for the output";
    case TranscodeFailureReason::Unknown: break;
    }
    return "unknown failure";
}

} // namespace

TimeSpan scheduleTime(const Slide& slide)
{
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10'000;
    return std::chrono::duration_cast<TimeSpan>(std::chrono::milliseconds(std::clamp(slide.Time, -limit, limit)));
}

TimeSpan slideStart(const SlideList& slides, std::size_t index)
{
    return index == 0 ? TimeSpan{0} : scheduleTime(*slides[index]);
}

std::vector<TimeSpan> slideDurations(const SlideList& slides, TimeSpan recordingDuration)
{
    if (slides.empty()) {
        throw InvalidOperationError(std::string("there are no slides to compose"));
    }
    if (recordingDuration < scheduleTime(*slides.back())) {
        throw OutOfRangeError(std::string("Audio is not long enough. Wrong file chosen?"));
    }
    std::vector<TimeSpan> durations(slides.size());
    TimeSpan end = recordingDuration;
    for (std::size_t i = slides.size(); i-- > 0;) {
        const TimeSpan start = slideStart(slides, i);
        if (start > end) {
            throw OutOfRangeError(QStringLiteral("%1 starts at %2 ms, after the next slide: the schedule is out of order")
                                      .arg(slideText(*slides[i]))
                                      .arg(slides[i]->Time));
        }
        durations[i] = end - start;
        end = start;
    }
    return durations;
}

QCoro::Task<StorageFile> VideoComposer::ComposeAsync(SlideList slides, StorageFile recording, TimeSpan recordingDuration,
                                                     StorageFolder workdir, std::uint32_t bitrate, Progress onProgress,
                                                     std::stop_token stop)
{
    // Read before the first wait: the caller need not keep this object alive while the task runs.
    const RenderTuning renderTuning = tuning;
    if (slides.empty()) {
        throw InvalidOperationError(std::string("there are no slides to compose"));
    }
    for (const auto& slide : slides) {
        if (!slide->File) {
            throw InvalidArgumentError(QStringLiteral("%1 has no downloaded image").arg(slideText(*slide)));
        }
    }
    if (bitrate == 0) {
        throw InvalidArgumentError(std::string("the video bitrate must be more than 0 bits per second"));
    }
    const std::vector<TimeSpan> durations = slideDurations(slides, recordingDuration);
    for (std::size_t i = 0; i < slides.size(); ++i) {
        slides[i]->Duration = durations[i];
    }

    auto preparing = runInBackground([slides, recording, bitrate] { return prepare(slides, recording, bitrate); });
    Prepared prepared = co_await std::move(preparing);

    prepared.composition.tuning = renderTuning;
    auto target = std::make_shared<RenderTarget>(workdir);
    auto rendering = prepared.composition.RenderToFileAsync(target->file(), MediaTrimmingPreference::Fast,
                                                            prepared.profile, std::move(onProgress), stop);
    const TranscodeFailureReason reason = co_await std::move(rendering);
    if (reason != TranscodeFailureReason::None) {
        throw MediaError(QStringLiteral("rendering the video for %1 failed: %2").arg(recording.Path(), reasonText(reason)));
    }
    if (stop.stop_requested()) {
        throw OperationCanceledError(std::string("composing the video was stopped"));
    }
    auto publishing = runInBackground([target, workdir] { return target->publish(workdir); });
    co_return co_await std::move(publishing);
}

} // namespace tessaly
