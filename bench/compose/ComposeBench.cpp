// Renders one lecture with VideoComposer, for the benchmark script: the slides and their start times
// come from a schedule file of "<start in ms> <image file name>" lines in the working folder.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QTimer>

#include "compose/VideoComposer.h"
#include "platform/av/MediaProbe.h"
#include "platform/core/Error.h"
#include "platform/core/ProcessMemory.h"

using namespace tessaly;

namespace {

// Reads the schedule into slides, composes them once with the recording and reports the wall time.
// main posts run to the event loop and then enters it; run is a coroutine that may suspend while
// the composer works, and it ends by stopping the loop. Success prints the output path and the
// seconds, separated by a tab; a failure goes to stderr and gives exit status 1.
SlideList readSchedule(const std::filesystem::path& folder, const std::filesystem::path& schedule)
{
    std::ifstream in(schedule);
    if (!in) {
        throw IOError("cannot read " + schedule.string());
    }
    SlideList slides;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::int64_t time = 0;
        std::string name;
        // A line that lacks the integer or the name, such as a blank one, is skipped and uses up
        // no slide number.
        if (!(fields >> time >> name)) {
            continue;
        }
        auto slide = std::make_shared<Slide>();
        slide->Number = int(slides.size() + 1);
        slide->Time = time;
        slide->FileName = QString::fromStdString(name);
        slide->File = LocalFile(folder / name);
        slides.push_back(std::move(slide));
    }
    return slides;
}

// args is taken by value so that the coroutine owns it across the co_await; status refers to
// main's variable, which lives until exec returns.
QCoro::Task<> run(QStringList args, int& status)
{
    try {
        if (args.size() != 4) {
            throw InvalidArgumentError(std::string("usage: compose_bench WORKDIR SCHEDULE RECORDING BITRATE"));
        }
        const std::filesystem::path folder = args[0].toStdString();
        SlideList slides = readSchedule(folder, args[1].toStdString());
        const LocalFile recording(args[2].toStdString());
        const TimeSpan duration = probeMediaDuration(recording.path());
        const auto start = std::chrono::steady_clock::now();
        VideoComposer composer;
        // Knobs for trying settings by hand: TESSALY_BENCH_PRESET, _QP, _WORKERS, _X264_THREADS.
        if (qEnvironmentVariableIsSet("TESSALY_BENCH_PRESET")) {
            composer.tuning.keyFramePreset = qEnvironmentVariable("TESSALY_BENCH_PRESET").toStdString();
        }
        if (qEnvironmentVariableIsSet("TESSALY_BENCH_QP")) {
            composer.tuning.firstQp = qEnvironmentVariableIntValue("TESSALY_BENCH_QP");
        }
        // These two are assigned even when the variables are unset; the value is then 0.
        composer.tuning.workerThreads = qEnvironmentVariableIntValue("TESSALY_BENCH_WORKERS");
        composer.tuning.encoderThreads = qEnvironmentVariableIntValue("TESSALY_BENCH_X264_THREADS");
        auto task = composer.ComposeAsync(slides, recording, duration, WorkingFolder::fromPath(folder),
                                          args[3].toUInt(), [](double) {});
        const LocalFile file = co_await std::move(task);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s\t%.3f\n", file.path().c_str(), seconds);
        status = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", describeError(e).toUtf8().constData());
        status = 1;
    }
    // Reached after success and failure alike; without it app.exec() would not return.
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    tuneProcessMemory(); // as the program does, before the recording is probed
    QCoreApplication app(argc, argv);
    int status = 1;
    QStringList args = app.arguments().mid(1);
    // Deferred until the loop runs, because an exit() called before exec() has no effect and an
    // early failure would then leave the program waiting.
    QTimer::singleShot(0, [&] { run(args, status); });
    app.exec();
    return status;
}
