#include "LinkRelay.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::test {

namespace {

using Clock = std::chrono::steady_clock;

// What the relay holds per connection before it stops reading from the server: enough for a fast
// link's latency, and like a socket buffer on a slow one, so the server feels the link's pace.
constexpr std::size_t kFastBuffer = 32u << 20;
constexpr std::size_t kSlowBuffer = 256u << 10;
constexpr std::size_t kChunk = 64u << 10;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("link relay: ") + what + ": " + std::strerror(errno));
}

void setNonBlocking(int fd)
{
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        fail("fcntl");
    }
}

int listenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listening on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    setNonBlocking(fd);
    return fd;
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setNonBlocking(fd);
    return fd;
}

struct Piece {
    Clock::time_point due;
    std::string bytes;
    std::size_t sent = 0;
};

struct Connection {
    int client = -1;
    int server = -1;
    std::string upstream; // client to server, not shaped
    std::deque<Piece> downstream; // server to client
    std::size_t held = 0;
    bool serverDone = false;
    bool clientDone = false;

    ~Connection()
    {
        if (client >= 0) {
            ::close(client);
        }
        if (server >= 0) {
            ::close(server);
        }
    }
};

} // namespace

class LinkRelay::Impl {
public:
    Impl(int serverPort, Shape shape) : serverPort_(serverPort), shape_(shape)
    {
        listener_ = listenOnLoopback(port_);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fail("pipe");
        }
        thread_ = std::thread([this] { run(); });
    }

    ~Impl()
    {
        quit_ = true;
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    int port_ = 0;
    std::atomic<int> connections_{0};

private:
    std::size_t bufferLimit() const { return shape_.bytesPerSecond ? kSlowBuffer : kFastBuffer; }

    void run()
    {
        std::list<Connection> links;
        double tokens = 0;
        auto lastRefill = Clock::now();
        std::size_t turn = 0;
        std::vector<char> buffer(kChunk);
        while (!quit_) {
            const auto now = Clock::now();
            if (shape_.bytesPerSecond) {
                const double burst =
                    static_cast<double>(std::min<std::uint64_t>(shape_.bytesPerSecond / 100, kChunk) + 1);
                tokens = std::min(burst, tokens + std::chrono::duration<double>(now - lastRefill).count() *
                                                      static_cast<double>(shape_.bytesPerSecond));
            }
            lastRefill = now;

            // Deliver what is due, the connections taking turns for the shared budget.
            std::vector<Connection*> order;
            for (auto& link : links) {
                order.push_back(&link);
            }
            if (!order.empty()) {
                std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(turn++ % order.size()),
                            order.end());
            }
            auto nextDue = now + std::chrono::milliseconds(100);
            bool starved = false;
            for (Connection* link : order) {
                while (!link->downstream.empty() && link->downstream.front().due <= now) {
                    Piece& piece = link->downstream.front();
                    std::size_t allowed = piece.bytes.size() - piece.sent;
                    if (shape_.bytesPerSecond) {
                        // A share per turn keeps every connection moving on a crowded link.
                        allowed =
                            std::min<std::size_t>({allowed, static_cast<std::size_t>(std::max(0.0, tokens)), 4096});
                        if (allowed == 0) {
                            starved = true;
                            break;
                        }
                    }
                    const ssize_t written =
                        ::send(link->client, piece.bytes.data() + piece.sent, allowed, MSG_NOSIGNAL);
                    if (written <= 0) {
                        if (written < 0 && errno != EAGAIN) {
                            link->clientDone = link->serverDone = true;
                        }
                        break;
                    }
                    piece.sent += static_cast<std::size_t>(written);
                    link->held -= static_cast<std::size_t>(written);
                    tokens -= static_cast<double>(written);
                    if (piece.sent == piece.bytes.size()) {
                        link->downstream.pop_front();
                    }
                    if (shape_.bytesPerSecond) {
                        break; // one share per connection per turn
                    }
                }
                if (!link->downstream.empty()) {
                    nextDue = std::min(nextDue, link->downstream.front().due);
                    // A shaped link is paced by the clock, not by the client's readiness.
                    starved = starved || (shape_.bytesPerSecond && link->downstream.front().due <= now);
                }
            }

            std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            std::vector<Connection*> owners{nullptr, nullptr};
            for (auto& link : links) {
                short clientEvents = link.clientDone ? 0 : POLLIN;
                if (!shape_.bytesPerSecond && !link.downstream.empty() && link.downstream.front().due <= now) {
                    clientEvents |= POLLOUT;
                }
                short serverEvents = 0;
                if (!link.serverDone && link.held < bufferLimit()) {
                    serverEvents |= POLLIN;
                }
                if (!link.upstream.empty()) {
                    serverEvents |= POLLOUT;
                }
                fds.push_back({link.client, clientEvents, 0});
                owners.push_back(&link);
                fds.push_back({link.server, serverEvents, 0});
                owners.push_back(&link);
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDue - Clock::now());
            if (starved) {
                wait = std::chrono::milliseconds(1);
            }
            const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 100));
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                fail("poll");
            }
            if (fds[0].revents & POLLIN) {
                accept(links);
            }
            for (std::size_t i = 2; i < fds.size(); i += 2) {
                Connection& link = *owners[i];
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::recv(link.client, buffer.data(), buffer.size(), 0);
                    if (got > 0) {
                        link.upstream.append(buffer.data(), static_cast<std::size_t>(got));
                    } else if (got == 0 || errno != EAGAIN) {
                        link.clientDone = true;
                    }
                }
                if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::recv(link.server, buffer.data(), buffer.size(), 0);
                    if (got > 0) {
                        link.downstream.push_back(
                            {Clock::now() + shape_.latency, std::string(buffer.data(), static_cast<std::size_t>(got))});
                        link.held += static_cast<std::size_t>(got);
                    } else if (got == 0 || errno != EAGAIN) {
                        link.serverDone = true;
                    }
                }
                if (!link.upstream.empty()) {
                    const ssize_t sent = ::send(link.server, link.upstream.data(), link.upstream.size(), MSG_NOSIGNAL);
                    if (sent > 0) {
                        link.upstream.erase(0, static_cast<std::size_t>(sent));
                    } else if (sent < 0 && errno != EAGAIN) {
                        link.serverDone = link.clientDone = true;
                    }
                }
            }
            // A side that ended ends the connection once what it sent has been delivered.
            links.remove_if(
                [](const Connection& link) { return link.clientDone || (link.serverDone && link.downstream.empty()); });
        }
    }

    void accept(std::list<Connection>& links)
    {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                return;
            }
            ++connections_;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection& link = links.emplace_back();
            link.client = client;
            link.server = connectTo(serverPort_);
            if (link.server < 0) {
                links.pop_back();
            }
        }
    }

    int serverPort_;
    Shape shape_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

LinkRelay::LinkRelay(int serverPort, Shape shape) : impl_(std::make_unique<Impl>(serverPort, shape)) {}
LinkRelay::~LinkRelay() = default;

int LinkRelay::port() const
{
    return impl_->port_;
}

int LinkRelay::connections() const
{
    return impl_->connections_.load();
}

} // namespace tessaly::test
