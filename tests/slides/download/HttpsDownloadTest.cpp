// The downloader against an HTTPS server that speaks HTTP/2 (nghttpd), reached through a relay that
// counts connections, with an authority made for the test and handed to our client alone.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QJsonObject>

#include "LinkRelay.h"
#include "TlsServer.h"
#include "platform/core/Error.h"
#include "slides/SlideDownloader.h"
#include "support/Await.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const QString kTicket = QStringLiteral("h2-T1CKET+s3cret/==");

QByteArray image(int index, int size)
{
    QByteArray bytes("\x89PNG\r\n\x1A\n", 8);
    for (int i = 0; bytes.size() < size; ++i) {
        bytes.append(static_cast<char>((index * 131 + i * 7) & 0xFF));
    }
    return bytes;
}

std::string slideName(int index)
{
    return "slide" + std::to_string(index) + ".png";
}

class HttpsDownloadTest : public ::testing::Test {
protected:
    HttpsDownloadTest() : certificates(keys.path()) {}

    void serve(int count, int size)
    {
        for (int i = 0; i < count; ++i) {
            test::writeBytes(documents / slideName(i), image(i, size));
            auto slide = std::make_shared<Slide>();
            slide->Number = i + 1;
            slide->FileName = QString::fromStdString(slideName(i));
            slides.push_back(slide);
        }
    }

    // Runs a download over the relay and returns its error ("" on success).
    QString run(const fs::path& key, const fs::path& certificate, TlsTrust trust, DownloadLimits limits = {},
                test::LinkRelay::Shape link = {})
    {
        test::Http2Server server(documents.path(), key, certificate);
        relay.emplace(server.port(), link);
        const QJsonObject stream{{"SlideBaseUrl", QStringLiteral("https://127.0.0.1:%1").arg(relay->port())},
                                 {"SlidePlaybackTicketId", kTicket}};
        SlideDownloader downloader(limits, std::move(trust));
        try {
            test::await(downloader.DownloadAsync(slides, stream, WorkingFolder::fromPath(workdir.path()), {}), 60s);
        } catch (const std::exception& e) {
            lastKind = dynamic_cast<const Error*>(&e) ? dynamic_cast<const Error*>(&e)->kind() : "?";
            return describeError(e);
        }
        return {};
    }

    test::TempDir keys;
    test::TempDir documents;
    test::TempDir workdir;
    test::TestCertificates certificates;
    std::optional<test::LinkRelay> relay;
    SlideList slides;
    std::string lastKind;
};

// Every request of the run is a stream of one connection: one TLS handshake, like curl --parallel.
TEST_F(HttpsDownloadTest, TwoHundredSlidesShareOneConnection)
{
    serve(200, 20'000);

    EXPECT_EQ(
        run(certificates.serverKey, certificates.serverCertificate, TlsTrust{certificates.authority}).toStdString(),
        "");

    EXPECT_EQ(relay->connections(), 1);
    for (int i : {0, 99, 199}) {
        EXPECT_EQ(test::readBytes(workdir / slideName(i)), image(i, 20'000).toStdString()) << slideName(i);
    }
    for (const auto& slide : slides) {
        ASSERT_TRUE(slide->File.has_value());
    }
}

// Trust is never waived: a certificate no known authority signed fails every slide at its first attempt
// with a message that says so, whether the client trusts the test's authority or the system's.
TEST_F(HttpsDownloadTest, SelfSignedCertificateIsRefusedClearly)
{
    serve(3, 1000);
    for (TlsTrust trust : {TlsTrust{certificates.authority}, TlsTrust{}}) {
        SCOPED_TRACE(trust.authorities.string());
        const QString error = run(certificates.selfSignedKey, certificates.selfSignedCertificate, trust);
        EXPECT_EQ(lastKind, "NetworkError") << error.toStdString();
        EXPECT_TRUE(error.contains("the certificate of 127.0.0.1 is not trusted: ")) << error.toStdString();
        EXPECT_TRUE(error.contains("slide0.png")) << error.toStdString();
        EXPECT_LE(relay->connections(), 3); // one attempt a slide at most
        EXPECT_FALSE(error.contains(kTicket)) << error.toStdString();
        EXPECT_TRUE(fs::is_empty(workdir.path()));
    }
}

// An attempt's time runs from its connect: a host whose handshake and answer each take most of the
// limit fails the attempt, where a separate allowance for connecting would have doubled it.
TEST_F(HttpsDownloadTest, ConnectingCountsAgainstTheAttemptsTime)
{
    serve(1, 1000);
    // The handshake takes two trips of the server's bytes, the answer a third.
    const test::LinkRelay::Shape farAway{400ms, 0};
    DownloadLimits limits;
    limits.maxAttempts = 1;
    limits.attemptTimeLimit = 1000ms;

    const auto started = std::chrono::steady_clock::now();
    const QString error =
        run(certificates.serverKey, certificates.serverCertificate, TlsTrust{certificates.authority}, limits, farAway);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * limits.attemptTimeLimit + 200ms);
    EXPECT_EQ(lastKind, "OperationCanceledError") << error.toStdString();
    EXPECT_TRUE(error.contains("attempt 1 of 1")) << error.toStdString();

    limits.attemptTimeLimit = 3000ms;
    EXPECT_EQ(
        run(certificates.serverKey, certificates.serverCertificate, TlsTrust{certificates.authority}, limits, farAway)
            .toStdString(),
        "");
}

} // namespace
} // namespace tessaly
