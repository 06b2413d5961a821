/*
 * Turns the window program's arguments into a CommandLine and builds its help text. One option
 * table, made by syntax(), serves both: parse() runs it over the arguments, and usage() prints its
 * options between hand-written paragraphs. The table holds no results itself, since its handlers
 * write straight into the CommandLine it was made for.
 */
#include "app/CommandLine.h"

namespace tessaly {

// The handlers capture `into` by reference, so the returned syntax must not be used after that
// object is gone. Each handler assigns, so a later call for --launch would replace the earlier
// text. An empty ARGS leaves the same empty launchArguments as no --launch.
cli::CommandSyntax CommandLine::syntax(CommandLine& into)
{
    return cli::CommandSyntax{
        QStringLiteral("tessaly"),
        {
            {{},
             QStringLiteral("launch"),
             QStringLiteral("ARGS"),
             QStringLiteral("launch with these arguments, as a click on a notification does: \"instance=KEY\" hands "
                            "the launch to the running window that holds KEY, \"&launchFile=true\" makes it open its "
                            "last video"),
             false,
             true,
             [&into](const QString& value) { into.launchArguments = value; }},
            {{},
             QStringLiteral("demo"),
             {},
             QStringLiteral("serve the bundled demo lecture on this machine and put its slide data on the clipboard, "
                            "to try the window on it"),
             false,
             false,
             [&into](const QString&) { into.demo = true; }},
        },
        QStringLiteral("unknown command '%1'"),
    };
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine result;
    // The handlers fill `result` while the parser runs; only the kind of request comes back as the
    // return value. For example, `--launch launchFile=true` sets launchArguments to
    // "launchFile=true" and leaves demo false. A UsageError leaves through here, and the partly
    // filled result is dropped.
    result.request = cli::parseCommand(syntax(result), arguments);
    return result;
}

QString CommandLine::usage()
{
    // Exists only to give the handlers something to refer to. A new option in the table reaches
    // the option list below by itself, but the synopsis line must be edited by hand.
    CommandLine unused;
    return QStringLiteral("Usage: tessaly [--demo] [--launch ARGS]\n"
                          "  or:  tessaly compose --slides FILE --audio FILE --workdir DIR [OPTION]...\n"
                          "  or:  tessaly demo [--workdir DIR]\n"
                          "\n"
                          "Turns a recorded lecture and its slides into one video. Without a command it\n"
                          "opens its window; 'tessaly compose --help' and 'tessaly demo --help' describe\n"
                          "the commands.\n"
                          "\n") +
           cli::optionsHelp(syntax(unused)) +
           QStringLiteral("\n"
                          "Exit status: 0 the window was closed, or the launch was handed to the window\n"
                          "that holds its key; 1 the window could not be opened, or standard output could\n"
                          "not be written; 2 bad usage.\n"
                          "\n"
                          "Environment: DISPLAY, WAYLAND_DISPLAY (where the window opens), CURL_CA_BUNDLE,\n"
                          "http_proxy, https_proxy, no_proxy (as curl reads them), XDG_CONFIG_HOME (where\n"
                          "the settings are), DBUS_SESSION_BUS_ADDRESS (the bus where a running window is\n"
                          "found), TERM, LC_ALL, LC_CTYPE, LANG (plain ASCII where the locale is not\n"
                          "UTF-8).\n"
                          "Files: $XDG_CONFIG_HOME/tessaly/tessaly.conf (the last bitrate),\n"
                          ".tessaly-origins.json in each working folder (where its images came from).\n"
                          "\n"
                          "See also: tessaly(1), curl(1), ffmpeg(1), xdg-open(1).\n");
}

} // namespace tessaly
