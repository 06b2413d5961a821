/*
 * Declares the options of both commands as tables and parses the command lines with them. Each
 * table entry pairs an option's names and help text with a handler that writes into a caller's
 * options struct, so parsing fills that struct as a side effect and returns only the kind of
 * request. The usage functions build their option lists from the same tables, which keeps the help
 * and the parser in step. Rules that involve two options are checked after parsing, since a table
 * entry sees only its own value.
 */
#include "cli/Options.h"

#include "compose/VideoComposer.h"
#include "platform/core/PathText.h"

namespace tessaly::cli {

namespace {

// Makes the handler of an option that takes a path. The closure holds a reference to the field,
// not a copy, so the options struct must outlive the handler and must not be moved while the
// handler is in use. If the handler runs twice, the later value replaces the earlier one.
auto storePath(std::filesystem::path& into)
{
    return [&into](const QString& value) { into = argumentPath(value); };
}

// As storePath(), but the field stays empty until the handler runs. That is how a path that was
// not given can be told from one that was: runDemo() then falls back to its default folder, and
// parseComposeOptions() refuses '--force' without '--output'.
auto storeOptionalPath(std::optional<std::filesystem::path>& into)
{
    return [&into](const QString& value) { into = argumentPath(value); };
}

// What the commands' help says of standard output, standard error and the exit status, and what
// the program reads besides its options; the man page says the same at more length.
const char* const kComposeEpilogue = "Progress goes to standard error; the video's path is the last line of\n"
                                     "standard output.\n"
                                     "\n"
                                     "Exit status: 0 done; 1 the download or the render failed, or standard output\n"
                                     "could not be written; 2 bad usage or input; 130, 143, 129 stopped by Ctrl-C,\n"
                                     "SIGTERM or SIGHUP (the unfinished files are removed; a second signal ends the\n"
                                     "run at once, after removing them).\n"
                                     "\n"
                                     "Environment: CURL_CA_BUNDLE (a PEM file of the certificate authorities to\n"
                                     "trust instead of the system's), http_proxy, https_proxy, no_proxy (as curl\n"
                                     "reads them), TERM (a live progress bar unless \"dumb\"), LC_ALL, LC_CTYPE,\n"
                                     "LANG (plain ASCII where the locale is not UTF-8), TESSALY_FFMPEG_LOG (FFmpeg's\n"
                                     "own log level, such as warning; quiet unless set).\n"
                                     "Files: .tessaly-origins.json in the working folder records where each image\n"
                                     "came from, so a rerun reuses them.\n"
                                     "\n"
                                     "See also: tessaly(1), curl(1), ffmpeg(1), xdg-open(1).\n";

} // namespace

// Builds the table anew for each call, with handlers bound to `into`, which must therefore outlive
// the returned syntax. The first flag after the help text is true for slides, audio and workdir,
// the three that the usage line shows without brackets. '--force' and '--no-slide-text' name no
// value, so their handlers ignore the argument and set a fixed one. An option that is not given
// leaves the default of ComposeOptions in place. The bitrate's help text is filled from
// kDefaultBitrate and follows that constant.
CommandSyntax composeCommand(ComposeOptions& into)
{
    return CommandSyntax{
        QStringLiteral("tessaly compose"),
        {
            {{},
             QStringLiteral("slides"),
             QStringLiteral("FILE"),
             QStringLiteral("the slide data: the slide-stream JSON object a lecture player publishes, any JSON "
                            "document holding it, or a browser's network log (.har); \"-\" reads standard input"),
             true,
             false,
             storePath(into.slides)},
            {{},
             QStringLiteral("stream"),
             QStringLiteral("N"),
             QStringLiteral("the slide stream to use when the slide data holds several (they are listed when it does)"),
             false,
             false,
             [&into](const QString& value) { into.stream = value; }},
            {{},
             QStringLiteral("audio"),
             QStringLiteral("FILE"),
             QStringLiteral("the lecture's recording: an audio file, or a video with sound"),
             true,
             false,
             storePath(into.recording)},
            {{},
             QStringLiteral("workdir"),
             QStringLiteral("DIR"),
             QStringLiteral("an existing folder for the slide images (and the video)"),
             true,
             false,
             storePath(into.workdir)},
            {QStringLiteral("o"), QStringLiteral("output"), QStringLiteral("FILE"),
             QStringLiteral("write the video to FILE, and its chapters beside it as FILE's name with .chapters.vtt; "
                            "an existing FILE is refused (default: rendered.mp4 in DIR, or a free variant of it)"),
             false, false, storeOptionalPath(into.output)},
            {QStringLiteral("f"),
             QStringLiteral("force"),
             {},
             QStringLiteral("replace the file of --output if it exists"),
             false,
             false,
             [&into](const QString&) { into.force = true; }},
            {{},
             QStringLiteral("bitrate"),
             QStringLiteral("RATE"),
             QStringLiteral("the video's bitrate in bits per second, as digits or with k or M as ffmpeg takes it "
                            "(800k, 1.5M); default %1")
                 .arg(kDefaultBitrate),
             false,
             false,
             [&into](const QString& value) { into.bitrate = value; }},
            {{},
             QStringLiteral("ocr-lang"),
             QStringLiteral("LANGS"),
             QStringLiteral("the languages the slides' text is read in, as Tesseract names them, joined by \"+\" "
                            "(eng+deu); default: the installed ones of your locale, and English"),
             false,
             false,
             [&into](const QString& value) { into.ocrLanguages = value; }},
            {{},
             QStringLiteral("no-slide-text"),
             {},
             QStringLiteral("do not read the slides' text: chapters are \"Slide N\" and no text file is written"),
             false,
             false,
             [&into](const QString&) { into.slideText = false; }},
        },
    };
}

// The default folder is named here only as help text; the value itself is applied in runDemo(), so
// the two have to be changed together.
CommandSyntax demoCommand(DemoOptions& into)
{
    return CommandSyntax{
        QStringLiteral("tessaly demo"),
        {
            {{},
             QStringLiteral("workdir"),
             QStringLiteral("DIR"),
             QStringLiteral("where to put the slides and the video (default: ./tessaly-demo, created when missing)"),
             false,
             false,
             storeOptionalPath(into.workdir)},
        },
    };
}

ComposeOptions parseComposeOptions(const QStringList& args)
{
    ComposeOptions options;
    // The handlers fill `options` while parseCommand() runs, and its result then says whether to
    // run or to show the help or the version.
    options.request = parseCommand(composeCommand(options), args);
    // Checked only after the whole line is parsed, because '--force' may come before '--output'.
    // The test for Run keeps a request for help or the version from being refused over a missing
    // file.
    if (options.request == Request::Run && options.force && !options.output) {
        throw UsageError(
            QStringLiteral("option '--force' replaces the file of '--output'; give '--output FILE' with it"));
    }
    // With "--no-slide-text --ocr-lang deu" the languages are set and slideText is false, so the
    // line is refused in either order. "--ocr-lang deu" alone leaves slideText true and passes.
    if (options.request == Request::Run && options.ocrLanguages && !options.slideText) {
        throw UsageError(QStringLiteral("options '--ocr-lang' and '--no-slide-text' exclude each other"));
    }
    return options;
}

// There is a single option to parse, so no combination needs a check afterwards.
DemoOptions parseDemoOptions(const QStringList& args)
{
    DemoOptions options;
    options.request = parseCommand(demoCommand(options), args);
    return options;
}

QString composeUsage()
{
    // The table's handlers need an object to refer to, even though only its names and texts matter
    // for the help. The usage line and the prose below are written by hand: a new required option
    // appears in the list by itself, but has to be added to the usage line.
    ComposeOptions unused;
    return QStringLiteral("Usage: tessaly compose --slides FILE --audio FILE --workdir DIR [OPTION]...\n"
                          "\n"
                          "Downloads every slide of a lecture into the working folder and renders them\n"
                          "with the recording's sound into one MP4 video, with a chapter at every slide\n"
                          "named after the slide's title, the chapters as WebVTT beside it\n"
                          "(rendered.chapters.vtt) and every slide's text with its time\n"
                          "(rendered.slides.txt).\n"
                          "\n") +
           optionsHelp(composeCommand(unused)) + QLatin1Char('\n') + QLatin1String(kComposeEpilogue);
}

QString demoUsage()
{
    DemoOptions unused;
    return QStringLiteral("Usage: tessaly demo [--workdir DIR]\n"
                          "\n"
                          "Serves the bundled demo lecture on a local port, as a lecture player's server\n"
                          "would, and composes its video like \"tessaly compose\". The video's path is\n"
                          "the last line of standard output.\n"
                          "\n") +
           optionsHelp(demoCommand(unused));
}

} // namespace tessaly::cli
