#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly::test {

// A network link on loopback between a client and a server: a TCP relay on 127.0.0.1 that forwards
// every connection to the server's port and counts the connections. It can make the link slow the
// way a far-away host on ordinary broadband is: what the server sends arrives `latency` later, and all
// connections together receive at most `bytesPerSecond` (shared, served in turn, so every connection
// keeps moving). It sees bytes only, so it serves TLS as well as plain HTTP. Runs on a thread of its
// own until destroyed.
class LinkRelay {
public:
    struct Shape {
        std::chrono::milliseconds latency{0};
        std::uint64_t bytesPerSecond = 0; // 0: as fast as loopback
    };

    LinkRelay(int serverPort, Shape shape);
    ~LinkRelay();
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    int port() const;
    int connections() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::test
