// How every level of the command line reads its words, as a script sees it: the real program, its
// exit status and its exact words on standard output and standard error.

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "Version.h"
#include "app/CommandLine.h"
#include "support/Process.h"
#include "support/TessalyProcess.h"

using tessaly::test::RunResult;
using tessaly::test::runTessaly;

namespace {

const QString kVersionLine = QStringLiteral("tessaly %1\n").arg(tessaly::kVersion);
const QString kTop = QStringLiteral("\nTry 'tessaly --help'.\n");
const QString kCompose = QStringLiteral("\nTry 'tessaly compose --help'.\n");
const QString kDemo = QStringLiteral("\nTry 'tessaly demo --help'.\n");
// Enough for compose's parser; the files are never looked at when the parser refuses.
const QStringList kInputs{"compose", "--slides", "s.json", "--audio", "a.m4a", "--workdir", "w"};

TEST(CommandLineProgram, EveryRefusalAndAnswerOfEveryLevel)
{
    const struct {
        QStringList args;
        int exitCode;
        QString out; // its start
        QString err; // all of it; "tessaly: " comes before
    } cases[] = {
        // Answers, which win over every mistake on the line.
        {{"--help"}, 0, "Usage: tessaly [--demo] [--launch ARGS]\n", {}},
        {{"-h", "--bogus"}, 0, "Usage: tessaly [--demo]", {}},
        {{"--launch", "x", "--version"}, 0, kVersionLine, {}},
        {{"compose", "--help"}, 0, "Usage: tessaly compose --slides FILE", {}},
        {{"compose", "-h"}, 0, "Usage: tessaly compose", {}},
        {{"compose", "--slides", "x", "--fast", "--help"}, 0, "Usage: tessaly compose", {}},
        {{"compose", "--version"}, 0, kVersionLine, {}},
        {{"demo", "--help"}, 0, "Usage: tessaly demo [--workdir DIR]\n", {}},
        {{"demo", "--version"}, 0, kVersionLine, {}},
        // The window's level.
        {{"--bogus"}, 2, {}, "unknown option '--bogus'" + kTop},
        {{"-x"}, 2, {}, "unknown option '-x'" + kTop},
        {{"-platform", "xcb"}, 2, {}, "unknown option '-p'" + kTop},
        {{"instance=k"}, 2, {}, "unknown command 'instance=k'" + kTop},
        {{"--launch"}, 2, {}, "option '--launch' needs a value" + kTop},
        {{"--launch", "a", "--launch", "b"}, 2, {}, "option '--launch' given more than once" + kTop},
        {{"--demo=yes"}, 2, {}, "option '--demo' takes no value" + kTop},
        // compose: every required option left out is named at once.
        {{"compose"}, 2, {}, "missing options '--slides', '--audio' and '--workdir'" + kCompose},
        {{"compose", "--audio", "a.m4a"}, 2, {}, "missing options '--slides' and '--workdir'" + kCompose},
        {{"compose", "--slides=-", "--audio", "a.m4a"}, 2, {}, "missing option '--workdir'" + kCompose},
        {{"compose", "--fast"}, 2, {}, "unknown option '--fast'" + kCompose},
        {kInputs + QStringList{"-q"}, 2, {}, "unknown option '-q'" + kCompose},
        {kInputs + QStringList{"lecture"}, 2, {}, "unexpected argument 'lecture'" + kCompose},
        {kInputs + QStringList{"--", "--bitrate"}, 2, {}, "unexpected argument '--bitrate'" + kCompose},
        {kInputs + QStringList{"--audio", "b.m4a"}, 2, {}, "option '--audio' given more than once" + kCompose},
        {kInputs + QStringList{"--slides="}, 2, {}, "option '--slides' given more than once" + kCompose},
        {{"compose", "--slides=", "--audio", "a", "--workdir", "w"},
         2,
         {},
         "option '--slides' needs a value" + kCompose},
        {kInputs + QStringList{"-o"}, 2, {}, "option '-o' needs a value" + kCompose},
        {kInputs + QStringList{"--output"}, 2, {}, "option '--output' needs a value" + kCompose},
        {kInputs + QStringList{"--force=yes"}, 2, {}, "option '--force' takes no value" + kCompose},
        {kInputs + QStringList{"--force"},
         2,
         {},
         "option '--force' replaces the file of '--output'; give '--output FILE' with it" + kCompose},
        {kInputs + QStringList{"-fo"}, 2, {}, "option '-o' needs a value" + kCompose},
        // demo
        {{"demo", "--slides", "x"}, 2, {}, "unknown option '--slides'" + kDemo},
        {{"demo", "elsewhere"}, 2, {}, "unexpected argument 'elsewhere'" + kDemo},
        {{"demo", "--workdir"}, 2, {}, "option '--workdir' needs a value" + kDemo},
    };
    for (const auto& c : cases) {
        const RunResult result = runTessaly(c.args);
        const std::string context = c.args.join(' ').toStdString();
        EXPECT_EQ(result.exitCode, c.exitCode) << context;
        EXPECT_TRUE(result.out.startsWith(c.out)) << context << ": " << result.out.toStdString();
        EXPECT_EQ(c.out.isEmpty(), result.out.isEmpty()) << context;
        EXPECT_EQ(result.err.toStdString(), c.err.isEmpty() ? std::string() : ("tessaly: " + c.err).toStdString())
            << context;
    }
}

// What the window's entry point hands on once the line is read.
TEST(CommandLine, TakesTheLaunchArgumentsAsGiven)
{
    using tessaly::CommandLine;
    const struct {
        QStringList words;
        QString launchArguments;
        bool demo;
    } cases[] = {
        {{}, {}, false},
        {{"--launch", "instance=k&launchFile=true"}, "instance=k&launchFile=true", false},
        {{"--launch=instance=k", "--demo"}, "instance=k", true},
        {{"--launch", ""}, {}, false},
        // The value is taken as it is, even when it looks like an option: it comes from a notification.
        {{"--launch", "--help"}, "--help", false},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = CommandLine::parse(c.words);
        const std::string context = c.words.join(' ').toStdString();
        EXPECT_EQ(parsed.request, tessaly::cli::Request::Run) << context;
        EXPECT_EQ(parsed.launchArguments, c.launchArguments) << context;
        EXPECT_EQ(parsed.demo, c.demo) << context;
    }
}

// Every text a script reads is checked as it is written, and fits the terminal it goes to.
TEST(CommandLineProgram, HelpFitsAndAWriteErrorIsAFailure)
{
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"compose", "--help"}, QStringList{"demo", "--help"}}) {
        const RunResult help = runTessaly(args);
        for (const QString& line : help.out.split('\n')) {
            EXPECT_LE(line.size(), 79) << line.toStdString();
            for (const QChar c : line) {
                EXPECT_LT(c.unicode(), 0x80) << line.toStdString();
            }
        }
    }
    const QString binary = QString::fromStdString(tessaly::test::tessalyBinary().string());
    for (const char* args : {"--help", "--version", "compose --help", "demo --version"}) {
        const auto result =
            tessaly::test::runProcess("/bin/sh", {"-c", QStringLiteral("\"$0\" %1 >/dev/full").arg(args), binary});
        EXPECT_EQ(result.exitCode, 1) << args;
        EXPECT_EQ(result.err, "tessaly: write error on standard output: No space left on device\n") << args;
    }
}

// The help, the man page and the README tell of the same options, environment, files and
// neighbours, so that none of them goes stale alone.
TEST(CommandLineProgram, HelpManPageAndReadmeTellTheSame)
{
    const auto read = [](const char* name) {
        QFile file(qEnvironmentVariable("TESSALY_SOURCE_DIR") + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(file.readAll());
    };
    // roff writes a dash as "\-" and a word's font changes around it.
    const QString man = read("data/tessaly.1").replace("\\-", "-").remove(QRegularExpression(R"(\\f[BIR])"));
    const QString readme = read("README.md");
    QString help;
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"compose", "--help"}, QStringList{"demo", "--help"}}) {
        help += runTessaly(args).out;
    }
    QSet<QString> told;
    for (const auto& match : QRegularExpression(R"((?<![\w-])(--?[a-z][a-z-]*))").globalMatch(help)) {
        told.insert(match.captured(1));
    }
    for (const char* name : {"CURL_CA_BUNDLE", "http_proxy", "https_proxy", "no_proxy", "DISPLAY", "WAYLAND_DISPLAY",
                             "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "TERM", "LC_ALL", ".tessaly-origins.json",
                             "tessaly.conf", "curl(1)", "ffmpeg(1)", "xdg-open(1)"}) {
        told.insert(name);
    }
    EXPECT_GT(told.size(), 25);
    for (const QString& thing : told) {
        EXPECT_TRUE(help.contains(thing)) << "help: " << thing.toStdString();
        // The man page bolds a reference's name apart from its section: "curl (1)".
        EXPECT_TRUE(man.contains(thing) || man.contains(QString(thing).replace("(", " (")))
            << "man page: " << thing.toStdString();
        EXPECT_TRUE(readme.contains(thing)) << "README: " << thing.toStdString();
    }
    for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES", ".SH SEE ALSO"}) {
        EXPECT_TRUE(man.contains(section)) << section;
    }
}

} // namespace
