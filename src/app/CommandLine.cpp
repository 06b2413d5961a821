/*
 * Reads the argument list left to right in a single pass and turns it into one CommandLine value.
 * Help, version and the first error end the pass at once, so whichever comes first decides and
 * later arguments are not looked at. Otherwise the result keeps its default action, Run, with what
 * --demo and --launch filled in.
 */
#include "app/CommandLine.h"

namespace tessaly {

namespace {

CommandLine failure(QString error)
{
    return CommandLine{CommandLine::Action::Fail, {}, std::move(error)};
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine result;
    bool launchGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--help" || argument == u"-h") {
            return CommandLine{Action::ShowHelp, {}, {}};
        }
        if (argument == u"--version") {
            return CommandLine{Action::ShowVersion, {}, {}};
        }
        if (argument == u"--demo") {
            result.demo = true;
            continue;
        }
        QString value;
        if (argument == u"--launch") {
            // The value is the next argument, so --launch in last place has none, while
            // "--launch=" is accepted with an empty value.
            if (i + 1 == arguments.size()) {
                return failure(QStringLiteral("option --launch needs the launch arguments after it"));
            }
            // Taken as they are, even when they start with "-": they come from a notification.
            value = arguments[++i];
        } else if (argument.startsWith(u"--launch=")) {
            // sizeof counts the terminating null too: 10 - 1 = 9 characters are dropped, so
            // "--launch=a=b" gives "a=b".
            value = argument.sliced(qsizetype(sizeof "--launch=") - 1);
        } else if (argument.startsWith(u'-')) {
            return failure(QStringLiteral("unknown option %1").arg(argument));
        } else {
            return failure(QStringLiteral("unexpected argument \"%1\"").arg(argument));
        }
        // Only the two spellings of --launch get this far, so mixing them counts as a repeat. The
        // flag is needed because an empty launchArguments can also mean that an empty value was
        // given.
        if (launchGiven) {
            return failure(QStringLiteral("option --launch given more than once"));
        }
        launchGiven = true;
        result.launchArguments = value;
    }
    return result;
}

QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: tessaly [--demo] [--launch ARGUMENTS]\n"
        "       tessaly compose ...      (see tessaly compose --help)\n"
        "       tessaly demo ...         (see tessaly demo --help)\n"
        "\n"
        "Turns a recorded lecture and its slides into one video.\n"
        "\n"
        "Options:\n"
        "  --launch ARGUMENTS   launch with these arguments, as a click on a notification does\n"
        "                       (\"instance=KEY\" hands the launch to the running window that holds KEY;\n"
        "                       \"&launchFile=true\" makes it open its last rendered video)\n"
        "  --demo               serve the bundled demo lecture on this machine and put its slide\n"
        "                       data on the clipboard, to try the window on it\n"
        "  -h, --help           show this help and exit\n"
        "  --version            show the version and exit\n");
}

} // namespace tessaly
