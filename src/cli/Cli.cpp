#include "cli/Cli.h"

#include <cstdio>
#include <optional>
#include <stop_token>

#include <QCoreApplication>
#include <QTimer>

#include "Version.h"
#include "cli/CommandSyntax.h"
#include "cli/ComposeJob.h"
#include "cli/DemoServer.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/Terminal.h"
#include "compose/StopSignals.h"
#include "platform/av/LibAvLog.h"
#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly::cli {

namespace {

// Exit statuses, as the help texts state them.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

// Both are checked as they reach standard output, in run().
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

// Runs the checked job on an event loop until it ends; Ctrl-C, SIGTERM and SIGHUP ask it to stop.
int runOnEventLoop(int argc, char** argv, ComposeJob job)
{
    printLine(stderr, QStringLiteral("Slide data: %1").arg(job.slidesFound));
    QCoreApplication app(argc, argv);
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

int runCompose(int argc, char** argv, const QStringList& args)
{
    const ComposeOptions options = parseComposeOptions(args);
    if (options.request == Request::Help) {
        return printHelp(composeUsage());
    }
    if (options.request == Request::Version) {
        return printVersion();
    }
    ComposeInputs inputs{slideDataOf(options.slides),
                         options.stream,
                         options.recording,
                         options.workdir,
                         options.bitrate,
                         options.output,
                         options.force,
                         {options.slideText, options.ocrLanguages.value_or(QString())}};
    return runOnEventLoop(argc, argv, checkInputs(inputs));
}

int runDemo(int argc, char** argv, const QStringList& args)
{
    const DemoOptions options = parseDemoOptions(args);
    if (options.request == Request::Help) {
        return printHelp(demoUsage());
    }
    if (options.request == Request::Version) {
        return printVersion();
    }
    const std::filesystem::path workdir = std::filesystem::absolute(options.workdir.value_or("tessaly-demo"));
    std::error_code error;
    std::filesystem::create_directories(workdir, error);
    if (error) {
        throw InputError(QStringLiteral("Cannot create the working directory %1: %2")
                             .arg(pathText(workdir), QString::fromStdString(error.message()))
                             .toStdString());
    }
    printLine(stderr, QStringLiteral("Working directory: %1").arg(pathText(workdir)));

    DemoServer server(DemoLecture::locate());
    server.start();
    printLine(stderr, QStringLiteral("Serving the demo lecture from %1 on http://127.0.0.1:%2")
                          .arg(pathText(server.lecture().folder))
                          .arg(server.port()));
    ComposeInputs inputs{server.slideStreamJson().toUtf8(),
                         std::nullopt,
                         server.lecture().recording,
                         workdir,
                         std::nullopt,
                         std::nullopt,
                         false};
    return runOnEventLoop(argc, argv, checkInputs(inputs));
}

} // namespace

int run(int argc, char** argv)
{
    // FFmpeg's notes ("moving the moov atom") would break into the progress display; its failures
    // reach the user as our one-line errors.
    quietLibAvLog();
    const QString command = argc > 1 ? argumentText(argv[1]) : QString();
    QStringList args;
    for (int i = 2; i < argc; ++i) {
        args << argumentText(argv[i]);
    }
    // For the refusals' pointer to the command's help.
    ComposeOptions composeSyntax;
    DemoOptions demoSyntax;
    const CommandSyntax syntax =
        command == QLatin1String("demo") ? demoCommand(demoSyntax) : composeCommand(composeSyntax);
    int status = kExitFailed;
    try {
        status = command == QLatin1String("demo") ? runDemo(argc, argv, args) : runCompose(argc, argv, args);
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
