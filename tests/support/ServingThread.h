#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <httplib.h>

namespace tessaly::test {

// Serves a bound httplib server on a thread of its own until destroyed. httplib's stop() does nothing
// until the server thread has marked itself running, so a test that ends before that thread was
// scheduled would leave it in accept() and hang in the join: the constructor waits until it runs.
class ServingThread {
public:
    explicit ServingThread(httplib::Server& server)
        : server_(server), thread_([&server] { server.listen_after_bind(); })
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server_.is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the test server did not start within 30 s: aborting\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    ~ServingThread()
    {
        server_.stop();
        thread_.join();
    }

private:
    httplib::Server& server_;
    std::thread thread_;
};

} // namespace tessaly::test
