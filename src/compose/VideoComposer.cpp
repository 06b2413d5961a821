#include "compose/VideoComposer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "compose/SlideChapters.h"
#include "platform/av/MediaFile.h"
#include "platform/core/Background.h"
#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/SystemError.h"
#include "platform/core/UsableCores.h"
#include "platform/storage/TemporaryFile.h"
#include "render/RenderJob.h"

namespace tessaly {

namespace {

const QString kRenderedName = QStringLiteral("rendered.mp4");
constexpr FrameRatio kFrameRate{5, 1};

QString slideText(const Slide& slide)
{
    return slide.FileName.isEmpty() ? QStringLiteral("slide %1").arg(slide.Number)
                                    : QStringLiteral("slide %1 (%2)").arg(slide.Number).arg(slide.FileName);
}

// A file of our own in the working folder to render into, so that "rendered*.mp4" only ever names a
// finished video; removed when it goes unless it was published. `extension`: the file's, with its dot,
// which players and editors go by.
std::shared_ptr<TemporaryFile> renderTarget(const WorkingFolder& folder, const std::string& extension)
{
    auto file = std::make_shared<TemporaryFile>(folder.path(), "render", std::string(), extension);
    // A temporary file is private to us; the video and its chapters are ordinary documents.
    if (::fchmod(file->fd(), 0644) != 0) {
        throwSystemError(QStringLiteral("setting the permissions of"), file->path(), errno);
    }
    return file;
}

// Moves the finished video onto the file the caller named: replacing what is there only when asked to,
// and never one that appeared since the name was checked.
LocalFile publishAsNamed(TemporaryFile& video, const VideoOutput& output)
{
    if (output.replace) {
        video.publish(*output.file);
    } else if (!video.publishIfFree(*output.file)) {
        throw IOError(QStringLiteral("%1 already exists").arg(pathText(*output.file)));
    }
    return LocalFile(*output.file);
}

struct Prepared {
    RenderJob composition;
    OutputSettings profile;
};

// Each slide's clip, its file read through, on up to four cores: one took 10 ms of a three-hour
// lecture's start, while the others waited. What fails is told for the first failing slide in the
// list, as when they were read in turn.
std::vector<RenderClip> stillClips(const SlideList& slides)
{
    std::vector<std::optional<RenderClip>> clips(slides.size());
    std::vector<std::exception_ptr> failures(slides.size());
    std::atomic<std::size_t> next{0};
    const auto readSome = [&] {
        for (std::size_t i = next++; i < slides.size(); i = next++) {
            try {
                clips[i].emplace(RenderClip::createFromImageFile(*slides[i]->File, slides[i]->Duration));
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    {
        // Whole files are read at once, so more readers would mostly hold more memory.
        const auto readers = std::min<std::size_t>({std::size_t(usableCores()), slides.size(), 4});
        std::vector<std::jthread> helpers;
        for (std::size_t n = 1; n < readers; ++n) {
            helpers.emplace_back(readSome);
        }
        readSome();
    }
    std::vector<RenderClip> read;
    read.reserve(slides.size());
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (failures[i]) {
            std::rethrow_exception(failures[i]);
        }
        read.push_back(std::move(*clips[i]));
    }
    return read;
}

// Reads every file's header first, so a wrong file fails before any encoding.
Prepared prepare(const SlideList& slides, const LocalFile& recording, std::uint32_t bitrate)
try {
    Prepared prepared;
    RenderJob& composition = prepared.composition;

    const RenderClip recordingClip = RenderClip::createFromFile(recording);
    if (recordingClip.soundTracks().empty()) {
        throw InvalidOperationError(QStringLiteral("the recording %1 has no audio track").arg(recording.Path()));
    }
    const RecordingSound& audio = recordingClip.soundTracks().front();
    composition.SoundTracks.push_back(SoundTrack::fromRecordingSound(audio));

    composition.Clips = stillClips(slides);

    const QSize size = composition.Clips.front().imageSize();
    OutputSettings& profile = prepared.profile;
    profile = composition.defaultOutputSettings();
    profile.Video.Height = static_cast<std::uint32_t>(size.height());
    profile.Video.Width = static_cast<std::uint32_t>(size.width());
    profile.Video.Bitrate = bitrate;
    profile.Video.FrameRate.Numerator = kFrameRate.Numerator;
    profile.Video.FrameRate.Denominator = kFrameRate.Denominator;
    profile.Audio.Bitrate = audio.soundSettings().Bitrate;
    return prepared;
} catch (...) {
    forgetFileForReopening(); // the recording, offered to a render that does not come
    throw;
}

const char* reasonText(RenderFailure reason)
{
    switch (reason) {
    case RenderFailure::None:
        return "none";
    case RenderFailure::InvalidProfile:
        return "the output settings cannot be rendered";
    case RenderFailure::CodecNotFound:
        return "no encoder for the output";
    case RenderFailure::Unknown:
        break;
    }
    return "unknown failure";
}

} // namespace

TimeSpan scheduleTime(const Slide& slide)
{
    // Keeps a wildly large or negative Time from overflowing when milliseconds become the finer
    // units of a TimeSpan, by leaving room for a factor of 10,000.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10'000;
    return std::chrono::duration_cast<TimeSpan>(std::chrono::milliseconds(std::clamp(slide.Time, -limit, limit)));
}

// The first slide is shown from the very start whatever its Time says, so the video has a picture
// from the first frame.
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
            throw OutOfRangeError(
                QStringLiteral("%1 starts at %2 ms, after the next slide: the schedule is out of order")
                    .arg(slideText(*slides[i]))
                    .arg(slides[i]->Time));
        }
        durations[i] = end - start;
        end = start;
    }
    return durations;
}

QCoro::Task<LocalFile> VideoComposer::ComposeAsync(SlideList slides, LocalFile recording, TimeSpan recordingDuration,
                                                   WorkingFolder workdir, std::uint32_t bitrate, Progress onProgress,
                                                   std::stop_token stop, VideoOutput output)
{
    // Read before the first wait: the caller need not keep this object alive while the task runs.
    const RenderTuning renderTuning = tuning;
    const bool writeSlideText = withSlideText;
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
    prepared.composition.Chapters = slideChapters(slides, kFrameRate);
    const QByteArray chapterText =
        webVttChapters(prepared.composition.Chapters, frameStart(frameAt(recordingDuration, kFrameRate), kFrameRate));
    const std::optional<QByteArray> slideText =
        writeSlideText ? std::optional(slideTextFile(slides, kFrameRate)) : std::nullopt;
    // Rendered beside the output, so that publishing it is a rename.
    const WorkingFolder outputFolder = output.file ? WorkingFolder::fromPath(output.file->parent_path()) : workdir;
    std::shared_ptr<TemporaryFile> target = renderTarget(outputFolder, ".mp4");
    auto rendering = prepared.composition.renderToFileAsync(LocalFile(target->path()), Trimming::Fast, prepared.profile,
                                                            std::move(onProgress), stop);
    const RenderFailure reason = co_await std::move(rendering);
    if (reason != RenderFailure::None) {
        throw MediaError(
            QStringLiteral("rendering the video for %1 failed: %2").arg(recording.Path(), reasonText(reason)));
    }
    if (stop.stop_requested()) {
        throw OperationCanceledError(std::string("composing the video was stopped"));
    }
    auto publishing = runInBackground([target, workdir, outputFolder, output, chapterText, slideText] {
        const std::shared_ptr<TemporaryFile> chapters = renderTarget(outputFolder, ".vtt");
        chapters->write(chapterText.constData(), std::size_t(chapterText.size()));
        std::shared_ptr<TemporaryFile> text;
        if (slideText) {
            text = renderTarget(outputFolder, ".txt");
            text->write(slideText->constData(), std::size_t(slideText->size()));
        }
        LocalFile video = output.file ? publishAsNamed(*target, output) : workdir.publish(*target, kRenderedName);
        try {
            // Replaces what the names held: the chapters and text follow their video's name, whose
            // earlier video is gone.
            chapters->publish(chaptersPathFor(video.path()));
            if (text) {
                text->publish(slideTextPathFor(video.path()));
            }
        } catch (const IOError&) {
            // A video is handed over with its chapters (and text) or not at all. The names were the
            // new video's, so nothing of another video is removed.
            std::error_code ignored;
            std::filesystem::remove(video.path(), ignored);
            std::filesystem::remove(chaptersPathFor(video.path()), ignored);
            throw;
        }
        return video;
    });
    co_return co_await std::move(publishing);
}

} // namespace tessaly
