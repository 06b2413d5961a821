#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include <QString>
#include <QStringList>

namespace tessaly::cli {

// A command line that cannot be run as written. Its message is shown as "tessaly: MESSAGE" with a
// pointer to the command's --help, and the process ends with status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One option of a command. Adding an option to a command is adding one of these to its table: the
// parser, the refusals and the help all come from it.
struct OptionSyntax {
    QString shortName; // "o", or empty
    QString longName; // "output"
    QString valueName; // "FILE"; empty for an option that takes no value
    QString description; // for --help, one sentence or two; wrapped to the terminal's 80 columns
    bool required = false;
    bool mayBeEmpty = false; // an empty value ("--launch ''") is a value, not a mistake
    // Takes the option's value (empty for a flag): words of the command line, losslessly decoded
    // (argumentText), so a path converts back to exactly the bytes typed (argumentPath). It may throw
    // UsageError for a value it cannot take.
    std::function<void(const QString& value)> take;
};

struct CommandSyntax {
    QString name; // as typed: "tessaly compose"
    std::vector<OptionSyntax> options; // -h/--help and --version come with every command
    // The refusal of a word that is not an option, with the word for %1.
    QString strayWord = QStringLiteral("unexpected argument '%1'");
};

enum class Request { Run, Help, Version };

// Reads `words` (the command line after the command's name) as getopt_long does, with Qt's
// QCommandLineParser: "--name value", "--name=value", "-o value", "-ovalue", "--" ending the options.
// --help and --version win over everything else on the line; otherwise every option is handed to
// its `take` in the order of the table. Throws UsageError for an unknown option, a missing or
// unwanted value, a stray word, an option given twice, and all the required options left out, named
// in one message.
Request parseCommand(const CommandSyntax& command, const QStringList& words);

// The "Options:" block of the command's help: one entry for each option, fitting in 80 columns.
QString optionsHelp(const CommandSyntax& command);

// Prints the refusal in the form every command uses and returns the exit status for it (2):
//   tessaly: MESSAGE
//   Try 'tessaly compose --help'.
int reportUsageError(const CommandSyntax& command, const UsageError& error);

} // namespace tessaly::cli
