#pragma once

#include <QString>
#include <QStringList>

namespace tessaly {

// What the desktop command line asks for. The headless commands ("compose", "demo") are dispatched
// before this is read.
struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Run;
    // With Run: the launch arguments given by --launch; empty for a plain launch.
    QString launchArguments;
    // With Fail: what is wrong, in one line.
    QString error;
    // With Run: serve the demo lecture on loopback and put its slide data on the clipboard.
    bool demo = false;

    // `arguments` without the program name.
    static CommandLine parse(const QStringList& arguments);
    static QString usage();
};

} // namespace tessaly
