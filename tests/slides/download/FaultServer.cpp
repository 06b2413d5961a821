#include <httplib.h>

#include "FaultServer.h"

#include <condition_variable>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "support/ServingThread.h"

namespace tessaly::test {

using namespace std::chrono_literals;

namespace {

// The socket of ours that is bound to `port` and, when `peerPort` is given, connected to that port of
// the client; -1 when there is none.
int socketOf(int port, int peerPort, bool listening)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != port) {
            continue;
        }
        int accepting = 0;
        socklen_t flagLength = sizeof accepting;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &flagLength) != 0 ||
            (accepting != 0) != listening) {
            continue;
        }
        sockaddr_in peer{};
        length = sizeof peer;
        if (listening ||
            (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && ntohs(peer.sin_port) == peerPort)) {
            return fd;
        }
    }
    return -1;
}

} // namespace

struct FaultServer::Exchange {
    const httplib::Request& request;
    httplib::Response& response;
    // Waits up to `span`; returns false when the server is shutting down.
    std::function<bool(std::chrono::milliseconds)> wait;
};

class FaultServer::Impl {
public:
    explicit Impl(Options options)
    {
        // A thread per connection the client may open at once, plus room for stalled handlers.
        server.new_task_queue = [] { return new httplib::ThreadPool(96); };
        server.set_keep_alive_max_count(10000);
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            int index = 0;
            {
                std::lock_guard lock(mutex);
                index = counts[request.path]++;
                if (index == 0) {
                    arrivals[request.path] = std::chrono::steady_clock::now();
                }
                userAgent = request.get_header_value("User-Agent");
                accept = request.get_header_value("Accept");
                clientPorts.insert(request.remote_port);
                tickets[request.path] = request.get_param_value("playbackTicket");
                auto found = handlers.find(request.path);
                if (found != handlers.end()) {
                    handler = found->second;
                }
            }
            if (!handler) {
                response.status = 404;
                return;
            }
            Exchange exchange{request, response, [this](std::chrono::milliseconds span) { return pause(span); }};
            handler(exchange, index);
        });
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            throw std::runtime_error("cannot bind the test server to 127.0.0.1");
        }
        // cpp-httplib listens with a backlog of 5, which most tests widen: a burst of connections
        // would otherwise show as a slow client.
        listener = socketOf(port, 0, true);
        if (listener < 0 || ::listen(listener, options.backlog) != 0) {
            throw std::runtime_error("cannot set the test server's listen queue");
        }
        // The socket already listens after bind_to_any_port: early connections wait in its backlog.
        if (options.acceptAfter.count() == 0) {
            serving.emplace(server);
        } else {
            starting = std::thread([this, options] {
                if (!pause(options.acceptAfter)) {
                    return;
                }
                tcp_info info{};
                socklen_t length = sizeof info;
                std::lock_guard lock(mutex);
                if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
                    queuedAtStart = static_cast<int>(info.tcpi_unacked); // the accept queue, on a listening socket
                }
                serving.emplace(server);
            });
        }
    }

    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        if (starting.joinable()) {
            starting.join();
        }
        serving.reset();
    }

    bool pause(std::chrono::milliseconds span)
    {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, span, [this] { return released; });
    }

    httplib::Server server;
    int port = 0;
    int listener = -1;
    int queuedAtStart = -1;
    std::thread starting;
    std::set<int> clientPorts;
    std::string accept;
    std::optional<ServingThread> serving;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::map<std::string, Handler> handlers;
    std::map<std::string, int> counts;
    std::map<std::string, std::string> tickets;
    std::map<std::string, std::chrono::steady_clock::time_point> arrivals;
    std::string userAgent;
};

FaultServer::FaultServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
FaultServer::~FaultServer() = default;

std::string FaultServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int FaultServer::port() const
{
    return impl_->port;
}

void FaultServer::on(const std::string& path, Handler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[path] = std::move(handler);
}

int FaultServer::requests(const std::string& path) const
{
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->counts.find(path);
    return found == impl_->counts.end() ? 0 : found->second;
}

int FaultServer::totalRequests() const
{
    std::lock_guard lock(impl_->mutex);
    int total = 0;
    for (const auto& entry : impl_->counts) {
        total += entry.second;
    }
    return total;
}

int FaultServer::connections() const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->clientPorts.size());
}

int FaultServer::queuedWhenAcceptingBegan() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->queuedAtStart;
}

std::string FaultServer::lastAccept() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->accept;
}

std::string FaultServer::lastUserAgent() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->userAgent;
}

std::string FaultServer::lastTicket(const std::string& path) const
{
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->tickets.find(path);
    return found == impl_->tickets.end() ? std::string() : found->second;
}

std::chrono::steady_clock::time_point FaultServer::firstArrival(const std::string& path) const
{
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->arrivals.find(path);
    return found == impl_->arrivals.end() ? std::chrono::steady_clock::time_point{} : found->second;
}

FaultServer::Handler FaultServer::bytes(QByteArray body, std::string contentType)
{
    return [body, contentType](Exchange& exchange, int) {
        exchange.response.set_content(body.toStdString(), contentType);
    };
}

FaultServer::Handler FaultServer::status(int code, std::chrono::milliseconds delay)
{
    return [code, delay](Exchange& exchange, int) {
        if (delay.count() > 0 && !exchange.wait(delay)) {
            return;
        }
        exchange.response.status = code;
        exchange.response.set_content("error page", "text/plain");
    };
}

FaultServer::Handler FaultServer::sequence(std::vector<Handler> handlers)
{
    return [handlers](Exchange& exchange, int index) {
        handlers[std::min<std::size_t>(static_cast<std::size_t>(index), handlers.size() - 1)](exchange, index);
    };
}

FaultServer::Handler FaultServer::stallFirst(int stalls, std::chrono::milliseconds stall, QByteArray body)
{
    return [=](Exchange& exchange, int index) {
        if (index < stalls && !exchange.wait(stall)) {
            return;
        }
        exchange.response.set_content(body.toStdString(), "image/png");
    };
}

FaultServer::Handler FaultServer::delayed(std::chrono::milliseconds delay, QByteArray body)
{
    return stallFirst(1 << 30, delay, std::move(body));
}

FaultServer::Handler FaultServer::busy(int code, std::string retryAfter)
{
    return [code, retryAfter](Exchange& exchange, int) {
        exchange.response.status = code;
        if (!retryAfter.empty()) {
            exchange.response.set_header("Retry-After", retryAfter);
        }
        exchange.response.set_content("busy", "text/plain");
    };
}

FaultServer::Handler FaultServer::reset(QByteArray body, std::size_t sent)
{
    return [body, sent](Exchange& exchange, int) {
        auto data = std::make_shared<std::string>(body.toStdString());
        const int serverPort = exchange.request.local_port;
        const int clientPort = exchange.request.remote_port;
        exchange.response.set_content_provider(data->size(), "image/png",
                                               [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                   if (offset < sent) {
                                                       sink.write(data->data() + offset, sent - offset);
                                                       return true;
                                                   }
                                                   // Disconnecting a TCP socket aborts its connection with a reset;
                                                   // httplib closes the descriptor, which stays its own, as after any
                                                   // failed write.
                                                   const int fd = socketOf(serverPort, clientPort, false);
                                                   sockaddr none{};
                                                   none.sa_family = AF_UNSPEC;
                                                   if (fd < 0 || ::connect(fd, &none, sizeof none) != 0) {
                                                       throw std::runtime_error("cannot reset the test connection");
                                                   }
                                                   return false;
                                               });
    };
}

FaultServer::Handler FaultServer::cutOff(QByteArray body, std::size_t sent)
{
    return [body, sent](Exchange& exchange, int) {
        auto data = std::make_shared<std::string>(body.toStdString());
        exchange.response.set_content_provider(data->size(), "image/png",
                                               [data, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                   if (offset >= sent) {
                                                       return false; // drops the connection
                                                   }
                                                   sink.write(data->data() + offset, sent - offset);
                                                   return true;
                                               });
    };
}

FaultServer::Handler FaultServer::stallsAfter(QByteArray body, std::size_t sent)
{
    return [body, sent](Exchange& exchange, int) {
        auto data = std::make_shared<std::string>(body.toStdString());
        auto wait = exchange.wait;
        exchange.response.set_content_provider(
            data->size(), "image/png", [data, sent, wait](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= sent) {
                    wait(std::chrono::seconds(60));
                    return false;
                }
                sink.write(data->data() + offset, sent - offset);
                return true;
            });
    };
}

FaultServer::Handler FaultServer::redirect(std::string location)
{
    return [location](Exchange& exchange, int) { exchange.response.set_redirect(location); };
}

FaultServer::Handler FaultServer::hugeLength()
{
    return [](Exchange& exchange, int) {
        exchange.response.set_content_provider(std::size_t{1} << 40, "image/png",
                                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                                   std::string chunk(std::min<std::size_t>(length, 65536), 'x');
                                                   return sink.write(chunk.data(), chunk.size());
                                               });
    };
}

FaultServer::Handler FaultServer::endless()
{
    return [](Exchange& exchange, int) {
        auto wait = exchange.wait;
        exchange.response.set_chunked_content_provider("image/png", [wait](std::size_t, httplib::DataSink& sink) {
            std::string chunk(65536, 'x');
            return wait(0ms) && sink.write(chunk.data(), chunk.size());
        });
    };
}

FaultServer::Handler FaultServer::neverAnswers()
{
    return [](Exchange& exchange, int) { exchange.wait(60s); };
}

FaultServer::Handler FaultServer::trickle()
{
    return [](Exchange& exchange, int) {
        auto wait = exchange.wait;
        exchange.response.set_chunked_content_provider(
            "image/png", [wait](std::size_t, httplib::DataSink& sink) { return wait(50ms) && sink.write("x", 1); });
    };
}

FaultServer::Handler FaultServer::deflated(QByteArray body)
{
    // qCompress gives a zlib stream behind a 4-byte length: the zlib stream is what "deflate" means.
    const QByteArray zlib = qCompress(body, 9).mid(4);
    return [zlib](Exchange& exchange, int) {
        exchange.response.set_header("Content-Encoding", "deflate");
        exchange.response.set_content(zlib.toStdString(), "image/png");
    };
}

} // namespace tessaly::test
