#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>

namespace tessaly::test {

// A loopback HTTP server with a behaviour of its own for each path, counting requests per path. Runs
// on a thread of its own; handlers that stall are released when the server is destroyed.
class FaultServer {
public:
    // What a handler may do with the request; `index` is 0 for the first request of the path.
    struct Exchange;
    using Handler = std::function<void(Exchange&, int index)>;

    struct Options {
        // The listen queue; 5 is what many small servers use (Python's http.server, cpp-httplib).
        int backlog = 1024;
        // Takes no connection for this long after it starts, as a server busy with other work: what
        // arrives meanwhile waits in the listen queue.
        std::chrono::milliseconds acceptAfter{0};
    };

    explicit FaultServer(Options options);
    FaultServer() : FaultServer(Options{}) {}
    ~FaultServer();

    std::string baseUrl() const; // "http://127.0.0.1:<port>"
    int port() const;
    void on(const std::string& path, Handler handler);
    int requests(const std::string& path) const;
    int totalRequests() const;
    // Connections that brought requests, told apart by their client port.
    int connections() const;
    // How many connections were waiting in the listen queue when the server began to take them (with
    // acceptAfter); -1 before that.
    int queuedWhenAcceptingBegan() const;
    std::string lastUserAgent() const;
    std::string lastAccept() const;
    std::string lastTicket(const std::string& path) const;
    // When the first request of the path arrived; the epoch when none did.
    std::chrono::steady_clock::time_point firstArrival(const std::string& path) const;

    // Canned behaviours.
    static Handler bytes(QByteArray body, std::string contentType = "image/png");
    static Handler status(int code, std::chrono::milliseconds delay = {});
    // The i-th request of the path gets handlers[i], the later ones the last.
    static Handler sequence(std::vector<Handler> handlers);
    // Stalls the first `stalls` requests for `stall`, then sends the body.
    static Handler stallFirst(int stalls, std::chrono::milliseconds stall, QByteArray body);
    // Sends the body after a delay, every time.
    static Handler delayed(std::chrono::milliseconds delay, QByteArray body);
    // Answers with the status and, when not empty, a Retry-After header.
    static Handler busy(int code, std::string retryAfter);
    // Announces the whole body's length, sends the first `sent` bytes and resets the connection.
    static Handler reset(QByteArray body, std::size_t sent);
    // Announces the whole body's length, sends only the first `sent` bytes and closes the connection.
    static Handler cutOff(QByteArray body, std::size_t sent);
    // Announces the whole body's length, sends the first `sent` bytes and then nothing more.
    static Handler stallsAfter(QByteArray body, std::size_t sent);
    static Handler redirect(std::string location);
    static Handler hugeLength();
    static Handler endless();
    static Handler neverAnswers();
    static Handler trickle();
    // The body sent with Content-Encoding: deflate.
    static Handler deflated(QByteArray body);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::test
