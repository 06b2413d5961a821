/*
 * Opens non-blocking local stream sockets and moves bytes over them, with waiting bounded by a
 * deadline. connectTo and listenOn each build an address and a fresh socket; sendAll and
 * receiveByte try the system call first and go to waitFor only when it would block. Deadlines are
 * points in time, so calls that pass the same one share a single time budget.
 */
#include "platform/instance/UnixSocket.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/core/Error.h"
#include "platform/core/SystemError.h"

namespace tessaly::unix_socket {

namespace {


sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, which keeps the last byte of the zeroed array as terminator:
    // with a 108-byte sun_path, 107 bytes is the longest path.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw IOError("local socket path is empty or longer than " + std::to_string(sizeof address.sun_path - 1) +
                      " bytes: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

UniqueFd newSocket(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        throwSystemError(QString::fromStdString("creating a local socket for " + path), errno);
    }
    return fd;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll would take that as waiting without limit; 0 makes it look once
    // and return.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket is ready for `events`; false when the deadline passed first.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::string& peerName)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        // Also true on an error or hang-up that was not asked for; the caller's next send or recv
        // then reports it.
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        // After a signal the loop computes the remaining time afresh, so interruptions don't
        // extend the deadline.
        if (errno != EINTR) {
            throwSystemError(QString::fromStdString("waiting for " + peerName), errno);
        }
    }
}

} // namespace

std::pair<ConnectResult, UniqueFd> connectTo(const std::string& path)
{
    const sockaddr_un address = addressOf(path);
    UniqueFd fd = newSocket(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return {ConnectResult::Connected, std::move(fd)};
    }
    switch (errno) {
    case ENOENT:
        return {ConnectResult::NoSocket, UniqueFd()};
    case ECONNREFUSED:
        return {ConnectResult::Refused, UniqueFd()};
    // On a non-blocking local socket this means the listener's queue is full.
    case EAGAIN:
        return {ConnectResult::Busy, UniqueFd()};
    default:
        throwSystemError(QString::fromStdString("connecting to " + path), errno);
    }
}

UniqueFd listenOn(const std::string& path)
{
    const sockaddr_un address = addressOf(path);
    UniqueFd fd = newSocket(path);
    // bind creates the name and fails if it already exists, even when no process uses it, so the
    // caller has to unlink a leftover first.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throwSystemError(QString::fromStdString("binding the local socket " + path), errno);
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        throwSystemError(QString::fromStdString("listening on the local socket " + path), errno);
    }
    return fd;
}

std::optional<uid_t> peerUid(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, not the peer. An empty result compares unequal to
    // every uid, so a caller testing for its own user refuses the connection when they can't be
    // read.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

void sendAll(int fd, QByteArrayView bytes, Clock::time_point deadline, const std::string& peerName)
{
    while (!bytes.isEmpty()) {
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process; with it, the call fails with an error that is thrown below.
        const ssize_t sent = ::send(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes = bytes.sliced(sent);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            throwSystemError(QString::fromStdString("sending to " + peerName), errno);
        }
        // The deadline counts only when the socket has no room; bytes that fit go out without
        // looking at the clock.
        if (!waitFor(fd, POLLOUT, deadline, peerName)) {
            throw OperationCanceledError(peerName + " took no data within the time allowed");
        }
    }
}

std::optional<char> receiveByte(int fd, Clock::time_point deadline, const std::string& peerName)
{
    for (;;) {
        char byte = 0;
        const ssize_t received = ::recv(fd, &byte, 1, 0);
        if (received == 1) {
            return byte;
        }
        if (received == 0) {
            return std::nullopt;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            throwSystemError(QString::fromStdString("receiving from " + peerName), errno);
        }
        if (!waitFor(fd, POLLIN, deadline, peerName)) {
            throw OperationCanceledError(peerName + " did not answer within the time allowed");
        }
    }
}

} // namespace tessaly::unix_socket
