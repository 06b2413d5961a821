#include "cli/ComposeJob.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include <QFile>

#include <unistd.h>

#include "Version.h"
#include "cli/Progress.h"
#include "compose/VideoComposer.h"
#include "platform/core/BitrateText.h"
#include "platform/core/Error.h"
#include "platform/core/Json.h"
#include "platform/core/MediaProbe.h"
#include "slides/SlideDownloader.h"
#include "slides/SlideSchedule.h"

namespace tessaly::cli {

namespace {

// Far more than any lecture's slide list; stops a wrong file (or an endless pipe) from filling memory.
constexpr qint64 kMaxSlideTextBytes = 64ll << 20;

QString toQString(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

QString seconds(TimeSpan span)
{
    return QStringLiteral("%1 s").arg(std::chrono::duration<double>(span).count(), 0, 'f', 3);
}

[[noreturn]] void slideDataError(const std::exception& error)
{
    throw InputError(("Cannot get slide data because: " + describeError(error)).toStdString());
}

StorageFolder checkWorkdir(const std::filesystem::path& path)
{
    try {
        // Absolute, so that the video's path printed at the end works from any folder.
        return StorageFolder::fromPath(std::filesystem::absolute(path));
    } catch (const std::exception& error) {
        throw InputError(("Working directory is not usable: " + describeError(error)).toStdString());
    }
}

// The same reader as the window's, and the two members the download needs, so that a stream without
// them is an input error before anything is created.
std::pair<QJsonObject, SlideList> checkSlides(const QString& text)
{
    try {
        QJsonObject stream = parseSlideStream(text);
        SlideList slides = readSlides(stream);
        json::getNamedString(stream, QStringLiteral("SlideBaseUrl"));
        json::getNamedString(stream, QStringLiteral("SlidePlaybackTicketId"));
        if (slides.empty()) {
            throw JsonError(QStringLiteral("member \"Slides\" is an empty array: there is nothing to render"));
        }
        return {std::move(stream), std::move(slides)};
    } catch (const Error& error) {
        slideDataError(error);
    }
}

TimeSpan checkRecording(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        const bool exists = std::filesystem::exists(path, error);
        throw InputError(QStringLiteral("Invalid audio file: %1 %2")
                             .arg(toQString(path), exists ? QStringLiteral("is not a file") : QStringLiteral("does not exist"))
                             .toStdString());
    }
    const ProbedMedia media = probeMedia(path);
    if (!media.damage.empty()) {
        throw InputError(QStringLiteral("Invalid audio file: %1").arg(QString::fromStdString(media.damage)).toStdString());
    }
    if (media.duration == TimeSpan::zero()) {
        throw InputError(
            QStringLiteral("Invalid audio file: %1 is not a recording with a playing time").arg(toQString(path)).toStdString());
    }
    if (!media.hasAudioTrack) {
        throw InputError(QStringLiteral("Invalid audio file: %1 has no sound track").arg(toQString(path)).toStdString());
    }
    return media.duration;
}

std::uint32_t checkBitrate(const std::optional<QString>& text)
{
    if (!text) {
        return kDefaultBitrate;
    }
    const auto bitrate = parseBitrate(*text);
    if (!bitrate || *bitrate == 0) {
        throw InputError(QStringLiteral("Bad bitrate value: \"%1\" (a whole number of bits per second, 1 to 4294967295)")
                             .arg(*text)
                             .toStdString());
    }
    return *bitrate;
}

[[noreturn]] void tooShort(const Slide& slide, TimeSpan start, TimeSpan end)
{
    throw InputError(QStringLiteral("Audio is not long enough. Wrong file chosen? (slide %1 starts at %2, "
                                    "after the end at %3)")
                         .arg(slide.Number)
                         .arg(seconds(start), seconds(end))
                         .toStdString());
}

// The composer's rule, walked the same way: the recording reaches the last slide's own time, each
// slide lasts until the next one starts, the last one until the recording ends, and none may last
// less than nothing.
void checkLength(const SlideList& slides, TimeSpan duration)
{
    const Slide& last = *slides.back();
    if (duration < scheduleTime(last)) {
        tooShort(last, scheduleTime(last), duration);
    }
    TimeSpan end = duration;
    for (std::size_t i = slides.size(); i-- > 0;) {
        const TimeSpan start = slideStart(slides, i);
        if (end < start) {
            tooShort(*slides[i], start, end);
        }
        end = start;
    }
}

} // namespace

void printError(const QString& line)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString readSlideText(const QString& source)
{
    QFile file;
    bool opened = false;
    const QString name = source == QLatin1String("-") ? QStringLiteral("standard input") : source;
    if (source == QLatin1String("-")) {
        if (::isatty(STDIN_FILENO) == 1) {
            // Someone typing or pasting the object by hand needs to know how to end it.
            std::fprintf(stderr, "Reading the slide data from standard input; end it with Ctrl-D.\n");
        }
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(source);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        throw InputError(QStringLiteral("Cannot read slide data from %1: %2").arg(name, file.errorString()).toStdString());
    }
    const QByteArray bytes = file.read(kMaxSlideTextBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        throw InputError(QStringLiteral("Cannot read slide data from %1: %2").arg(name, file.errorString()).toStdString());
    }
    if (bytes.size() > kMaxSlideTextBytes) {
        throw InputError(QStringLiteral("Cannot read slide data from %1: more than %2 MiB")
                             .arg(name)
                             .arg(kMaxSlideTextBytes >> 20)
                             .toStdString());
    }
    return QString::fromUtf8(bytes);
}

ComposeJob checkInputs(const ComposeInputs& inputs)
{
    StorageFolder workdir = checkWorkdir(inputs.workdir);
    auto [stream, slides] = checkSlides(inputs.slideText);
    const TimeSpan duration = checkRecording(inputs.recording);
    const std::uint32_t bitrate = checkBitrate(inputs.bitrate);
    checkLength(slides, duration);
    return ComposeJob{std::move(stream), std::move(slides), StorageFile(std::filesystem::absolute(inputs.recording)),
                      duration, std::move(workdir), bitrate};
}

QCoro::Task<Outcome> runJob(ComposeJob job, ProgressDisplay* progress, std::stop_token stop)
{
    const auto total = static_cast<double>(job.slides.size());
    progress->begin({QStringLiteral("Downloading slides"), QStringLiteral("slides/s"), total / 100.0});
    auto counted = std::make_shared<std::atomic<int>>(0);
    SlideDownloader::SlideCounted onSlideCounted = [counted, progress, total] {
        progress->report(100.0 * (counted->fetch_add(1) + 1) / total);
    };
    try {
        SlideDownloader downloader;
        auto download = downloader.DownloadAsync(job.slides, job.stream, job.workdir, onSlideCounted, stop);
        co_await std::move(download);
    } catch (const std::exception& error) {
        progress->finish();
        if (stop.stop_requested()) {
            co_return Outcome::Stopped;
        }
        printError("Error downloading slides (slide data expired?): " + describeError(error));
        co_return Outcome::Failed;
    }
    progress->finish();
    if (stop.stop_requested()) {
        // The download ended before it saw the request; the render must not start after it.
        co_return Outcome::Stopped;
    }

    const double recordingSeconds = std::chrono::duration<double>(job.duration).count();
    progress->begin({QStringLiteral("Rendering video"), QStringLiteral("x real time"), recordingSeconds / 100.0});
    VideoComposer::Progress onProgress = [progress](double percent) { progress->report(percent); };
    std::optional<StorageFile> video;
    try {
        VideoComposer composer;
        auto render = composer.ComposeAsync(job.slides, job.recording, job.duration, job.workdir, job.bitrate,
                                            onProgress, stop);
        video = co_await std::move(render);
    } catch (const std::exception& error) {
        progress->finish();
        if (stop.stop_requested()) {
            co_return Outcome::Stopped;
        }
        printError("Error rendering video (wrong file selected?): " + describeError(error));
        co_return Outcome::Failed;
    }
    progress->report(100);
    progress->finish();
    std::fprintf(stdout, "%s\n", video->Path().toLocal8Bit().constData());
    std::fflush(stdout);
    co_return Outcome::Done;
}

} // namespace tessaly::cli
