/*
 * Checks everything the compose command was given and then runs the job. checkInputs calls one
 * check for each input and gathers the results in a ComposeJob; bad input leaves as InputError
 * before anything is downloaded. runJob takes that job, feeds the run's events to the progress
 * display and maps the result to an Outcome. Standard output carries nothing but the finished
 * video's path; progress, notes and errors go to standard error.
 */
#include "cli/ComposeJob.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "Version.h"
#include "cli/BitrateArgument.h"
#include "cli/Progress.h"
#include "cli/Terminal.h"
#include "compose/ComposeRun.h"
#include "compose/SlideChapters.h"
#include "compose/VideoComposer.h"
#include "compose/text/OcrLanguages.h"
#include "platform/av/MediaProbe.h"
#include "platform/core/Error.h"
#include "platform/core/Json.h"
#include "platform/core/PathText.h"
#include "slides/SlideDownloader.h"
#include "slides/SlideSchedule.h"
#include "slides/SlideStreamCheck.h"
#include "slides/SlideStreamFinder.h"

namespace tessaly::cli {

namespace {

// Marked noreturn so that checkSlides may end its catch block with this call and still return a
// value on every path.
[[noreturn]] void slideDataError(const std::exception& error)
{
    throw InputError(("Cannot get slide data because: " + describeError(error)).toStdString());
}

// Whatever goes wrong with the folder is rethrown as InputError, which runCommand reports as bad
// input and not as a failed run.
WorkingFolder checkWorkdir(const std::filesystem::path& path)
{
    try {
        // Absolute, so that the video's path printed at the end works from any folder.
        WorkingFolder folder = WorkingFolder::fromPath(std::filesystem::absolute(path));
        checkWorkingFolder(folder);
        return folder;
    } catch (const std::exception& error) {
        throw InputError(("Working directory is not usable: " + describeError(error)).toStdString());
    }
}

SlideStreamSearch searchSlideData(const SlideData& data)
{
    if (const auto* path = std::get_if<std::filesystem::path>(&data)) {
        try {
            // Only a file that cannot be read is reworded here; other errors pass on to
            // checkSlides.
            return findSlideStreamsInFile(*path);
        } catch (const IOError& error) {
            throw InputError(
                QStringLiteral("Cannot read slide data from %1").arg(readableText(error.what())).toStdString());
        }
    }
    return findSlideStreams(std::get<QByteArray>(data));
}

// With several streams found, --stream picks one; without it the user is shown what there is.
const FoundSlideStream& chooseStream(const SlideStreamSearch& search, const std::optional<QString>& stream)
{
    // Built before the choice because both refusals below show it. Numbering starts at 1, so
    // --stream 1 is found[0].
    QStringList listed;
    for (std::size_t i = 0; i < search.found.size(); ++i) {
        listed << QStringLiteral("  --stream %1: %2").arg(i + 1).arg(describeFoundStream(search.found[i]));
    }
    if (stream) {
        bool ok = false;
        const qulonglong n = stream->toULongLong(&ok);
        // Zero is refused because n - 1 would wrap around. With two streams found, 2 picks
        // found[1] and 3 is refused with the list.
        if (!ok || n == 0 || n > search.found.size()) {
            if (search.found.empty()) {
                onlySlideStream(search); // says what was looked for
            }
            throw InputError(QStringLiteral("Bad --stream value \"%1\": the slide data holds %2 slide stream%3:\n%4")
                                 .arg(readableText(argumentBytes(*stream)))
                                 .arg(search.found.size())
                                 .arg(search.found.size() == 1 ? "" : "s")
                                 .arg(listed.join(QLatin1Char('\n')))
                                 .toStdString());
        }
        return search.found[std::size_t(n - 1)];
    }
    if (search.found.size() > 1) {
        throw InputError(QStringLiteral("The slide data holds %1 slide streams; choose one with --stream N:\n%2")
                             .arg(search.found.size())
                             .arg(listed.join(QLatin1Char('\n')))
                             .toStdString());
    }
    return onlySlideStream(search);
}

// Three views of the same stream: its JSON for the run, its description for the user and its
// parsed slides. checkInputs unpacks them by position, so the order of the members matters.
struct CheckedSlides {
    QJsonObject stream;
    QString found;
    SlideList slides;
};

// The window's finder and its check of slide data, so that both refuse the same streams with the same
// words, before anything is created.
CheckedSlides checkSlides(const SlideData& data, const std::optional<QString>& stream)
{
    try {
        const SlideStreamSearch search = searchSlideData(data);
        const FoundSlideStream& found = chooseStream(search, stream);
        SlideList slides = checkSlideStream(found.stream);
        // The chosen stream may be a reference into search, which ends with this block, so its
        // JSON is copied into the result.
        return {found.stream, describeFoundStream(found), std::move(slides)};
    } catch (const Error& error) {
        slideDataError(error);
    }
}

TimeSpan checkRecording(const std::filesystem::path& path)
{
    std::error_code error;
    // The overloads with an error code return false instead of throwing, so a path that cannot be
    // examined is refused here too, before the prober opens it.
    if (!std::filesystem::is_regular_file(path, error)) {
        const bool exists = std::filesystem::exists(path, error);
        throw InputError(
            QStringLiteral("Invalid audio file: %1 %2")
                .arg(pathText(path), exists ? QStringLiteral("is not a file") : QStringLiteral("does not exist"))
                .toStdString());
    }
    const ProbedMedia media = probeMedia(path, AfterProbing::KeepForReopening); // the composer opens it next
    // Damage is reported ahead of the playing time and the sound track, so a file with several
    // problems gets the damage text.
    if (!media.damage.empty()) {
        throw InputError(QStringLiteral("Invalid audio file: %1").arg(readableText(media.damage)).toStdString());
    }
    if (media.duration == TimeSpan::zero()) {
        throw InputError(QStringLiteral("Invalid audio file: %1 is not a recording with a playing time")
                             .arg(pathText(path))
                             .toStdString());
    }
    if (!media.hasAudioTrack) {
        throw InputError(QStringLiteral("Invalid audio file: %1 has no sound track").arg(pathText(path)).toStdString());
    }
    return media.duration;
}

std::uint32_t checkBitrate(const std::optional<QString>& text)
{
    if (!text) {
        return kDefaultBitrate;
    }
    // "800k" becomes 800000, while "0" and "2m" give nothing and are refused below.
    const auto bitrate = parseBitrateArgument(*text);
    if (!bitrate) {
        throw InputError(QStringLiteral("Bad bitrate value: \"%1\" (bits per second from 1 to 4294967295, as digits or "
                                        "with k or M: 800k, 1.5M)")
                             .arg(readableText(argumentBytes(*text)))
                             .toStdString());
    }
    return *bitrate;
}

// The video's own file, when one is named: refused before any download when it cannot be written as
// asked. The composer checks again as it publishes, so a file that appears meanwhile is kept.
VideoOutput checkOutput(const std::optional<std::filesystem::path>& output, bool force,
                        const std::filesystem::path& recording)
{
    if (!output) {
        // An empty VideoOutput stands for a run whose video file was not named by the user.
        return {};
    }
    // As the working folder is taken: absolute, so the path printed at the end works from anywhere.
    const std::filesystem::path file = std::filesystem::absolute(*output).lexically_normal();
    std::error_code error;
    // Asked once and used by the tests below. For a missing file it is neither a folder nor
    // existing, so only the test of the parent folder remains.
    const auto status = std::filesystem::status(file, error);
    if (std::filesystem::is_directory(status)) {
        throw InputError(QStringLiteral("Cannot write the video to %1: it is a folder (name the video's file)")
                             .arg(pathText(*output))
                             .toStdString());
    }
    // Compares the files themselves and not their names, so a link to the recording is caught as
    // well. It comes before the test of force, which therefore cannot override it.
    if (std::filesystem::exists(status) && std::filesystem::equivalent(file, recording, error)) {
        // Replaced only once the video is done, the recording would be lost for good.
        throw InputError(
            QStringLiteral("Cannot write the video to %1: it is the recording").arg(pathText(*output)).toStdString());
    }
    if (std::filesystem::exists(status) && !force) {
        throw InputError(
            QStringLiteral("%1 already exists; give --force to replace it").arg(pathText(*output)).toStdString());
    }
    // The folder is not created for the user. Since file is absolute, a bare name such as
    // "talk.mp4" has the current folder as its parent.
    if (!std::filesystem::is_directory(file.parent_path(), error)) {
        throw InputError(QStringLiteral("Cannot write the video to %1: %2 is not an existing folder")
                             .arg(pathText(*output), pathText(file.parent_path()))
                             .toStdString());
    }
    // Force travels with the path, because the composer decides about an existing file again when
    // it publishes.
    return {file, force};
}

// The composer's own timing of the slides, so that the refusal before any download is exactly the
// composer's refusal after it.
void checkLength(const SlideList& slides, TimeSpan duration)
{
    try {
        // The durations are thrown away; what counts is whether computing them throws.
        slideDurations(slides, duration);
    } catch (const OutOfRangeError& error) {
        // The numbers are added only when the recording ends before the last slide starts. Empty
        // is tested first because back() needs an element. A recording of 60 s with its last slide
        // at 75.5 s gets "(recording 60.0 s, last slide at 75.5 s)"; other range errors keep their
        // own text.
        if (slides.empty() || duration >= scheduleTime(*slides.back())) {
            throw InputError(error.what());
        }
        const auto seconds = [](TimeSpan span) {
            return QString::number(std::chrono::duration<double>(span).count(), 'f', 1);
        };
        throw InputError(
            QStringLiteral("%1\n(recording %2 s, last slide at %3 s)")
                .arg(QString::fromUtf8(error.what()), seconds(duration), seconds(scheduleTime(*slides.back())))
                .toStdString());
    }
}

} // namespace

SlideData slideDataOf(const std::filesystem::path& source)
{
    // Only the bare "-" means standard input; a file of that name can be given as "./-".
    if (source != "-") {
        return source;
    }
    // The hint is for a terminal alone, so piped input stays silent, and it goes to standard error
    // to keep standard output for the video's path.
    if (::isatty(STDIN_FILENO) == 1) {
        // Someone typing or pasting the object by hand needs to know how to end it.
        std::fprintf(stderr, "Reading the slide data from standard input; end it with Ctrl-D.\n");
    }
    // Read in place when it is a file; a pipe is read into memory, up to what a document may hold.
    return std::filesystem::path("/dev/stdin");
}

// The first check that fails decides the message, so the order here is the order in which mistakes
// are told. checkLength comes after the slides and the recording because it compares the two.
ComposeJob checkInputs(const ComposeInputs& inputs)
{
    WorkingFolder workdir = checkWorkdir(inputs.workdir);
    auto [stream, found, slides] = checkSlides(inputs.slideData, inputs.stream);
    const TimeSpan duration = checkRecording(inputs.recording);
    const std::uint32_t bitrate = checkBitrate(inputs.bitrate);
    VideoOutput output = checkOutput(inputs.output, inputs.force, inputs.recording);
    checkLength(slides, duration);
    // Settled here, so that a language or Tesseract's data missing is told before any download.
    SlideTextOptions slideText = inputs.slideText;
    if (slideText.enabled) {
        try {
            const QStringList installed = installedOcrLanguages();
            // No languages given means the defaults for what is installed; given ones are checked
            // against the same list. When slide text is off, the languages are passed on as they
            // came.
            slideText.languages = slideText.languages.isEmpty() ? defaultOcrLanguages(installed)
                                                                : checkedOcrLanguages(slideText.languages, installed);
        } catch (const Error& error) {
            throw InputError(error.what());
        }
    }
    // The recording's path is made absolute here, as the working folder and the output already
    // are.
    return ComposeJob{std::move(stream),
                      std::move(found),
                      std::move(slides),
                      LocalFile(std::filesystem::absolute(inputs.recording)),
                      duration,
                      std::move(workdir),
                      bitrate,
                      std::move(output),
                      std::move(slideText)};
}

// The job is taken by value, so the coroutine owns it across its suspension. The display is only
// pointed to and must outlive the task.
QCoro::Task<Outcome> runJob(ComposeJob job, ProgressDisplay* progress, std::stop_token stop)
{
    const auto slideCount = static_cast<double>(job.slides.size());
    const double recordingSeconds = std::chrono::duration<double>(job.duration).count();
    // Shared, so that the count lives as long as the event that uses it, and atomic, so that
    // concurrent calls each count. fetch_add returns the old value, hence the + 1: the third of 40
    // slides reports 7.5 percent.
    auto counted = std::make_shared<std::atomic<int>>(0);
    ComposeRunEvents events{
        .phaseStarted =
            [progress, slideCount, recordingSeconds](RunPhase phase) {
                if (phase != RunPhase::Render) {
                    // The last value is the amount of work in one percent: 40 slides give 0.4, so
                    // 50 percent stands for 20 slides.
                    progress->begin({phaseText(phase), QStringLiteral("slides/s"), slideCount / 100.0});
                } else {
                    // Rendering is measured in seconds of the recording: an hour gives 36 for each
                    // percent.
                    progress->begin({phaseText(phase), QStringLiteral("x real time"), recordingSeconds / 100.0});
                }
            },
        .slideCounted = [counted, progress,
                         slideCount] { progress->report(100.0 * (counted->fetch_add(1) + 1) / slideCount); },
        .renderProgress = [progress](double percent) { progress->report(percent); },
        .slideTextRead =
            [progress](std::size_t read, std::size_t total) {
                // With nothing to read the phase counts as complete, which also avoids dividing by
                // zero.
                progress->report(total == 0 ? 100.0 : 100.0 * double(read) / double(total));
            },
    };
    // Copied from the job and not moved, since job.slideText is read again after the run.
    ComposeRunInputs inputs{job.slides,   job.stream,  job.workdir,      job.recording,
                            job.duration, job.bitrate, DownloadLimits{}, job.slideText};
    auto run = downloadAndRender(std::move(inputs), std::move(events), stop, job.output);
    const ComposeRunResult result = co_await std::move(run);
    if (result.video) {
        progress->report(100);
    }
    // The display writes to standard error too, so it is finished before the messages below are
    // printed.
    progress->finish();
    // Tested before the failure, so a run that was stopped counts as stopped even if it also
    // carries an error. The message for it comes from runOnEventLoop.
    if (result.stopped) {
        co_return Outcome::Stopped;
    }
    if (result.failure) {
        printError(result.failureText());
        co_return Outcome::Failed;
    }
    // From here on result.video is used without a test: a run that neither stopped nor failed must
    // have produced a video.
    printLine(stderr, QStringLiteral("Chapters: %1").arg(pathText(chaptersPathFor(result.video->path()))));
    if (job.slideText.enabled) {
        printLine(stderr, QStringLiteral("Slide text: %1").arg(pathText(slideTextPathFor(result.video->path()))));
    }
    // The path's own bytes, whatever the locale: a script opens the file by it.
    const std::string& video = result.video->path().native();
    // Written by length and without conversion, then ended with a newline and flushed, so the path
    // is handed over before the task reports that it is done.
    std::fwrite(video.data(), 1, video.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    co_return Outcome::Done;
}

} // namespace tessaly::cli
