#pragma once

#include <QString>
#include <QStringList>

#include "cli/CommandSyntax.h"

namespace tessaly {

// What the desktop command line asks for. The headless commands ("compose", "demo") are dispatched
// before this is read.
struct CommandLine {
    cli::Request request = cli::Request::Run;
    // The launch arguments given by --launch; empty for a plain launch.
    QString launchArguments;
    // Serve the demo lecture on loopback and put its slide data on the clipboard.
    bool demo = false;

    // `arguments` without the program name, decoded with argumentText. Throws cli::UsageError.
    static CommandLine parse(const QStringList& arguments);
    // The syntax, for the refusals' pointer to --help; `into` receives what is parsed.
    static cli::CommandSyntax syntax(CommandLine& into);
    static QString usage();
};

} // namespace tessaly
