#include "platform/instance/ActivationServer.h"

#include <chrono>
#include <memory>

#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

#include "platform/core/Error.h"
#include "platform/instance/LaunchMessage.h"

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// A launch message is a few dozen bytes sent at once; a peer still short of one after this long is
// broken or hostile.
constexpr auto kReadDeadline = 2s;
// Bounds the memory and descriptors that peers can tie up; real launches come one at a time.
constexpr int kMaxConnections = 64;

void drop(QLocalSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace

ActivationServer::ActivationServer(UniqueFd listener, Handler handler) : handler_(std::move(handler))
{
    const int fd = listener.get();
    if (!server_.listen(fd)) {
        throw IOError("taking launches on the instance socket: " + server_.errorString());
    }
    listener.release(); // the server closes it now
    connect(&server_, &QLocalServer::newConnection, this, &ActivationServer::acceptPending);
}

ActivationServer::~ActivationServer() = default;

void ActivationServer::acceptPending()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        serve(socket);
    }
}

void ActivationServer::serve(QLocalSocket* socket)
{
    // The socket's folder already keeps other users out; the peer check keeps them out even if the
    // folder were opened up.
    if (connections_ >= kMaxConnections || unix_socket::peerUid(static_cast<int>(socket->socketDescriptor())) != ::geteuid()) {
        drop(socket);
        return;
    }
    ++connections_;
    connect(socket, &QObject::destroyed, this, [this] { --connections_; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Qt stops reading from the system once this much waits, so a flood costs no more memory.
    socket->setReadBufferSize(kLaunchMessageHeaderSize + kLaunchMessageMaxPayload + 1);

    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] { drop(socket); });
    deadline->start(kReadDeadline);

    auto received = std::make_shared<QByteArray>();
    auto launch = std::make_shared<std::optional<LaunchActivatedEventArgs>>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received, launch, deadline] {
        received->append(socket->readAll());
        const qsizetype size = launchMessageSize(*received);
        if (size < 0) {
            drop(socket);
            return;
        }
        if (size == 0 || received->size() < size) {
            return;
        }
        if (!*launch) {
            *launch = decodeLaunchMessage(received->first(size));
            if (!*launch) {
                drop(socket);
                return;
            }
            socket->write(&kLaunchAccepted, 1);
            // The sender's confirmation comes at once unless it has given up; it gets a deadline of
            // its own, so a message read just before the first one ran out can still be confirmed.
            deadline->start(kReadDeadline);
        }
        // Exactly one byte may follow the message: the sender's confirmation.
        if (received->size() == size) {
            return;
        }
        if (received->size() > size + 1 || received->at(size) != kLaunchConfirmed) {
            drop(socket);
            return;
        }
        deadline->stop();
        socket->disconnectFromServer();
        // From the event loop, so that the launch never runs inside this socket's signal.
        QMetaObject::invokeMethod(
            this, [this, confirmed = std::move(**launch)] { handler_(confirmed); }, Qt::QueuedConnection);
    });
}

} // namespace tessaly
