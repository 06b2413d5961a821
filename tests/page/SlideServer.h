#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "support/ServingThread.h"

namespace tessaly::test {

inline const QString kTicket = QStringLiteral("ticket-6a1f-secret");

inline QByteArray png(QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The lecture-capture service on loopback: slide images under /slides/, a 404 for any other name.
class SlideServer {
public:
    SlideServer()
    {
        images_["s1.png"] = png(Qt::red).toStdString();
        images_["s2.png"] = png(Qt::blue).toStdString();
        server_.Get(R"(/slides/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            // A held image keeps its request waiting, for a bounded time, as a slow server would.
            for (int waited = 0; isHeld(request.matches[1].str()) && waited < 1000; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const auto image = images_.find(request.matches[1].str());
            if (image == images_.end() || request.get_param_value("playbackTicket") != kTicket.toStdString()) {
                response.status = 404;
                return;
            }
            response.set_content(image->second, "image/png");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        serving_.emplace(server_);
    }

    // The slide data the player would publish, for slides with these numbers and start times (ms).
    QString slideData(const std::vector<std::pair<int, int>>& slides) const
    {
        QJsonArray list;
        for (const auto& [number, time] : slides) {
            list.append(QJsonObject{{QStringLiteral("Number"), number}, {QStringLiteral("Time"), time}});
        }
        const QJsonObject stream{
            {QStringLiteral("SlideImageFileNameTemplate"), QStringLiteral("s{0}.png")},
            {QStringLiteral("SlideBaseUrl"), QStringLiteral("http://127.0.0.1:%1/slides").arg(port_)},
            {QStringLiteral("SlidePlaybackTicketId"), kTicket},
            {QStringLiteral("Slides"), list}};
        return QString::fromUtf8(QJsonDocument(stream).toJson());
    }

    int requests() const { return requests_; }

    // Keeps requests for this image waiting (up to ten seconds each), or none when empty. Set before
    // the requests come; it is read from the serving threads.
    void hold(const std::string& image)
    {
        const std::lock_guard lock(heldMutex_);
        held_ = image;
    }

private:
    bool isHeld(const std::string& image)
    {
        const std::lock_guard lock(heldMutex_);
        return !held_.empty() && held_ == image;
    }

    httplib::Server server_;
    std::mutex heldMutex_;
    std::string held_;
    std::map<std::string, std::string> images_;
    std::atomic<int> requests_{0};
    int port_ = 0;
    // Declared last and so destroyed first, while the server, images and counter still exist.
    std::optional<ServingThread> serving_;
};

} // namespace tessaly::test
