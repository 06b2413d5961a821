// Build-time tool: turns lecture.json into the demo lecture that `tessaly demo` serves, so the demo
// needs no downloaded media. For every slide it draws a 1280x720 PNG and speaks its narration with
// espeak-ng; the narrations are joined into one recording, and each slide starts where its narration
// starts. Output: slideNN.png, lecture.m4a and schedule.json (the slide part of a player's stream).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The layout in drawSlide uses fixed pixel positions chosen for this size, so the two have to
// change together.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Pauses around the narrations, so that slide changes fall between sentences.
constexpr double kLeadIn = 0.4;
// Must stay longer than kSlideLead, or a slide would change while the previous narration is still
// being spoken. With 0.7 and 0.25 the change comes 0.45 s after its end.
constexpr double kGap = 0.7;
constexpr double kTail = 1.2;
// A slide appears a little before its narration starts, as a speaker clicks before talking.
constexpr double kSlideLead = 0.25;

// Every error here ends as this exception, which main turns into a message and exit code 1.
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

// Replaces an existing file. A write that takes fewer bytes than given counts as a failure too.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
}

// Runs a tool to its end, for two minutes at most. The arguments go as a list and not through a
// shell, so narration text needs no quoting. The tool's own output is passed on to ours.
void runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // This is false as well when the program could not be started; the message then carries
    // QProcess's reason.
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        fail(QStringLiteral("%1 failed (%2)").arg(program, process.errorString()));
    }
}

// 16-bit PCM as espeak-ng writes it.
struct Pcm {
    // 0 until the first narration has been read; lengths in seconds cannot be turned into bytes
    // before that.
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    // Two bytes per sample, low byte first, with the channels interleaved.
    QByteArray samples;
};

// Goes through uint8_t because char may be signed, and a byte such as 0xAC would then spread ones
// over the higher bits. The bytes 22 56 00 00 give 0x5622, which is 22050.
std::uint32_t le32(const char* p)
{
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8
        | std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}

std::uint16_t le16(const char* p)
{
    return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8);
}

// Walks the chunks of the file and takes the format and the samples from them. Chunks with other
// names are stepped over, so extra metadata does no harm.
Pcm readWav(const QString& path)
{
    const QByteArray wav = readFile(path);
    // 12 bytes are "RIFF", a size and "WAVE"; the chunks start right after them.
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") {
        fail(path + QStringLiteral(" is not a WAV file"));
    }
    Pcm pcm;
    bool haveFormat = false;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = le32(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than the file has is refused here, so the reads and the
        // copy below stay inside the array.
        if (body + size > wav.size()) {
            fail(path + QStringLiteral(": truncated chunk ") + QString::fromLatin1(id));
        }
        // The fields read below end at byte 16 of the chunk, so the size test keeps them inside
        // it.
        if (id == "fmt " && size >= 16) {
            const char* f = wav.constData() + body;
            // Format tag 1 is plain PCM, and the bits per sample are at offset 14. The rest of the
            // tool counts on two bytes per sample.
            if (le16(f) != 1 || le16(f + 14) != 16) {
                fail(path + QStringLiteral(": not 16-bit PCM"));
            }
            pcm.channels = le16(f + 2);
            pcm.sampleRate = le32(f + 4);
            haveFormat = true;
        } else if (id == "data") {
            pcm.samples = wav.mid(body, size);
        }
        // RIFF pads a chunk of odd size with one byte that its size does not count: a body of 15
        // bytes is followed by the next chunk 16 bytes on.
        at = body + size + (size & 1);
    }
    if (!haveFormat || pcm.samples.isEmpty()) {
        fail(path + QStringLiteral(": no PCM data"));
    }
    return pcm;
}

// Builds the 44-byte header and appends the samples. Numbers are put out byte by byte, lowest
// first, so the result does not depend on the machine's byte order.
QByteArray wavFile(const Pcm& pcm)
{
    auto put32 = [](QByteArray& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.append(char(v >> (8 * i)));
    };
    auto put16 = [](QByteArray& out, std::uint16_t v) {
        out.append(char(v));
        out.append(char(v >> 8));
    };
    QByteArray out("RIFF");
    // The size of what follows this field: 4 bytes for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    put32(out, std::uint32_t(36 + pcm.samples.size()));
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, pcm.channels);
    put32(out, pcm.sampleRate);
    // Bytes per second, e.g. 22050 * 1 * 2 = 44100 for mono; the next field is the bytes of one
    // sample across the channels.
    put32(out, pcm.sampleRate * pcm.channels * 2);
    put16(out, std::uint16_t(pcm.channels * 2));
    put16(out, 16);
    out.append("data");
    put32(out, std::uint32_t(pcm.samples.size()));
    out.append(pcm.samples);
    return out;
}

void drawSlide(const QJsonObject& slide, int number, int count, bool titleSlide, const QString& path)
{
    // A new QImage holds undefined pixels, so both branches below first fill the whole picture.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QColor ink(0x1d, 0x26, 0x2f);
    const QColor accent(0x1f, 0x6f, 0x78);
    const QColor muted(0x6b, 0x76, 0x80);
    const QString title = slide.value(QStringLiteral("title")).toString();
    const QJsonArray points = slide.value(QStringLiteral("points")).toArray();

    if (titleSlide) {
        QLinearGradient background(0, 0, kWidth, kHeight);
        background.setColorAt(0, QColor(0x1f, 0x6f, 0x78));
        background.setColorAt(1, QColor(0x14, 0x3d, 0x52));
        painter.fillRect(image.rect(), background);
        painter.setPen(Qt::white);
        QFont big(QStringLiteral("DejaVu Sans"));
        big.setPixelSize(76);
        big.setBold(true);
        painter.setFont(big);
        painter.drawText(QRect(80, 210, kWidth - 160, 150), Qt::AlignCenter, title);
        QFont small(QStringLiteral("DejaVu Sans"));
        small.setPixelSize(36);
        painter.setFont(small);
        // Lines are 50 high and 54 apart, so three of them lie at 390, 444 and 498.
        int y = 390;
        for (const auto& point : points) {
            painter.drawText(QRect(80, y, kWidth - 160, 50), Qt::AlignCenter, point.toString());
            y += 54;
        }
    } else {
        painter.fillRect(image.rect(), QColor(0xf7, 0xf7, 0xf4));
        painter.fillRect(QRect(0, 0, 24, kHeight), accent);
        QFont heading(QStringLiteral("DejaVu Sans"));
        heading.setPixelSize(60);
        heading.setBold(true);
        painter.setFont(heading);
        painter.setPen(ink);
        painter.drawText(QRect(110, 70, kWidth - 200, 90), Qt::AlignLeft | Qt::AlignVCenter, title);
        painter.fillRect(QRect(110, 175, 160, 6), accent);

        QFont body(QStringLiteral("DejaVu Sans"));
        body.setPixelSize(40);
        painter.setFont(body);
        // Points are 96 apart: four start at 250, 346, 442 and 538, and the last ends at 594,
        // above the footer at 650.
        int y = 250;
        for (const auto& point : points) {
            // Set again for each point, because the dot is filled without an outline while the
            // text needs the pen back.
            painter.setBrush(accent);
            painter.setPen(Qt::NoPen);
            // The centre is 28 down, half of the 56-high text box, so the dot lines up with the
            // vertically centred text.
            painter.drawEllipse(QPoint(130, y + 28), 9, 9);
            painter.setPen(ink);
            painter.drawText(QRect(165, y, kWidth - 260, 56), Qt::AlignLeft | Qt::AlignVCenter,
                             point.toString());
            y += 96;
        }
    }

    QFont footer(QStringLiteral("DejaVu Sans"));
    footer.setPixelSize(24);
    painter.setFont(footer);
    painter.setPen(titleSlide ? QColor(255, 255, 255, 190) : muted);
    painter.drawText(QRect(60, kHeight - 70, kWidth - 120, 40), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Tessaly demo lecture  ·  %1 / %2").arg(number).arg(count));
    // The painter has to let go of the image before it is saved.
    painter.end();
    if (!image.save(path, "PNG")) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
}

// Returns the argument after the flag, wherever the pair stands. A missing flag or value ends with
// the usage text, so all four options are required.
QString option(const QStringList& args, const QString& name)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size()) {
        fail(QStringLiteral("usage: tessaly_demo_maker --lecture FILE --out DIR --espeak PROGRAM --ffmpeg PROGRAM"));
    }
    return args.at(at + 1);
}

// Draws and speaks the slides one after another, growing a single recording and noting the slide
// times, then encodes the recording and writes the schedule.
void make(const QStringList& args)
{
    const QString lecturePath = option(args, QStringLiteral("--lecture"));
    const QString outDir = option(args, QStringLiteral("--out"));
    const QString espeak = option(args, QStringLiteral("--espeak"));
    const QString ffmpeg = option(args, QStringLiteral("--ffmpeg"));

    QJsonParseError parseError;
    const QJsonDocument lecture = QJsonDocument::fromJson(readFile(lecturePath), &parseError);
    // Text that does not parse gives a null document, which is not an object either, so this
    // covers both cases.
    if (!lecture.isObject()) {
        fail(lecturePath + QStringLiteral(": ") + parseError.errorString());
    }
    // A missing or mistyped "slides" value turns into an empty array and is caught by the next
    // check.
    const QJsonArray slides = lecture.object().value(QStringLiteral("slides")).toArray();
    if (slides.isEmpty()) {
        fail(lecturePath + QStringLiteral(" has no slides"));
    }
    if (!QDir().mkpath(outDir)) {
        fail(QStringLiteral("cannot create %1").arg(outDir));
    }
    // Holds the WAV files and is deleted with them when make() ends, also by an exception.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        fail(QStringLiteral("cannot create a temporary folder"));
    }

    Pcm recording;
    QJsonArray schedule;
    // Counts whole frames before turning them into bytes, so a fraction cannot split a sample and
    // shift what follows: 0.4 s at 22050 Hz mono is 8820 frames, 17640 zero bytes. Needs the
    // format to be set.
    auto appendSilence = [&recording](double seconds) {
        const qsizetype frames = qsizetype(seconds * recording.sampleRate);
        recording.samples.append(QByteArray(frames * recording.channels * 2, '\0'));
    };
    // The length comes from the bytes gathered so far, so the times match what is really in the
    // recording, silences included.
    auto secondsSoFar = [&recording] {
        return double(recording.samples.size()) / (recording.sampleRate * recording.channels * 2);
    };

    for (qsizetype i = 0; i < slides.size(); ++i) {
        const QJsonObject slide = slides.at(i).toObject();
        const int number = int(i) + 1;
        // Two digits with a leading zero, e.g. slide01.png, as the template in schedule.json
        // spells the names.
        drawSlide(slide, number, int(slides.size()), i == 0,
                  outDir + QStringLiteral("/slide%1.png").arg(number, 2, 10, QLatin1Char('0')));

        const QString speech = scratch.filePath(QStringLiteral("%1.wav").arg(number));
        runTool(espeak, {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                         QStringLiteral("170"), QStringLiteral("-w"), speech,
                         slide.value(QStringLiteral("say")).toString()});
        const Pcm part = readWav(speech);
        // The first narration sets the format for the whole recording, and this has to happen
        // before any silence is added. Later ones are appended as raw samples, so they must have
        // the same rate and channels.
        if (i == 0) {
            recording.sampleRate = part.sampleRate;
            recording.channels = part.channels;
            appendSilence(kLeadIn);
        } else if (part.sampleRate != recording.sampleRate || part.channels != recording.channels) {
            fail(QStringLiteral("espeak-ng changed its output format between slides"));
        }
        // Taken after the previous gap and before this narration is appended. If the first
        // narration lasts 5 s, the second starts at 0.4 + 5 + 0.7 = 6.1 s and its slide at 5.85 s.
        // The first slide starts at 0, so the lead-in has a picture.
        const double start = i == 0 ? 0.0 : secondsSoFar() - kSlideLead;
        // Time is in whole milliseconds, with the fraction cut off.
        schedule.append(QJsonObject{{QStringLiteral("Number"), number},
                                    {QStringLiteral("Time"), qint64(start * 1000.0)}});
        recording.samples.append(part.samples);
        appendSilence(i + 1 < slides.size() ? kGap : kTail);
    }

    const QString wav = scratch.filePath(QStringLiteral("lecture.wav"));
    writeFile(wav, wavFile(recording));
    // Overwrites an earlier recording. Dropping the metadata and asking for bit-exact output keeps
    // build-dependent data such as the encoder's version out of the file.
    runTool(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), wav, QStringLiteral("-c:a"),
                     QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("48k"),
                     QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-fflags"),
                     QStringLiteral("+bitexact"), outDir + QStringLiteral("/lecture.m4a")});

    const QJsonObject stream{{QStringLiteral("SlideImageFileNameTemplate"), QStringLiteral("slide{0:D2}.png")},
                             {QStringLiteral("Slides"), schedule}};
    // Written last, so a failure in an earlier step does not leave a new schedule without its
    // recording.
    writeFile(outDir + QStringLiteral("/schedule.json"), QJsonDocument(stream).toJson());
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing text needs a font database, which needs a platform; no display is involved.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt chooses its platform plugin while this is constructed, so the variable has to be set
    // before.
    QGuiApplication app(argc, argv);
    try {
        make(app.arguments());
    } catch (const std::exception& e) {
        // The non-zero exit code lets the build step that runs this tool fail.
        std::fprintf(stderr, "tessaly_demo_maker: %s\n", e.what());
        return 1;
    }
    return 0;
}
