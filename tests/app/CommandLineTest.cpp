#include <gtest/gtest.h>

#include <QProcess>

#include "Version.h"
#include "app/CommandLine.h"

using tessaly::CommandLine;
using Action = CommandLine::Action;

namespace {

struct Case {
    QStringList arguments;
    Action action;
    QString launchArguments;
};

TEST(CommandLine, ReadsLaunchesHelpVersionAndErrors)
{
    const Case cases[] = {
        {{}, Action::Run, {}},
        {{"--launch", "instance=k&launchFile=true"}, Action::Run, "instance=k&launchFile=true"},
        {{"--launch=instance=k"}, Action::Run, "instance=k"},
        {{"--launch", ""}, Action::Run, {}},
        // The value is taken as it is, even when it looks like an option.
        {{"--launch", "--help"}, Action::Run, "--help"},
        {{"--help"}, Action::ShowHelp, {}},
        {{"-h"}, Action::ShowHelp, {}},
        {{"--launch", "x", "--version"}, Action::ShowVersion, {}},
        {{"--launch"}, Action::Fail, {}},
        {{"--launch", "a", "--launch", "b"}, Action::Fail, {}},
        {{"--bogus"}, Action::Fail, {}},
        {{"-platform", "xcb"}, Action::Fail, {}},
        {{"instance=k"}, Action::Fail, {}},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = CommandLine::parse(c.arguments);
        const std::string context = c.arguments.join(' ').toStdString();
        EXPECT_EQ(parsed.action, c.action) << context;
        EXPECT_EQ(parsed.launchArguments, c.launchArguments) << context;
        EXPECT_EQ(parsed.error.isEmpty(), c.action != Action::Fail) << context;
    }
}

struct Outcome {
    int exitCode;
    QString out;
    QString err;
};

Outcome runProgram(const QStringList& arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("TESSALY_BINARY"), arguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(CommandLineProgram, AnswersHelpAndVersionAndRefusesUnknownOptions)
{
    const Outcome version = runProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("tessaly %1\n").arg(tessaly::kVersion));

    const Outcome help = runProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--launch ARGUMENTS")) << help.out.toStdString();

    const Outcome unknown = runProgram({"--frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("unknown option --frobnicate")) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.out.isEmpty());
}

} // namespace
