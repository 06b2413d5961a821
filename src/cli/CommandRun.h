#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "cli/CommandSyntax.h"
#include "cli/ComposeJob.h"

namespace tessaly::cli {

// Exit statuses, as the help texts state them.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

// What each headless command shares: how its words are taken and its failures reported, and how a
// checked job runs.

// Runs `body` on the command's words (argv[2] on), reporting its failures as the command `syntax`
// describes: a usage error with the pointer to its help (2), bad input (2), any other failure (1).
// Returns the exit status, once standard output is known to be written.
int runCommand(int argc, char** argv, const CommandSyntax& syntax, const std::function<int(const QStringList&)>& body);

// Both are checked as they reach standard output, in runCommand().
int printHelp(const QString& help);
int printVersion();

// Runs the checked job on an event loop until it ends; Ctrl-C, SIGTERM and SIGHUP ask it to stop.
int runOnEventLoop(int argc, char** argv, ComposeJob job);

} // namespace tessaly::cli
