/*
 * Runs one job as a coroutine: download, finish reading the slides' text when that is enabled,
 * render. An exception thrown by a phase's work is caught and handed back in the result with the
 * phase it came from. Each run registers itself in a list for as long as it lives, through which
 * stopAllRuns reaches it and whenNoRunIsLeft learns that the last one has gone. That list has no
 * lock, so runs must start, end and be stopped through it on one thread.
 */
#include "compose/ComposeRun.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QEventLoopLocker>

#include "compose/text/OcrLanguages.h"
#include "platform/core/Background.h"
#include "platform/core/Error.h"
#include "platform/storage/TemporaryFile.h"

namespace tessaly {

namespace {

// A run in progress, known to stopAllRuns. Its stop token follows the caller's and stopAllRuns alike.
class LiveRun {
public:
    explicit LiveRun(std::stop_token caller) : follow_(std::move(caller), Forward{&source_})
    {
        // Without an application object there is no event loop to hold open.
        if (QCoreApplication::instance()) {
            keepLoop_.emplace();
        }
        runs().push_back(this);
    }
    ~LiveRun()
    {
        // Leaves the list before the check below, so the last run finds it empty. The callbacks
        // run in the destructor body, while keepLoop_ still holds the event loop; they must not
        // throw, as an exception leaving a destructor ends the process.
        std::erase(runs(), this);
        if (runs().empty()) {
            std::vector<std::function<void()>> waiting;
            // Takes the callbacks out first: one of them may start a run or call whenNoRunIsLeft
            // again, which would change the list during the loop.
            waiting.swap(waitingForNoRun());
            for (auto& then : waiting) {
                then();
            }
        }
    }
    // The list holds this object's address and follow_ holds that of source_, so a copy would be
    // neither registered nor linked correctly.
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    void stop() { source_.request_stop(); }

    // Only ever touched on the thread that runs the runs' coroutines.
    static std::vector<LiveRun*>& runs()
    {
        static std::vector<LiveRun*> live;
        return live;
    }
    static std::vector<std::function<void()>>& waitingForNoRun()
    {
        static std::vector<std::function<void()>> waiting;
        return waiting;
    }

private:
    // Runs on whichever thread requests the caller's stop, or in the constructor when that stop
    // was requested earlier.
    struct Forward {
        std::stop_source* target;
        void operator()() const { target->request_stop(); }
    };

    // Must stay declared before follow_, whose callback points at it: it has to exist when the
    // callback fires during construction, and it is destroyed only after the callback is
    // unregistered.
    std::stop_source source_;
    std::stop_callback<Forward> follow_;
    std::optional<QEventLoopLocker> keepLoop_;
};

} // namespace

void stopAllRuns()
{
    // Only asks. A run stays listed until its coroutine lets go of its LiveRun, so use
    // whenNoRunIsLeft to wait for the end.
    for (LiveRun* run : LiveRun::runs()) {
        run->stop();
    }
}

void whenNoRunIsLeft(std::function<void()> then)
{
    if (LiveRun::runs().empty()) {
        then();
    } else {
        LiveRun::waitingForNoRun().push_back(std::move(then));
    }
}

QString phaseText(RunPhase phase)
{
    switch (phase) {
    case RunPhase::Download:
        return QStringLiteral("Downloading slides");
    case RunPhase::ReadText:
        return QStringLiteral("Reading slide text");
    case RunPhase::Render:
        break;
    }
    return QStringLiteral("Rendering video");
}

QString phaseFailureText(RunPhase phase)
{
    switch (phase) {
    case RunPhase::Download:
        return QStringLiteral("Error downloading slides (slide data expired?)");
    case RunPhase::ReadText:
        return QStringLiteral("Error reading slide text");
    case RunPhase::Render:
        break;
    }
    return QStringLiteral("Error rendering video (wrong file selected?)");
}

QString ComposeRunResult::failureText() const
{
    return failure ? phaseFailureText(phase) + QStringLiteral(": ") + describeError(failure) : QString();
}

// The parameters are taken by value because the coroutine outlives the call: references to the
// caller's objects could dangle after the first wait.
QCoro::Task<ComposeRunResult> downloadAndRender(ComposeRunInputs inputs, ComposeRunEvents events,
                                                std::stop_token callerStop, VideoOutput output)
{
    // Declared first, so it is destroyed after the other locals: callbacks waiting for the last
    // run are called once this one has dropped its reader.
    const LiveRun live(std::move(callerStop));
    const std::stop_token stop = live.token();
    ComposeRunResult result;
    // Builds the result of a run that ends early. Once a stop is requested, the failure is dropped
    // and only `stopped` is set, as an interrupted phase may end by throwing. Without a failure,
    // this reports a stop that came between phases.
    const auto ended = [&](std::exception_ptr failure) {
        result.stopped = stop.stop_requested();
        if (!result.stopped) {
            result.failure = std::move(failure);
        }
        return result;
    };

    // Set before the phase's work, so that a failure is worded for the phase it happened in.
    result.phase = RunPhase::Download;
    events.phaseStarted(RunPhase::Download);
    std::exception_ptr failure;
    std::shared_ptr<SlideTextReader> textReader;
    try {
        // A video named elsewhere is rendered beside its name, so killed runs may have left files there.
        const std::optional<std::filesystem::path> outputFolder =
            output.file ? std::optional(output.file->parent_path()) : std::nullopt;
        auto sweeping = runInBackground([folder = inputs.workdir.path(), outputFolder] {
            removeDeadTemporaryFiles(folder);
            // When both paths are equal, the folder has been swept already.
            if (outputFolder && *outputFolder != folder) {
                removeDeadTemporaryFiles(*outputFolder);
            }
        });
        co_await std::move(sweeping);
        SlideDownloader downloader(inputs.downloadLimits);
        if (inputs.slideText.enabled) {
            const SlideTextOptions options = inputs.slideText;
            auto starting = runInBackground([options] {
                // Languages a caller has checked already are taken as they are; the engines refuse any
                // that went missing since.
                const QString languages =
                    options.languages.isEmpty() ? defaultOcrLanguages(installedOcrLanguages()) : options.languages;
                return std::make_shared<SlideTextReader>(languages, SlideTextReader::workersFor(languages));
            });
            textReader = co_await std::move(starting);
            // The callback's own pointer goes with the downloader at the end of this try block, so
            // it does not keep the engines alive into the render.
            downloader.onSlideArrived = [textReader](const Slide& slide) { textReader->read(slide.File->path()); };
        }
        // Copies of the list point to the same slides, so the files stored by the download are
        // there for the later phases.
        auto download = downloader.DownloadAsync(inputs.slides, inputs.stream, inputs.workdir,
                                                 std::move(events.slideCounted), stop);
        co_await std::move(download);
    } catch (...) {
        failure = std::current_exception();
    }
    // A download that ended before it saw a stop request must not be followed by a render.
    if (failure || stop.stop_requested()) {
        co_return ended(failure);
    }

    // Null when slide text is off; the run then goes from download to render without announcing
    // this phase.
    if (textReader) {
        result.phase = RunPhase::ReadText;
        events.phaseStarted(RunPhase::ReadText);
        try {
            // The work lets go of the reader before it ends, so that it is this coroutine's reset below
            // that takes the engines down, before the render plans its memory.
            auto reading = runInBackground([reader = textReader, slides = inputs.slides, stop,
                                            progress = std::move(events.slideTextRead)]() mutable {
                // A captured pointer would live as long as the lambda object; moved into a local,
                // it goes when the body returns. The move is why the lambda is mutable.
                const std::shared_ptr<SlideTextReader> held = std::move(reader);
                held->finish(slides, stop, progress);
            });
            co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        // Stands after the try block, so the reader is also dropped when reading failed or was
        // stopped.
        textReader.reset(); // its engines' memory goes before the encoders take theirs
        if (failure || stop.stop_requested()) {
            co_return ended(failure);
        }
    }

    result.phase = RunPhase::Render;
    events.phaseStarted(RunPhase::Render);
    try {
        VideoComposer composer;
        composer.withSlideText = inputs.slideText.enabled;
        auto render = composer.ComposeAsync(inputs.slides, inputs.recording, inputs.duration, inputs.workdir,
                                            inputs.bitrate, std::move(events.renderProgress), stop, output);
        result.video = co_await std::move(render);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a failure counts here: a stop that arrives too late to interrupt the render leaves the
    // finished video in the result, with `stopped` false.
    if (failure) {
        co_return ended(failure);
    }
    co_return result;
}

} // namespace tessaly
