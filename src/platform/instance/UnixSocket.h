#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <QByteArrayView>

#include "platform/core/UniqueFd.h"

#include <sys/types.h>

namespace tessaly::unix_socket {

using Clock = std::chrono::steady_clock;

// Why a connection attempt found no listener: nobody has bound the name, nobody listens on it, or the
// listener's queue is full. All three can clear up within moments while an owner starts or stops.
enum class ConnectResult { Connected, NoSocket, Refused, Busy };

// A non-blocking, close-on-exec stream socket connected to `path`, or the reason it is not.
// Fails with an IOError on any other error.
std::pair<ConnectResult, UniqueFd> connectTo(const std::string& path);

// A close-on-exec socket bound to `path` and listening. Fails with an IOError naming the path.
UniqueFd listenOn(const std::string& path);

// The user id of the process at the other end of a connected local socket, if the system tells.
std::optional<uid_t> peerUid(int fd);

// Writes all of `bytes` to the non-blocking socket by the deadline. Fails with an IOError when the
// peer goes away and with an OperationCanceledError when the deadline passes.
void sendAll(int fd, QByteArrayView bytes, Clock::time_point deadline, const std::string& peerName);

// Reads one byte from the non-blocking socket by the deadline; nothing when the peer closed first.
// Fails like sendAll.
std::optional<char> receiveByte(int fd, Clock::time_point deadline, const std::string& peerName);

} // namespace tessaly::unix_socket
