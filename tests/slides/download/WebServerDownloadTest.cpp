// The downloader against nginx configured as real hosts are: connections that serve a limited number
// of requests, no keep-alive at all, HTTPS without HTTP/2, and HTTP/2 with few streams per connection.
// What the client did is counted from the server's access log.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QJsonObject>

#include "TlsServer.h"
#include "WebServer.h"
#include "platform/core/Error.h"
#include "slides/SlideDownloader.h"
#include "support/Await.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Writes 200 files once, then downloads them from a fresh server for each case and compares the
// log's counts with that case's limits. The certificates are made first because the HTTPS cases
// hold paths to them.
TEST(WebServerDownloadTest, EverySlideOnceOnTheConnectionsTheServerAllows)
{
    test::TempDir keys;
    const test::TestCertificates certificates(keys.path());
    test::TempDir documents;
    constexpr int kSlides = 200;
    SlideList slides;
    for (int i = 0; i < kSlides; ++i) {
        const std::string name = "s" + std::to_string(i) + ".png";
        QByteArray bytes("\x89PNG\r\n\x1A\n", 8);
        // Each file has its own length and fill byte, so one slide's content cannot pass for
        // another's: slide 0 has 20,008 bytes, slide 199 has 20,207.
        bytes.append(QByteArray(20'000 + i, static_cast<char>(i)));
        test::writeBytes(documents / name, bytes);
        slides.push_back(std::make_shared<Slide>(Slide{i, 0, QString::fromStdString(name), {}, TimeSpan{0}}));
    }

    using Setup = test::WebServer::Setup;
    // Both numbers are upper bounds. kSlides as a bound sets no real limit, because 200 single
    // requests cannot use more than 200 connections. At 20 requests a connection, the server's
    // limit forces at least 10 connections.
    struct Case {
        const char* what;
        Setup setup;
        int maxConnections;
        int maxRequestsPerConnection;
    };
    const Case cases[] = {
        {"keep-alive, 20 requests a connection", Setup{.keepAliveRequests = 20}, kSlides, 20},
        {"no keep-alive", Setup{.keepAlive = false}, kSlides, 1},
        {"https, HTTP/1.1 only, 20 a connection",
         Setup{.tls = true,
               .keepAliveRequests = 20,
               .key = certificates.serverKey,
               .certificate = certificates.serverCertificate},
         kSlides, 20},
        // Enough requests a connection for the run, so that each connection counted is one we opened.
        {"HTTP/2, 8 streams a connection",
         Setup{.tls = true,
               .http2 = true,
               .keepAliveRequests = 1000,
               .http2Streams = 8,
               .key = certificates.serverKey,
               .certificate = certificates.serverCertificate},
         4, kSlides},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scratch folder gives each case an empty log. Both folders are declared before the
        // server, so it is stopped before they are removed.
        test::TempDir scratch;
        test::TempDir workdir;
        test::WebServer server(documents.path(), scratch.path(), c.setup);
        const QJsonObject stream{
            {"SlideBaseUrl",
             QStringLiteral("%1://127.0.0.1:%2").arg(c.setup.tls ? "https" : "http").arg(server.port())},
            {"SlidePlaybackTicketId", "T"}};
        SlideDownloader downloader({}, TlsTrust{certificates.authority});
        // The error is kept as text instead of ending the test, so the counts below are still
        // checked and show how far the download got.
        QString error;
        try {
            test::await(downloader.DownloadAsync(slides, stream, WorkingFolder::fromPath(workdir.path()), {}), 60s);
        } catch (const std::exception& e) {
            error = describeError(e);
        }
        EXPECT_EQ(error.toStdString(), "");

        const auto tally = server.tally();
        // 200 distinct paths with one request each mean that nothing was skipped, fetched twice or
        // requested beyond the list.
        EXPECT_EQ(tally.requestsPerPath.size(), static_cast<std::size_t>(kSlides));
        for (const auto& [path, requests] : tally.requestsPerPath) {
            EXPECT_EQ(requests, 1) << path;
        }
        // For HTTP/2 the bound is 4 connections, which at 8 streams each allow 32 requests at
        // once.
        EXPECT_LE(tally.requestsPerConnection.size(), static_cast<std::size_t>(c.maxConnections));
        const auto busiest = std::max_element(tally.requestsPerConnection.begin(), tally.requestsPerConnection.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        // An empty log makes max_element return end(), which must not be dereferenced, so the test
        // stops here in that case.
        ASSERT_NE(busiest, tally.requestsPerConnection.end());
        EXPECT_LE(busiest->second, c.maxRequestsPerConnection);
        // The last slide is also the longest, with 8 leading bytes, 20,000 and 199 more; a file
        // cut short would miss this size.
        EXPECT_EQ(test::readBytes(workdir / "s199.png").size(), 20'008u + 199u);
    }
}

} // namespace
} // namespace tessaly
