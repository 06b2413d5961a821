/*
 * Picks what the process does from its first argument and turns the result into the exit status.
 * The words compose and demo go straight to their own functions; other arguments pass through
 * CommandLine::parse, which leads to help, the version, or a Launch for Program::Main. With the
 * demo option a local server starts first, and its announcement travels along as the onStarted
 * callback.
 */
#include <cstdio>
#include <cstring>
#include <exception>

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

#include "Version.h"
#include "app/CommandLine.h"
#include "app/Program.h"
#include "cli/Cli.h"
#include "cli/CommandSyntax.h"
#include "cli/DemoCommand.h"
#include "cli/DemoServer.h"
#include "cli/Terminal.h"
#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/ProcessMemory.h"
#include "platform/desktop/ActivationToken.h"

using namespace tessaly;

namespace {

// The window's demo: the lecture's images are served on loopback for as long as the window runs, and
// its slide data waits on the clipboard as if copied from a player.
std::function<void()> startDemo(cli::DemoServer& server)
{
    server.start();
    // Runs later, from Program::Main, because the clipboard needs an application object. It holds
    // the server by reference, so the server must outlive that call.
    return [&server] {
        QGuiApplication::clipboard()->setText(server.slideStreamJson());
        std::fprintf(stderr,
                     "%s: the demo lecture is served on http://127.0.0.1:%d and its slide data is on the clipboard.\n"
                     "Paste the slide data, choose a working directory, choose the audio file %s and press Start.\n",
                     kProgramName, server.port(), server.lecture().recording.c_str());
    };
}

} // namespace

int main(int argc, char** argv)
{
    tuneProcessMemory();
    // The headless commands make their own application object and never take an instance key.
    if (argc >= 2 && std::strcmp(argv[1], "compose") == 0) {
        return cli::runCompose(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) {
        return cli::runDemo(argc, argv);
    }

    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(argumentText(argv[i]));
    }
    CommandLine commandLine;
    try {
        commandLine = CommandLine::parse(arguments);
    } catch (const cli::UsageError& error) {
        // CommandLine::syntax needs an object to be called with, but the report uses just the
        // command's name from the result.
        CommandLine unused;
        return cli::reportUsageError(CommandLine::syntax(unused), error);
    }
    switch (commandLine.request) {
    case cli::Request::Help:
        std::fputs(cli::terminalText(CommandLine::usage()).constData(), stdout);
        return cli::finishStandardOutput(0);
    case cli::Request::Version:
        std::printf("%s %s\n", kProgramName, kVersion);
        return cli::finishStandardOutput(0);
    case cli::Request::Run:
        break;
    }

    const Launch launch{commandLine.launchArguments, activationTokenFromEnvironment()};
    try {
        if (commandLine.demo) {
            // Declared inside the try block, so it lives until Program::Main returns and is
            // destroyed before main ends. Errors from starting it are reported below like those of
            // the application.
            cli::DemoServer server(cli::DemoLecture::locate());
            return Program::Main(launch, startDemo(server));
        }
        return Program::Main(launch);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgramName, qPrintable(describeError(error)));
        return 1;
    }
}
