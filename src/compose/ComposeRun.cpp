#include "compose/ComposeRun.h"

#include "compose/text/OcrLanguages.h"
#include "platform/core/Background.h"
#include "platform/core/Error.h"

namespace tessaly {

QString phaseText(RunPhase phase)
{
    return phase == RunPhase::Download ? QStringLiteral("Downloading slides") : QStringLiteral("Rendering video");
}

QString phaseFailureText(RunPhase phase)
{
    return phase == RunPhase::Download ? QStringLiteral("Error downloading slides (slide data expired?)")
                                       : QStringLiteral("Error rendering video (wrong file selected?)");
}

QString ComposeRunResult::failureText() const
{
    return failure ? phaseFailureText(phase) + QStringLiteral(": ") + describeError(failure) : QString();
}

QCoro::Task<ComposeRunResult> downloadAndRender(ComposeRunInputs inputs, ComposeRunEvents events, std::stop_token stop)
{
    ComposeRunResult result;
    const auto ended = [&](std::exception_ptr failure) {
        result.stopped = stop.stop_requested();
        if (!result.stopped) {
            result.failure = std::move(failure);
        }
        return result;
    };

    result.phase = RunPhase::Download;
    events.phaseStarted(RunPhase::Download);
    std::exception_ptr failure;
    std::shared_ptr<SlideTextReader> textReader;
    try {
        SlideDownloader downloader(inputs.downloadLimits);
        if (inputs.slideText.enabled) {
            const SlideTextOptions options = inputs.slideText;
            auto starting = runInBackground([options] {
                // Languages a caller has checked already are taken as they are; the engines refuse any
                // that went missing since.
                const QString languages = options.languages.isEmpty() ? defaultOcrLanguages(installedOcrLanguages())
                                                                      : options.languages;
                return std::make_shared<SlideTextReader>(languages, SlideTextReader::workersFor(languages));
            });
            textReader = co_await std::move(starting);
            downloader.onSlideArrived = [textReader](const Slide& slide) { textReader->read(slide.File->path()); };
        }
        auto download = downloader.DownloadAsync(inputs.slides, inputs.stream, inputs.workdir, std::move(events.slideCounted), stop);
        co_await std::move(download);
    } catch (...) {
        failure = std::current_exception();
    }
    // A download that ended before it saw a stop request must not be followed by a render.
    if (failure || stop.stop_requested()) {
        co_return ended(failure);
    }

    result.phase = RunPhase::Render;
    events.phaseStarted(RunPhase::Render);
    try {
        if (textReader) {
            auto reading = runInBackground([textReader, slides = inputs.slides, stop] { textReader->finish(slides, stop); });
            co_await std::move(reading);
            textReader.reset(); // its engines' memory goes before the encoders take theirs
        }
        VideoComposer composer;
        composer.withSlideText = inputs.slideText.enabled;
        auto render = composer.ComposeAsync(inputs.slides, inputs.recording, inputs.duration, inputs.workdir, inputs.bitrate,
                                            std::move(events.renderProgress), stop);
        result.video = co_await std::move(render);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_return ended(failure);
    }
    co_return result;
}

} // namespace tessaly
