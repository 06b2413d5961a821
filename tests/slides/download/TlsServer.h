#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tessaly::test {

// A port on 127.0.0.1 that nothing listens on at the moment, for a server started by a test.
int freePort();
// Whether something accepts connections on that port of 127.0.0.1.
bool accepts(int port);

// Certificates made with openssl for one test: an authority of its own and, signed by it, a server
// certificate for 127.0.0.1 and localhost; and a self-signed one for the same names, which nothing
// vouches for. Only the client under test is told of the authority; the system's store is untouched.
struct TestCertificates {
    explicit TestCertificates(const std::filesystem::path& folder);

    std::filesystem::path authority; // the authority's certificate (PEM), what the client trusts
    std::filesystem::path serverKey;
    std::filesystem::path serverCertificate;
    std::filesystem::path selfSignedKey;
    std::filesystem::path selfSignedCertificate;
};

// nghttpd, an HTTPS server that speaks HTTP/2 only, serving the files of a folder on 127.0.0.1 with
// the given key and certificate. Stopped when destroyed.
class Http2Server {
public:
    Http2Server(const std::filesystem::path& documents, const std::filesystem::path& key,
                const std::filesystem::path& certificate);
    ~Http2Server();
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    int port() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::test
