#include "cli/CommandRun.h"

#include <cstdio>
#include <optional>
#include <stop_token>

#include <QCoreApplication>
#include <QTimer>

#include "Version.h"
#include "cli/Progress.h"
#include "cli/Terminal.h"
#include "compose/StopSignals.h"
#include "platform/av/LibAvLog.h"
#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly::cli {

int printHelp(const QString& help)
{
    const QByteArray bytes = terminalText(help);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    return kExitDone;
}

int printVersion()
{
    std::printf("%s %s\n", kProgramName, kVersion);
    return kExitDone;
}

int runOnEventLoop(int argc, char** argv, ComposeJob job)
{
    printLine(stderr, QStringLiteral("Slide data: %1").arg(job.slidesFound));
    QCoreApplication app(argc, argv);
    // The program's name, not its part's file name, for anything Qt names after it.
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    std::stop_source stopSource;
    ProgressDisplay progress(stderr);
    StopSignals stopSignals([&](int) {
        progress.message(QStringLiteral("Stopping (press Ctrl-C again to quit at once)"));
        stopSource.request_stop();
    });

    Outcome outcome = Outcome::Failed;
    // The task starts from the running loop, so that its end can always stop the loop.
    std::optional<QCoro::Task<>> running;
    QTimer::singleShot(0, &app, [&] {
        running.emplace(
            [](ComposeJob checked, ProgressDisplay* display, std::stop_token stop, Outcome* ended) -> QCoro::Task<> {
                // Whatever happens, the loop must end: an error left in this task would reach nobody.
                try {
                    auto work = runJob(std::move(checked), display, stop);
                    *ended = co_await std::move(work);
                } catch (const std::exception& error) {
                    printError(describeError(error));
                    *ended = Outcome::Failed;
                }
                QCoreApplication::exit(0);
            }(std::move(job), &progress, stopSource.get_token(), &outcome));
    });
    app.exec();

    switch (outcome) {
    case Outcome::Done:
        return kExitDone;
    case Outcome::Stopped:
        printError(QStringLiteral("stopped; the unfinished files were removed"));
        return stopSignals.exitStatus();
    case Outcome::Failed:
        break;
    }
    return kExitFailed;
}

int runCommand(int argc, char** argv, const CommandSyntax& syntax, const std::function<int(const QStringList&)>& body)
{
    // FFmpeg's notes ("moving the moov atom") would break into the progress display; its failures
    // reach the user as our one-line errors.
    quietLibAvLog();
    QStringList args;
    for (int i = 2; i < argc; ++i) {
        args << argumentText(argv[i]);
    }
    int status = kExitFailed;
    try {
        status = body(args);
    } catch (const UsageError& error) {
        return reportUsageError(syntax, error);
    } catch (const InputError& error) {
        printError(readableText(error.what()));
        status = kExitBadInput;
    } catch (const std::exception& error) {
        printError(describeError(error));
        status = kExitFailed;
    }
    return finishStandardOutput(status);
}

} // namespace tessaly::cli
