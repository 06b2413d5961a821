#include <httplib.h>

#include "FaultServer.h"

#include <condition_variable>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/ServingThread.h"

namespace tessaly::test {

using namespace std::chrono_literals;

namespace {

// cpp-httplib listens with a backlog of 5: a client that opens dozens of connections at once would see
// its extra SYNs dropped and resent a second later, which looks like a slow client. Widen the backlog of
// the listening socket on our port.
void widenBacklog(int port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Entries in this folder are named after descriptor numbers. For files and other things
        // that are not sockets, getsockname() fails and the loop moves on.
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        // Accepted connections share the server's port, so the port alone is not enough;
        // SO_ACCEPTCONN is set only on the socket that listens.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET
            && ntohs(address.sin_port) == port
            && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) == 0 && listening) {
            // Calling listen() again on a listening socket just changes its backlog. The system
            // may cap the 1024 at its own limit.
            if (::listen(fd, 1024) != 0) {
                throw std::runtime_error("cannot widen the test server's backlog");
            }
            return;
        }
    }
    throw std::runtime_error("the test server's listening socket was not found");
}

} // namespace

// The references hold only while the handler runs. Content providers are called after it has
// returned, so they must copy `wait` and keep their own data.
struct FaultServer::Exchange {
    const httplib::Request& request;
    httplib::Response& response;
    // Waits up to `span`; returns false when the server is shutting down.
    std::function<bool(std::chrono::milliseconds)> wait;
};

class FaultServer::Impl {
public:
    Impl()
    {
        // A thread per connection the client may open at once, plus room for stalled handlers.
        server.new_task_queue = [] { return new httplib::ThreadPool(96); };
        // Lets a client reuse one connection for a great many requests instead of being cut off
        // after the library's small default number.
        server.set_keep_alive_max_count(10000);
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            int index = 0;
            {
                std::lock_guard lock(mutex);
                // The index counts from 0 per path, and the path excludes the query, so requests
                // that differ only in their ticket share a count. Paths without a handler are
                // counted too.
                index = counts[request.path]++;
                if (index == 0) {
                    arrivals[request.path] = std::chrono::steady_clock::now();
                }
                userAgent = request.get_header_value("User-Agent");
                tickets[request.path] = request.get_param_value("playbackTicket");
                auto found = handlers.find(request.path);
                if (found != handlers.end()) {
                    // Copied so that it can run after the lock is released. pause() takes the same
                    // mutex, so a handler that waited under the lock would deadlock, and on() may
                    // replace the stored one meanwhile.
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
        // Needs the bound port, and comes before serving starts so that the first burst of
        // connections already meets the wider backlog.
        widenBacklog(port);
        // The socket already listens after bind_to_any_port: early connections wait in its backlog.
        serving.emplace(server);
    }

    // The waiting handlers are released first, or stopping would have to sit out pauses of up to
    // 60 s. The serving thread is then ended here by hand, because the mutex and the maps are
    // declared after it and would be destroyed before it.
    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex so that a handler about to sleep cannot miss the wake-up.
            released = true;
        }
        wake.notify_all();
        serving.reset();
    }

    bool pause(std::chrono::milliseconds span)
    {
        std::unique_lock lock(mutex);
        // wait_for() returns whether `released` is set, hence the negation: true means the whole
        // span passed. A span of 0 just asks whether the server is still running.
        return !wake.wait_for(lock, span, [this] { return released; });
    }

    httplib::Server server;
    int port = 0;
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

// Both are defined here because Impl is complete only in this file, and unique_ptr needs that to
// delete it.
FaultServer::FaultServer() : impl_(std::make_unique<Impl>()) {}
FaultServer::~FaultServer() = default;

std::string FaultServer::baseUrl() const
{
    // No slash at the end: paths start with one, here and in on().
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int FaultServer::port() const
{
    return impl_->port;
}

// Replaces an earlier handler but keeps the path's count, so the new one may start with an index
// above 0.
void FaultServer::on(const std::string& path, Handler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[path] = std::move(handler);
}

int FaultServer::requests(const std::string& path) const
{
    std::lock_guard lock(impl_->mutex);
    // find() instead of [], so that asking about a path does not add it to the map.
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
    // A default time point stands for a path that has not been requested yet.
    return found == impl_->arrivals.end() ? std::chrono::steady_clock::time_point{} : found->second;
}

FaultServer::Handler FaultServer::bytes(QByteArray body, std::string contentType)
{
    return [body, contentType](Exchange& exchange, int) { exchange.response.set_content(body.toStdString(), contentType); };
}

FaultServer::Handler FaultServer::status(int code, std::chrono::milliseconds delay)
{
    return [code, delay](Exchange& exchange, int) {
        // A false result means shutdown, and the response is left as it is.
        if (delay.count() > 0 && !exchange.wait(delay)) {
            return;
        }
        exchange.response.status = code;
        exchange.response.set_content("error page", "text/plain");
    };
}

// Request i goes to handler i, and later ones stay with the last: with two handlers, requests 0,
// 1, 2 go to the first, second, second. The list must not be empty. The index is passed on
// unchanged, so a nested stallFirst() counts from the start of the path.
FaultServer::Handler FaultServer::sequence(std::vector<Handler> handlers)
{
    return [handlers](Exchange& exchange, int index) {
        handlers[std::min<std::size_t>(static_cast<std::size_t>(index), handlers.size() - 1)](exchange, index);
    };
}

FaultServer::Handler FaultServer::stallFirst(int stalls, std::chrono::milliseconds stall, QByteArray body)
{
    return [=](Exchange& exchange, int index) {
        // With stalls = 2, requests 0 and 1 wait and are then still answered with the body; from
        // index 2 on the answer is immediate.
        if (index < stalls && !exchange.wait(stall)) {
            return;
        }
        exchange.response.set_content(body.toStdString(), "image/png");
    };
}

FaultServer::Handler FaultServer::delayed(std::chrono::milliseconds delay, QByteArray body)
{
    // 1 << 30 is about a thousand million, more requests than a test makes, so each of them is
    // delayed.
    return stallFirst(1 << 30, delay, std::move(body));
}

FaultServer::Handler FaultServer::cutOff(QByteArray body, std::size_t sent)
{
    return [body, sent](Exchange& exchange, int) {
        // Shared with the provider, which the library calls after this lambda has ended.
        auto data = std::make_shared<std::string>(body.toStdString());
        // The header promises the full size but only `sent` bytes follow: of 1000 bytes with sent
        // = 400, the first call writes 400 and the next, at offset 400, gives up. `sent` must not
        // exceed the size of the body.
        exchange.response.set_content_provider(data->size(), "image/png", [data, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset >= sent) {
                return false;  // drops the connection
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
        exchange.response.set_content_provider(data->size(), "image/png", [data, sent, wait](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset >= sent) {
                // The connection stays open and silent, so the client has to notice by its own
                // timeout. Shutdown ends the wait early.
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
        // Announces 1 TiB (2^40 bytes) and really sends data in pieces of up to 64 KiB. write()
        // fails once the client hangs up, and that ends the response.
        exchange.response.set_content_provider(std::size_t{1} << 40, "image/png", [](std::size_t, std::size_t length, httplib::DataSink& sink) {
            std::string chunk(std::min<std::size_t>(length, 65536), 'x');
            return sink.write(chunk.data(), chunk.size());
        });
    };
}

FaultServer::Handler FaultServer::endless()
{
    return [](Exchange& exchange, int) {
        auto wait = exchange.wait;
        // Chunked, so no length is announced and the client can find out the size only by
        // counting.
        exchange.response.set_chunked_content_provider("image/png", [wait](std::size_t, httplib::DataSink& sink) {
            std::string chunk(65536, 'x');
            // Doesn't pause; it only checks for shutdown, without which a client that keeps
            // reading would keep this handler busy.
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
        exchange.response.set_chunked_content_provider("image/png", [wait](std::size_t, httplib::DataSink& sink) {
            // One byte every 50 ms, about 20 a second: the connection is never idle for long, so a
            // timeout on silence does not catch it but one on the whole transfer does.
            return wait(50ms) && sink.write("x", 1);
        });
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
