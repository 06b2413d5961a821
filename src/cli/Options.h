#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <QString>
#include <QStringList>

namespace tessaly::cli {

// A command line that cannot be run as written; its message is shown with a pointer to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a command was asked for besides its job.
enum class Request { Run, Help, Version };

struct ComposeOptions {
    Request request = Request::Run;
    QString slides;  // a path, or "-" for standard input
    // Which of several slide streams in the slide data to use, from 1; checked against what is found.
    std::optional<QString> stream;
    std::filesystem::path recording;
    std::filesystem::path workdir;
    // As typed: it is checked with the other inputs, in the window's order.
    std::optional<QString> bitrate;
    bool slideText = true;                // --no-slide-text turns it off
    std::optional<QString> ocrLanguages;  // --ocr-lang, as typed
};

struct DemoOptions {
    Request request = Request::Run;
    std::optional<std::filesystem::path> workdir;
};

// args are the words after the command's name. Both accept "--name value" and "--name=value", refuse
// unknown options, stray words, missing values and options given twice, and let --help or --version
// win over everything else so they work on any command line.
ComposeOptions parseComposeOptions(const QStringList& args);
DemoOptions parseDemoOptions(const QStringList& args);

QString composeUsage();
QString demoUsage();

} // namespace tessaly::cli
