/*
 * Turns a command's option table into a Qt parser, its refusals and its help text. parseCommand
 * registers the table with QCommandLineParser, checks the whole line, and only then hands the
 * values to the options' take functions. Mistakes leave as UsageError, with Qt's own messages
 * reworded by parserError, and reportUsageError prints them. optionsHelp walks the same table, so
 * an option added there is parsed and documented together.
 */
#include "cli/CommandSyntax.h"

#include <QCommandLineParser>

#include "cli/Terminal.h"
#include "platform/core/PathText.h"

namespace tessaly::cli {

namespace {

// With descriptions starting at column 24, each line has 79 - 24 = 55 characters for description
// text.
constexpr qsizetype kHelpWidth = 79;
constexpr qsizetype kDescriptionColumn = 24;

// This and kVersion have no take function: they stay outside command.options, and parseCommand
// answers them with a Request instead.
const OptionSyntax kHelp{
    QStringLiteral("h"), QStringLiteral("help"), {}, QStringLiteral("show this help and exit"), false, false, {}};
const OptionSyntax kVersion{
    {}, QStringLiteral("version"), {}, QStringLiteral("show the version and exit"), false, false, {}};

QString dashed(const OptionSyntax& option)
{
    return QStringLiteral("--") + option.longName;
}

// A word of the command line as a message shows it: what is not UTF-8 is escaped.
QString shown(const QString& word)
{
    return readableText(argumentBytes(word));
}

QCommandLineOption qtOption(const OptionSyntax& option)
{
    QStringList names;
    if (!option.shortName.isEmpty()) {
        names << option.shortName;
    }
    names << option.longName;
    // An empty value name tells Qt that the option is a flag, which is also how parseCommand tells
    // flags from options with values.
    return QCommandLineOption(names, option.description, option.valueName);
}

// "'--slides'", "'--slides' and '--audio'", "'--slides', '--audio' and '--workdir'"
QString listed(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names) {
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    }
    if (quoted.size() < 2) {
        return quoted.join(QString());
    }
    const QString last = quoted.takeLast();
    return quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// QCommandLineParser's own words for the mistakes it finds itself, in ours.
QString parserError(const QString& qtText)
{
    // Reaches from the first quote to the last and keeps both, so a quote inside the option's text
    // does not cut it short. Without two quotes the result is empty.
    const auto quotedPart = [&] {
        const qsizetype first = qtText.indexOf(QLatin1Char('\''));
        const qsizetype last = qtText.lastIndexOf(QLatin1Char('\''));
        return first >= 0 && last > first ? qtText.mid(first, last - first + 1) : QString();
    };
    if (qtText.startsWith(QLatin1String("Missing value after"))) {
        QString option = quotedPart();
        // Of compacted short options ("-fo"), the last one is the one that takes the value.
        if (option.size() > 4 && option[1] == u'-' && option[2] != u'-') {
            // The size includes the quotes: '-fo' has 5 characters, so the one before the closing
            // quote is o and the message names '-o'. A plain '-o' has 4 and stays as it is, as
            // does a name with two dashes.
            option = QStringLiteral("'-%1'").arg(option[option.size() - 2]);
        }
        return QStringLiteral("option %1 needs a value").arg(shown(option));
    }
    if (qtText.startsWith(QLatin1String("Unexpected value after"))) {
        return QStringLiteral("option %1 takes no value").arg(shown(quotedPart()));
    }
    QString text = shown(qtText);
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    // The text follows the program's name and a colon, so it starts in lower case and has lost its
    // full stop.
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return text;
}

void appendWrapped(QString& help, const QString& names, const QString& description)
{
    QString line = names;
    const QString indent(kDescriptionColumn, QLatin1Char(' '));
    // At least two spaces must separate names and description: names of up to 22 characters share
    // the first line, longer ones get a line of their own.
    if (line.size() + 2 > kDescriptionColumn) {
        help += line + QLatin1Char('\n');
        line = indent;
    } else {
        line = line.leftJustified(kDescriptionColumn);
    }
    bool lineHasWords = false;
    for (const QString& word : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A line of 70 characters still takes a word of 8 (70 + 1 + 8 = 79) but not one of 9. The
        // first word is placed without this test, so a very long word overflows its line instead
        // of leaving an empty one before it.
        if (lineHasWords && line.size() + 1 + word.size() > kHelpWidth) {
            help += line + QLatin1Char('\n');
            line = indent;
            lineHasWords = false;
        }
        if (lineHasWords) {
            line += QLatin1Char(' ');
        }
        line += word;
        lineHasWords = true;
    }
    help += line + QLatin1Char('\n');
}

} // namespace

Request parseCommand(const CommandSyntax& command, const QStringList& words)
{
    QCommandLineParser parser;
    // Makes "-fo" mean -f and -o, where Qt's default would take it as one long option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help = qtOption(kHelp);
    const QCommandLineOption version = qtOption(kVersion);
    parser.addOption(help);
    parser.addOption(version);
    std::vector<QCommandLineOption> options;
    // Kept in the order of command.options: the loops below use one index for both.
    options.reserve(command.options.size());
    for (const OptionSyntax& option : command.options) {
        options.push_back(qtOption(option));
        parser.addOption(options.back());
    }
    // The parser reads the program's name first; ours is in the messages.
    const bool parsed = parser.parse(QStringList{command.name} + words);
    // Asked before the result of parse is looked at, so that help and version are answered even on
    // a line with mistakes.
    if (parser.isSet(help)) {
        return Request::Help;
    }
    if (parser.isSet(version)) {
        return Request::Version;
    }

    // An unknown option also makes parse fail, so it has to be handled before the general error to
    // get this wording.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
        // Compacted short options arrive one letter each; anything longer was written with "--".
        const QString& name = unknown.front();
        throw UsageError(QStringLiteral("unknown option '%1%2'").arg(name.size() == 1 ? "-" : "--", shown(name)));
    }
    if (!parsed) {
        throw UsageError(parserError(parser.errorText()));
    }
    if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty()) {
        throw UsageError(command.strayWord.arg(shown(stray.front())));
    }
    QStringList missing;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const OptionSyntax& option = command.options[i];
        if (option.valueName.isEmpty()) {
            // Flags skip the checks on values, so a repeated flag is accepted and still taken
            // once.
            continue;
        }
        const QStringList values = parser.values(options[i]);
        if (values.size() > 1) {
            throw UsageError(QStringLiteral("option '%1' given more than once").arg(dashed(option)));
        }
        if (values.size() == 1 && values.front().isEmpty() && !option.mayBeEmpty) {
            throw UsageError(QStringLiteral("option '%1' needs a value").arg(dashed(option)));
        }
        if (values.isEmpty() && option.required) {
            // Collected instead of thrown, so that one message can name all the missing options.
            missing << dashed(option);
        }
    }
    if (!missing.isEmpty()) {
        throw UsageError(QStringLiteral("missing option%1 %2").arg(missing.size() == 1 ? "" : "s", listed(missing)));
    }
    // A second pass, so that no take function runs until the whole line has passed the checks
    // above. A take that throws leaves the options before it already taken.
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (parser.isSet(options[i])) {
            const OptionSyntax& option = command.options[i];
            option.take(option.valueName.isEmpty() ? QString() : parser.value(options[i]));
        }
    }
    return Request::Run;
}

QString optionsHelp(const CommandSyntax& command)
{
    QString help = QStringLiteral("Options:\n");
    const auto add = [&](const OptionSyntax& option) {
        // Six spaces are as wide as "  -h, ", which keeps the long names aligned.
        QString names =
            option.shortName.isEmpty() ? QStringLiteral("      ") : QStringLiteral("  -%1, ").arg(option.shortName);
        names += dashed(option);
        if (!option.valueName.isEmpty()) {
            names += QLatin1Char(' ') + option.valueName;
        }
        appendWrapped(help, names, option.description);
    };
    for (const OptionSyntax& option : command.options) {
        add(option);
    }
    add(kHelp);
    add(kVersion);
    return help;
}

int reportUsageError(const CommandSyntax& command, const UsageError& error)
{
    // Both values go into one arg call, which replaces them in a single pass: a "%2" inside the
    // message is left alone.
    printError(QStringLiteral("%1\nTry '%2 --help'.").arg(QString::fromStdString(error.what()), command.name));
    return 2;
}

} // namespace tessaly::cli
