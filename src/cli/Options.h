#pragma once

#include <filesystem>
#include <optional>

#include <QString>
#include <QStringList>

#include "cli/CommandSyntax.h"

namespace tessaly::cli {

struct ComposeOptions {
    Request request = Request::Run;
    std::filesystem::path slides; // a path, or "-" for standard input
    // Which of several slide streams in the slide data to use, from 1; checked against what is found.
    std::optional<QString> stream;
    std::filesystem::path recording;
    std::filesystem::path workdir;
    // As typed: it is checked with the other inputs, in the window's order.
    std::optional<QString> bitrate;
    // Exactly where the video goes; without it, "rendered.mp4" (or a free variant) in the workdir.
    std::optional<std::filesystem::path> output;
    bool force = false; // with output: replace a file of that name
    bool slideText = true; // --no-slide-text turns it off
    std::optional<QString> ocrLanguages; // --ocr-lang, as typed
};

struct DemoOptions {
    Request request = Request::Run;
    std::optional<std::filesystem::path> workdir;
};

// args are the words after the command's name, decoded with argumentText. Throws UsageError.
ComposeOptions parseComposeOptions(const QStringList& args);
DemoOptions parseDemoOptions(const QStringList& args);

// The commands' syntax, for their help and their refusals; `into` receives what is parsed.
CommandSyntax composeCommand(ComposeOptions& into);
CommandSyntax demoCommand(DemoOptions& into);

QString composeUsage();
QString demoUsage();

} // namespace tessaly::cli
