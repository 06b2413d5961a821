#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "FaultServer.h"
#include "platform/core/Error.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Redaction.h"
#include "support/Await.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::FaultServer;
namespace fs = std::filesystem;

HttpFileRequest requestFor(const FaultServer& server, const std::string& path, const fs::path& target)
{
    HttpFileRequest request;
    request.url = QString::fromStdString(server.baseUrl() + path);
    request.target = target;
    request.context = QStringLiteral("fetching %1").arg(QString::fromStdString(path));
    return request;
}

TEST(HttpClientTest, CompleteBodyReplacesTheTargetAndFailureLeavesItAlone)
{
    FaultServer server;
    test::TempDir dir;
    server.on("/new", FaultServer::bytes("fresh bytes"));
    server.on("/gone", FaultServer::status(410));
    std::ofstream(dir / "replaced") << "old";
    std::ofstream(dir / "kept") << "old";

    HttpClient client;
    EXPECT_EQ(test::await(client.DownloadFileAsync(requestFor(server, "/new", dir / "replaced")), 10s), 11u);
    EXPECT_THROW(test::await(client.DownloadFileAsync(requestFor(server, "/gone", dir / "kept")), 10s), NetworkError);

    EXPECT_EQ(test::readBytes(dir / "replaced"), "fresh bytes");
    EXPECT_EQ(test::readBytes(dir / "kept"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A server that is not running is not a passing failure: it fails at once, named as what it is.
TEST(HttpClientTest, NoServerAtTheAddressIsALastingFailure)
{
    test::TempDir dir;
    int port = 0;
    {
        FaultServer gone;
        port = gone.port();
    }
    HttpFileRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/s.png").arg(port);
    request.target = dir / "s.png";
    request.context = QStringLiteral("fetching s.png");

    HttpClient client;
    try {
        test::await(client.DownloadFileAsync(request), 10s);
        ADD_FAILURE() << "the request succeeded";
    } catch (const HttpTransientError& e) {
        ADD_FAILURE() << "retried: " << e.what();
    } catch (const NetworkError& e) {
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith(QStringLiteral("fetching s.png: no server answers at 127.0.0.1")))
            << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "s.png"));
}

TEST(HttpClientTest, ClosingTheClientEndsRunningAndQueuedRequests)
{
    FaultServer server;
    test::TempDir dir;
    server.on("/silent", FaultServer::neverAnswers());

    std::vector<QCoro::Task<std::uint64_t>> running;
    {
        HttpClient client;
        for (int i = 0; i < 300; ++i) { // more than are handed to libcurl at once
            running.push_back(client.DownloadFileAsync(requestFor(server, "/silent", dir / ("f" + std::to_string(i)))));
        }
        ASSERT_TRUE(test::waitUntil([&] { return server.requests("/silent") > 0; }));
    }
    for (auto& task : running) {
        EXPECT_THROW(test::await(std::move(task), 5s), OperationCanceledError);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(HideSecretsTest, HidesEverySecretAndTheUserInformationOfAddresses)
{
    const struct {
        const char* text;
        QStringList secrets;
        const char* shown;
    } cases[] = {
        {"GET https://host/s.png?playbackTicket=T0P", {"T0P"}, "GET https://host/s.png?playbackTicket=…"},
        {"a+b and a%2Bb", {"a+b", "a%2Bb"}, "… and …"},
        {"from https://user:pa55@host:8443/x?t=1", {}, "from https://…@host:8443/x?t=1"},
        {"http://only-user@host/ and HTTP://u:p@h/", {}, "http://…@host/ and HTTP://…@h/"},
        {"mail me@example.org, see http://host/a@b", {}, "mail me@example.org, see http://host/a@b"},
        {"nothing secret", {QString()}, "nothing secret"},
        {"https://host/s.png?playbackTicket=t: timeout", {"t"}, "https://host/s.png?playbackTicket=…: timeout"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hideSecrets(QString::fromUtf8(c.text), c.secrets).toStdString(), c.shown);
    }
}

} // namespace
} // namespace tessaly
