#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tessaly::test {

// nginx serving the files of a folder on 127.0.0.1, configured as hosts are configured in the wild,
// from a configuration in a folder of the test's own. Stopped when destroyed.
class WebServer {
public:
    struct Setup {
        bool tls = false; // https with the given key and certificate
        bool http2 = false; // offered over TLS, by ALPN
        int keepAliveRequests = 100; // requests a connection serves before the server closes it
        bool keepAlive = true; // false: every answer closes its connection
        int http2Streams = 128; // streams one HTTP/2 connection may carry at once
        std::filesystem::path key{};
        std::filesystem::path certificate{};
    };

    WebServer(const std::filesystem::path& documents, const std::filesystem::path& scratch, const Setup& setup);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    int port() const;

    // What the server's access log shows so far.
    struct Tally {
        std::map<std::string, int> requestsPerPath;
        std::map<std::string, int> requestsPerConnection;
    };
    Tally tally() const;

private:
    // Starts nginx on a free port; false when it ended without listening (the port was taken).
    bool start(const std::filesystem::path& documents, const std::filesystem::path& scratch, const Setup& setup);

    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::test
