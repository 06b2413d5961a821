#pragma once

#include <functional>

#include <QLocalServer>
#include <QObject>

#include "platform/instance/LaunchActivatedEventArgs.h"
#include "platform/instance/UnixSocket.h"

class QLocalSocket;

namespace tessaly {

// The owner's side of the instance registry: takes the launches that other processes hand over on the
// key's socket. Anything that is not one well-formed launch message from a process of this user,
// complete within a short time, is dropped; no peer can make the owner wait.
class ActivationServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(LaunchActivatedEventArgs)>;

    // `listener` must be a listening local socket. Launches reach `handler` from the event loop of the
    // calling thread. Fails with an IOError when the socket cannot be adopted.
    ActivationServer(UniqueFd listener, Handler handler);
    ~ActivationServer() override;

private:
    void acceptPending();
    void serve(QLocalSocket* socket);

    Handler handler_;
    int connections_ = 0;
    // Last, so that the connections it owns go while the count they update is still there.
    QLocalServer server_;
};

} // namespace tessaly
