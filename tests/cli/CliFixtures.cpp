#include "CliFixtures.h"

#include <chrono>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tessaly::test {

QString RunResult::lastOutLine() const
{
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

std::filesystem::path tessalyBinary()
{
    return std::filesystem::path(qEnvironmentVariable("TESSALY_BINARY").toStdString());
}

RunResult runTessaly(const QStringList& args, const QByteArray& stdinText, int timeoutMs)
{
    QProcess process;
    process.start(QString::fromStdString(tessalyBinary().string()), args);
    RunResult result;
    if (!process.waitForStarted(10'000)) {
        ADD_FAILURE() << "cannot start tessaly: " << process.errorString().toStdString();
        return result;
    }
    process.write(stdinText);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "tessaly " << args.join(' ').toStdString() << " did not end within " << timeoutMs << " ms";
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void makeMedia(const QStringList& ffmpegArgs)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                             QStringLiteral("-y")}
                     + ffmpegArgs);
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

MediaInfo probe(const std::filesystem::path& file)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_type,codec_name,width,height,avg_frame_rate:format=duration"),
                   QStringLiteral("-of"), QStringLiteral("json"), QString::fromStdString(file.string())});
    MediaInfo info;
    if (!ffprobe.waitForFinished(30'000) || ffprobe.exitCode() != 0) {
        ADD_FAILURE() << "ffprobe failed on " << file << ": " << ffprobe.readAllStandardError().toStdString();
        return info;
    }
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    for (const auto& value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("video")) {
            info.videoCodec = stream.value(QStringLiteral("codec_name")).toString();
            info.width = stream.value(QStringLiteral("width")).toInt();
            info.height = stream.value(QStringLiteral("height")).toInt();
            info.frameRate = stream.value(QStringLiteral("avg_frame_rate")).toString();
        } else if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio")) {
            info.audioCodec = stream.value(QStringLiteral("codec_name")).toString();
        }
    }
    info.duration = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return info;
}

bool decodesCleanly(const std::filesystem::path& file)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                            QString::fromStdString(file.string()), QStringLiteral("-f"),
                                            QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60'000)) {
        return false;
    }
    const QByteArray errors = ffmpeg.readAllStandardError();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    return ffmpeg.exitCode() == 0 && errors.isEmpty();
}

QStringList filesIn(const std::filesystem::path& folder)
{
    return QDir(QString::fromStdString(folder.string())).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

SlideServer::SlideServer(std::map<std::string, std::string> images) : images_(std::move(images))
{
    server_.Get(R"(/s/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        ++requests_;
        if (request.get_param_value("playbackTicket") != kTicket) {
            response.status = 403;
            return;
        }
        const auto image = images_.find(request.matches[1].str());
        if (image == images_.end()) {
            response.status = 404;
            return;
        }
        if (image->first.starts_with("slow")) {
            // Long enough for a test to interrupt the transfer, short enough not to hold up the teardown.
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        response.set_content(image->second, "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SlideServer::~SlideServer()
{
    server_.stop();
    thread_.join();
}

QString SlideServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/s").arg(port_);
}

std::string pngImage(int width, int height, unsigned rgb)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace tessaly::test
