/*
 * Checks the command line at two levels: a table of argument lists goes through CommandLine::parse
 * in-process, then the real program is run to see its exit codes and which stream each answer goes
 * to.
 */
#include <gtest/gtest.h>

#include "Version.h"
#include "app/CommandLine.h"
#include "support/TessalyProcess.h"

using tessaly::CommandLine;
using tessaly::test::RunResult;
using tessaly::test::runTessaly;
using Action = CommandLine::Action;

namespace {

// One row of the table. launchArguments is empty for each row whose action is not Run, even where
// "--launch x" came before "--version".
struct Case {
    QStringList arguments;
    Action action;
    QString launchArguments;
};

TEST(CommandLine, ReadsLaunchesHelpVersionAndErrors)
{
    // In the joined form the value begins after the first equals sign, so "--launch=instance=k"
    // yields "instance=k".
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
        // Works both ways: a failed parse must carry an error text, and a successful one must
        // carry none.
        EXPECT_EQ(parsed.error.isEmpty(), c.action != Action::Fail) << context;
    }
}

TEST(CommandLineProgram, AnswersHelpAndVersionAndRefusesUnknownOptions)
{
    const RunResult version = runTessaly({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("tessaly %1\n").arg(tessaly::kVersion));

    const RunResult help = runTessaly({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--launch ARGUMENTS")) << help.out.toStdString();

    // The complaint belongs on the error stream with exit code 2, leaving standard output empty
    // for anything that reads it.
    const RunResult unknown = runTessaly({"--frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("unknown option --frobnicate")) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.out.isEmpty());
}

} // namespace
