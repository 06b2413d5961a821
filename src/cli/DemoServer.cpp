/*
 * Serves the lecture's slide images over HTTP from memory. start() reads the images, draws a
 * ticket, binds a port and then runs the server on its own thread; slideStreamJson() publishes
 * that port and ticket, so it is meaningful only after start(). The destructor goes through
 * stop(), which joins the thread before the state it reads is destroyed.
 */
#include "cli/DemoServer.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/QtFile.h"
#include "platform/core/SystemError.h"

namespace tessaly::cli {

namespace {

// A player's tickets are long random strings; so is ours, new for every start.
QString newTicket()
{
    std::random_device entropy;
    QString ticket;
    for (int i = 0; i < 4; ++i) {
        // Each draw is padded to eight hex digits, so 0x2a becomes "0000002a" and four draws make
        // 32 characters.
        ticket += QStringLiteral("%1").arg(entropy(), 8, 16, QLatin1Char('0'));
    }
    return ticket;
}

} // namespace

// The images and the ticket are written only while no server thread runs and are just read
// afterwards, which is why the request handler takes no lock. Code that changes them during
// serving would need one.
struct DemoServer::Impl {
    DemoLecture lecture;
    std::map<std::string, std::string> images; // file name -> PNG bytes
    std::string ticket;
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

DemoServer::DemoServer(DemoLecture lecture) : impl_(std::make_unique<Impl>())
{
    impl_->lecture = std::move(lecture);
}

DemoServer::~DemoServer()
{
    stop();
}

void DemoServer::start()
{
    if (impl_->thread.joinable()) {
        throw InvalidOperationError(QStringLiteral("the demo server is already running"));
    }
    // Loading the images up front makes an unreadable file fail start() before a port is bound.
    for (const auto& name : impl_->lecture.slideFiles) {
        const std::filesystem::path path = impl_->lecture.folder / name.toStdString();
        QFile file;
        if (!openForReading(file, path)) {
            throw IOError(QStringLiteral("reading %1: %2").arg(pathText(path), systemErrorText(errno)));
        }
        const QByteArray bytes = file.readAll();
        impl_->images[name.toStdString()] = bytes.toStdString();
    }
    impl_->ticket = newTicket().toStdString();

    Impl* impl = impl_.get();
    impl->server.Get(R"(/slides/([^/]+))", [impl](const httplib::Request& request, httplib::Response& response) {
        // The ticket is checked before the name, so a request with a wrong ticket gets 403 even
        // for a slide that does not exist.
        if (request.get_param_value("playbackTicket") != impl->ticket) {
            response.status = 403;
            response.set_content("wrong playback ticket\n", "text/plain");
            return;
        }
        // The name is only a key into the loaded images; no path on disk is built from the
        // request.
        const auto image = impl->images.find(request.matches[1].str());
        if (image == impl->images.end()) {
            response.status = 404;
            response.set_content("no such slide\n", "text/plain");
            return;
        }
        response.set_content(image->second, "image/png");
    });
    // Binding here, not on the thread, lets the caller get the failure as an exception and have
    // the port number as soon as start() returns.
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) {
        throw NetworkError(QStringLiteral("the demo server cannot listen on 127.0.0.1"));
    }
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // stop() only reaches a server that runs, so a stop right after start must not overtake it.
    // Connections made meanwhile wait in the listening socket's backlog.
    for (int waited = 0; !impl->server.is_running(); ++waited) {
        // Each round sleeps at least 1 ms, so 5000 rounds give the thread five seconds or a little
        // more.
        if (waited == 5000) {
            throw NetworkError(QStringLiteral("the demo server did not start serving"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DemoServer::stop()
{
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

int DemoServer::port() const noexcept
{
    return impl_->port;
}

const DemoLecture& DemoServer::lecture() const noexcept
{
    return impl_->lecture;
}

QString DemoServer::slideStreamJson() const
{
    // Works on a copy, so the lecture's own schedule stays without the two server fields.
    QJsonObject stream = impl_->lecture.schedule;
    stream.insert(QStringLiteral("SlideBaseUrl"), QStringLiteral("http://127.0.0.1:%1/slides").arg(impl_->port));
    stream.insert(QStringLiteral("SlidePlaybackTicketId"), QString::fromStdString(impl_->ticket));
    return QString::fromUtf8(QJsonDocument(stream).toJson(QJsonDocument::Compact));
}

} // namespace tessaly::cli
