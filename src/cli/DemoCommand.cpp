/*
 * Turns the demo's command line into one compose job. The arguments are parsed, the working
 * directory is made, a loopback server starts on the bundled lecture, and its slide-stream JSON
 * goes with the recording through checkInputs() into runOnEventLoop(). The server is a local of
 * the handler, so it keeps serving until that run has returned.
 */
#include "cli/DemoCommand.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "cli/CommandRun.h"
#include "cli/DemoServer.h"
#include "cli/Options.h"
#include "cli/Terminal.h"
#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly::cli {

int runDemo(int argc, char** argv)
{
    // For the refusals' pointer to the command's help.
    DemoOptions syntax;
    return runCommand(argc, argv, demoCommand(syntax), [&](const QStringList& args) {
        const DemoOptions options = parseDemoOptions(args);
        if (options.request == Request::Help) {
            return printHelp(demoUsage());
        }
        if (options.request == Request::Version) {
            return printVersion();
        }
        const std::filesystem::path workdir = std::filesystem::absolute(options.workdir.value_or("tessaly-demo"));
        std::error_code error;
        // A directory that already exists sets no error, so a rerun into the same place passes.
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
        // slideStreamJson() carries the port and the ticket that start() sets, so it must follow
        // start(). The empty optionals leave stream, bitrate and output at the job's defaults.
        ComposeInputs inputs{server.slideStreamJson().toUtf8(),
                             std::nullopt,
                             server.lecture().recording,
                             workdir,
                             std::nullopt,
                             std::nullopt,
                             false};
        return runOnEventLoop(argc, argv, checkInputs(inputs));
    });
}

} // namespace tessaly::cli
