#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include "compose/VideoComposer.h"
#include "compose/text/SlideTextReader.h"
#include "platform/core/TimeSpan.h"
#include "platform/storage/Storage.h"
#include "slides/Slide.h"
#include "slides/SlideDownloader.h"

namespace tessaly {

// One job of the window or the command line: download every slide, then render the video. Both run
// it through downloadAndRender, so the two phases, their order, their words and the way a stop ends
// them are the same in both.
struct ComposeRunInputs {
    SlideList slides;
    QJsonObject stream;
    WorkingFolder workdir;
    LocalFile recording;
    TimeSpan duration;
    std::uint32_t bitrate = kDefaultBitrate;
    DownloadLimits downloadLimits;
    // Each slide's title for its chapter and its text beside the video, read as its picture arrives.
    // Named languages are taken as checkedOcrLanguages gave them: check them before the run starts.
    SlideTextOptions slideText{};
};

// A run downloads, then reads what text of the slides is not read yet (when it reads their text at
// all), then renders.
enum class RunPhase { Download, ReadText, Render };

// What a phase is called while it runs ("Downloading slides"), and the words for its failure, which
// say what the user most likely has to change ("Error downloading slides (slide data expired?)").
QString phaseText(RunPhase phase);
QString phaseFailureText(RunPhase phase);

struct ComposeRunEvents {
    // On the awaiting thread, as each phase starts.
    std::function<void(RunPhase)> phaseStarted;
    // From worker threads; see SlideDownloader::SlideCounted and VideoComposer::Progress.
    SlideDownloader::SlideCounted slideCounted;
    VideoComposer::Progress renderProgress;
    // From a worker thread, while the slides' text still being read holds up the render.
    SlideTextReader::Progress slideTextRead;
};

struct ComposeRunResult {
    std::optional<LocalFile> video; // the finished video; none when the run failed or stopped
    RunPhase phase = RunPhase::Download; // the phase the run ended in
    std::exception_ptr failure; // why it failed; none when done or stopped
    bool stopped = false; // a stop request ended it; its failure is not the user's to read

    // "<phase failure text>: <kind in words>: <message>", the one line a failure is reported in.
    QString failureText() const;
};

// Never fails itself: every failure of a phase is in the result. A stop request between the phases
// keeps the render from starting. Before anything else it removes from the working folder (and from the
// output's folder, when the video goes elsewhere) what runs that were killed left there
// (removeDeadTemporaryFiles). While it runs it keeps the application's event loop from ending (a
// QEventLoopLocker): closing the last window waits until a stopped run has removed its files.
QCoro::Task<ComposeRunResult> downloadAndRender(ComposeRunInputs inputs, ComposeRunEvents events, std::stop_token stop,
                                                VideoOutput output = {});

// Asks every run of this process to stop, as its own stop token would; for a process that is asked to
// end. On the thread the runs were started on, as the two below.
void stopAllRuns();

// Calls `then` once no run of this process is left: at once when none runs, otherwise when the last
// one has ended and removed its files.
void whenNoRunIsLeft(std::function<void()> then);

} // namespace tessaly
