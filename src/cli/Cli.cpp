/*
 * Parses the words of the compose command, answers help and version at once, and otherwise turns
 * the options into a checked job that runs on an event loop.
 */
#include "cli/Cli.h"

#include <optional>

#include "cli/CommandRun.h"
#include "cli/ComposeJob.h"
#include "cli/Options.h"

namespace tessaly::cli {

int runCompose(int argc, char** argv)
{
    // For the refusals' pointer to the command's help.
    ComposeOptions syntax;
    return runCommand(argc, argv, composeCommand(syntax), [&](const QStringList& args) {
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
        // checkInputs runs before runOnEventLoop is entered, so bad input is refused before an
        // application object exists; its exception goes to runCommand, which picks the exit
        // status.
        return runOnEventLoop(argc, argv, checkInputs(inputs));
    });
}

} // namespace tessaly::cli
