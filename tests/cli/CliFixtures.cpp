/*
 * Makes media and images for tests, serves the images over local HTTP and reports what a run left
 * behind. The server answers under "/s/" only with the right ticket, and holds back images whose
 * names start with "slow" so that a transfer can be interrupted. The media helpers run ffmpeg and
 * ffprobe as separate processes, so both must be installed.
 */
#include "CliFixtures.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/Process.h"

namespace tessaly::test {

// When ffprobe fails, the test is marked as failed and an info without any values is returned, so
// callers go on to compare against defaults. With several streams of one kind, the last one is
// reported.
MediaInfo probe(const std::filesystem::path& file)
{
    const ProcessResult ffprobe =
        runProcess(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                    QStringLiteral("stream=codec_type,codec_name,width,height,avg_frame_rate:format=duration"),
                    QStringLiteral("-of"), QStringLiteral("json"), QString::fromStdString(file.string())},
                   {}, std::chrono::seconds(30));
    MediaInfo info;
    if (ffprobe.exitCode != 0) {
        ADD_FAILURE() << "ffprobe failed on " << file << ": " << ffprobe.err.toStdString();
        return info;
    }
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.out).object();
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
    // ffprobe writes the duration as a JSON string, unlike width and height, so it is read as text
    // first. A missing one becomes 0.
    info.duration =
        root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return info;
}

QStringList filesIn(const std::filesystem::path& folder)
{
    // Hidden files are included because the scratch files the tests look for start with a dot.
    // Folders are left out.
    return QDir(QString::fromStdString(folder.string())).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

SlideServer::SlideServer(std::map<std::string, std::string> images) : images_(std::move(images))
{
    // The path must have exactly one part after "/s/", which becomes the image's name: "/s/s1.png"
    // looks up "s1.png".
    server_.Get(R"(/s/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        // Counted before the checks, so refused and unknown requests count too.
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
    // The system picks a free port, so several servers can run side by side. Binding comes before
    // serving, which makes the base URL usable once the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_.emplace(server_);
}

QString SlideServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/s").arg(port_);
}

// The colour is read as 0xRRGGBB: 0xd04040 has red 0xd0 and green and blue 0x40. The image is
// always opaque.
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

std::filesystem::path longRecordingIn(const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / "long.flac";
    // Twenty minutes of sound take a while to make, so a file already in the folder is used again.
    if (!std::filesystem::exists(path)) {
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1200:sample_rate=22050", "-c:a", "flac",
                   QString::fromStdString(path.string())});
    }
    return path;
}

} // namespace tessaly::test
