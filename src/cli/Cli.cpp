#include "cli/Cli.h"

#include <cstdio>
#include <optional>
#include <stop_token>

#include <QCoreApplication>
#include <QTimer>

#include "Version.h"
#include "cli/ComposeJob.h"
#include "cli/DemoServer.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/StopSignals.h"
#include "platform/core/Error.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tessaly::cli {

namespace {

// Exit statuses, as the help texts state them.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitStopped = 130;

void printLine(std::FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

void printVersion()
{
    std::printf("%s %s\n", kProgramName, kVersion);
}

// Runs the checked job on an event loop until it ends; Ctrl-C and SIGTERM ask it to stop.
int runOnEventLoop(int argc, char** argv, ComposeJob job)
{
    printLine(stderr, QStringLiteral("Slide data: %1").arg(job.slidesFound));
    QCoreApplication app(argc, argv);
    std::stop_source stopSource;
    ProgressDisplay progress(stderr);
    StopSignals stopSignals([&] {
        progress.message(QStringLiteral("Stopping (press Ctrl-C again to quit at once)"));
        stopSource.request_stop();
    });

    Outcome outcome = Outcome::Failed;
    // The task starts from the running loop, so that its end can always stop the loop.
    std::optional<QCoro::Task<>> running;
    QTimer::singleShot(0, &app, [&] {
        running.emplace([](ComposeJob checked, ProgressDisplay* display, std::stop_token stop, Outcome* ended) -> QCoro::Task<> {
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
        return kExitStopped;
    case Outcome::Failed:
        break;
    }
    return kExitFailed;
}

int runCompose(int argc, char** argv, const QStringList& args)
{
    const ComposeOptions options = parseComposeOptions(args);
    if (options.request == Request::Help) {
        printLine(stdout, composeUsage());
        return kExitDone;
    }
    if (options.request == Request::Version) {
        printVersion();
        return kExitDone;
    }
    ComposeInputs inputs{slideDataOf(options.slides), options.stream, options.recording, options.workdir, options.bitrate,
                         {options.slideText, options.ocrLanguages.value_or(QString())}};
    return runOnEventLoop(argc, argv, checkInputs(inputs));
}

int runDemo(int argc, char** argv, const QStringList& args)
{
    const DemoOptions options = parseDemoOptions(args);
    if (options.request == Request::Help) {
        printLine(stdout, demoUsage());
        return kExitDone;
    }
    if (options.request == Request::Version) {
        printVersion();
        return kExitDone;
    }
    const std::filesystem::path workdir = std::filesystem::absolute(options.workdir.value_or("tessaly-demo"));
    std::error_code error;
    std::filesystem::create_directories(workdir, error);
    if (error) {
        throw InputError(QStringLiteral("Cannot create the working directory %1: %2")
                             .arg(QString::fromStdString(workdir.string()), QString::fromStdString(error.message()))
                             .toStdString());
    }
    printLine(stderr, QStringLiteral("Working directory: %1").arg(QString::fromStdString(workdir.string())));

    DemoServer server(DemoLecture::locate());
    server.start();
    printLine(stderr, QStringLiteral("Serving the demo lecture from %1 on http://127.0.0.1:%2")
                              .arg(QString::fromStdString(server.lecture().folder.string()))
                              .arg(server.port()));
    ComposeInputs inputs{server.slideStreamJson().toUtf8(), std::nullopt, server.lecture().recording, workdir, std::nullopt};
    return runOnEventLoop(argc, argv, checkInputs(inputs));
}

} // namespace

int run(int argc, char** argv)
{
    // FFmpeg's notes ("moving the moov atom") would break into the progress display; its failures
    // reach the user as our one-line errors.
    av_log_set_level(AV_LOG_FATAL);
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QStringList args;
    for (int i = 2; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    try {
        if (command == QLatin1String("compose")) {
            return runCompose(argc, argv, args);
        }
        if (command == QLatin1String("demo")) {
            return runDemo(argc, argv, args);
        }
        throw UsageError(QStringLiteral("unknown command \"%1\"").arg(command).toStdString());
    } catch (const UsageError& error) {
        printLine(stderr, QStringLiteral("%1 %2: %3 (see \"%1 %2 --help\")")
                              .arg(QLatin1String(kProgramName), command, QString::fromUtf8(error.what())));
        return kExitBadInput;
    } catch (const InputError& error) {
        printError(QString::fromUtf8(error.what()));
        return kExitBadInput;
    } catch (const std::exception& error) {
        printError(describeError(error));
        return kExitFailed;
    }
}

} // namespace tessaly::cli
