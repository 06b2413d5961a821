#include "cli/Options.h"

#include <map>
#include <set>

#include "compose/VideoComposer.h"

namespace tessaly::cli {

namespace {

std::filesystem::path toPath(const QString& text)
{
    return std::filesystem::path(text.toStdString());
}

// The options of one command, each taking one value, plus --help and --version.
std::map<QString, QString> parseValues(const QStringList& args, const std::set<QString>& known,
                                       Request& request)
{
    std::map<QString, QString> values;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args.at(i);
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            request = Request::Help;
            return {};
        }
        if (word == QLatin1String("--version")) {
            request = Request::Version;
            return {};
        }
    }
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args.at(i);
        if (!word.startsWith(QLatin1String("--"))) {
            throw UsageError(QStringLiteral("unexpected argument \"%1\"").arg(word).toStdString());
        }
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        const QString name = word.mid(2, equals < 0 ? -1 : equals - 2);
        if (!known.contains(name)) {
            throw UsageError(QStringLiteral("unknown option \"--%1\"").arg(name).toStdString());
        }
        QString value;
        if (equals >= 0) {
            value = word.mid(equals + 1);
        } else if (i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1String("--"))) {
            // A following option means the value was left out; "--name=--x" passes such a value.
            value = args.at(++i);
        } else {
            throw UsageError(QStringLiteral("option \"--%1\" needs a value").arg(name).toStdString());
        }
        if (value.isEmpty()) {
            throw UsageError(QStringLiteral("option \"--%1\" needs a value").arg(name).toStdString());
        }
        if (!values.emplace(name, value).second) {
            throw UsageError(QStringLiteral("option \"--%1\" is given twice").arg(name).toStdString());
        }
    }
    request = Request::Run;
    return values;
}

QString required(const std::map<QString, QString>& values, const QString& name)
{
    const auto found = values.find(name);
    if (found == values.end()) {
        throw UsageError(QStringLiteral("option \"--%1\" is missing").arg(name).toStdString());
    }
    return found->second;
}

} // namespace

ComposeOptions parseComposeOptions(const QStringList& args)
{
    ComposeOptions options;
    // The one option without a value, taken out before the others are read.
    QStringList valued = args;
    const QString noSlideText = QStringLiteral("--no-slide-text");
    if (valued.count(noSlideText) > 1) {
        throw UsageError(QStringLiteral("option \"%1\" is given twice").arg(noSlideText).toStdString());
    }
    options.slideText = !valued.removeOne(noSlideText);
    const auto values = parseValues(
        valued, {QStringLiteral("slides"), QStringLiteral("audio"), QStringLiteral("workdir"), QStringLiteral("bitrate"),
                 QStringLiteral("stream"), QStringLiteral("ocr-lang")},
        options.request);
    if (options.request != Request::Run) {
        return options;
    }
    options.slides = required(values, QStringLiteral("slides"));
    options.recording = toPath(required(values, QStringLiteral("audio")));
    options.workdir = toPath(required(values, QStringLiteral("workdir")));
    if (const auto bitrate = values.find(QStringLiteral("bitrate")); bitrate != values.end()) {
        options.bitrate = bitrate->second;
    }
    if (const auto stream = values.find(QStringLiteral("stream")); stream != values.end()) {
        options.stream = stream->second;
    }
    if (const auto languages = values.find(QStringLiteral("ocr-lang")); languages != values.end()) {
        if (!options.slideText) {
            throw UsageError("options \"--ocr-lang\" and \"--no-slide-text\" exclude each other");
        }
        options.ocrLanguages = languages->second;
    }
    return options;
}

DemoOptions parseDemoOptions(const QStringList& args)
{
    DemoOptions options;
    const auto values = parseValues(args, {QStringLiteral("workdir")}, options.request);
    if (const auto workdir = values.find(QStringLiteral("workdir")); workdir != values.end()) {
        options.workdir = toPath(workdir->second);
    }
    return options;
}

QString composeUsage()
{
    return QStringLiteral(
        "Usage: tessaly compose --slides <file|-> --audio <recording> --workdir <dir> [--bitrate <bit/s>]\n"
        "                       [--stream <n>] [--ocr-lang <langs> | --no-slide-text]\n"
        "\n"
        "Downloads every slide of a lecture into the working folder and renders them with the\n"
        "recording's sound into one MP4 video there (rendered.mp4, or a new variant of that name),\n"
        "with a chapter at every slide named after the slide's title, the chapters as WebVTT beside\n"
        "it (rendered.chapters.vtt) and every slide's text with its time (rendered.slides.txt).\n"
        "\n"
        "Options:\n"
        "  --slides <file|->      the slide data: the slide-stream JSON object a lecture player\n"
        "                         publishes, any JSON document holding it (the player's options),\n"
        "                         or a browser's network log (.har); \"-\" reads standard input\n"
        "  --stream <n>           the slide stream to use when the slide data holds several\n"
        "                         (they are listed when it does)\n"
        "  --audio <recording>    the lecture's recording: an audio file, or a video with sound\n"
        "  --workdir <dir>        an existing folder for the slide images and the video\n"
        "  --bitrate <bit/s>      the video's bitrate in bits per second (default %1)\n"
        "  --ocr-lang <langs>     the languages the slides' text is read in, as Tesseract names\n"
        "                         them, joined by \"+\" (eng+deu); default: the installed ones of\n"
        "                         your locale, and English\n"
        "  --no-slide-text        do not read the slides' text: chapters are \"Slide N\" and no\n"
        "                         text file is written\n"
        "  -h, --help             show this help\n"
        "  --version              show the version\n"
        "\n"
        "Progress goes to standard error; the video's path is the last line of standard output.\n"
        "Exit status: 0 done, 1 the download or the render failed, 2 bad usage or input,\n"
        "130 stopped by Ctrl-C or SIGTERM (partial files are removed).\n")
        .arg(kDefaultBitrate);
}

QString demoUsage()
{
    return QStringLiteral(
        "Usage: tessaly demo [--workdir <dir>]\n"
        "\n"
        "Serves the bundled demo lecture on a local port, as a lecture player's server would, and\n"
        "composes its video like \"tessaly compose\". The video's path is the last line of output.\n"
        "\n"
        "Options:\n"
        "  --workdir <dir>        where to put the slides and the video (default: ./tessaly-demo,\n"
        "                         created when missing)\n"
        "  -h, --help             show this help\n"
        "  --version              show the version\n");
}

} // namespace tessaly::cli
