#pragma once

#include <memory>

#include <QString>

#include "cli/DemoLecture.h"

namespace tessaly::cli {

// A stand-in for a lecture player's image server, on loopback only: it serves the demo lecture's
// slide images at /slides/<file name>?playbackTicket=<ticket> and refuses a missing or wrong ticket
// with 403, as a real one does. Requests run on the server's own thread.
class DemoServer {
public:
    explicit DemoServer(DemoLecture lecture);
    ~DemoServer();

    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Binds 127.0.0.1 on a port the system picks and starts serving; fails with a NetworkError.
    void start();
    // Stops serving and waits for the server's thread; safe to call twice.
    void stop();

    int port() const noexcept;
    const DemoLecture& lecture() const noexcept;
    // The slide-stream object a player would publish for this server, as compact JSON text.
    QString slideStreamJson() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::cli
