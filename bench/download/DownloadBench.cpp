// Fetches the same slides from one server on loopback (by default nghttpd, HTTPS + HTTP/2, with a
// certificate authority made for the run; with --server, nginx set up as one of the hosts below)
// twice per round: once with SlideDownloader, once with
// `curl --parallel --parallel-max 64`. Both go through a relay that makes the link far away (every
// response arrives `--delay-ms` after the server sent it) and, with `--mbit`, slow and shared by all
// connections; the relay counts each client's connections. Both folders must hold the exact bytes
// served. Prints every round and the medians.
//
//   download_bench [--slides N] [--kib K] [--delay-ms D] [--mbit M] [--rounds R] [--server S]
//
// S: nghttpd (HTTPS + HTTP/2), http10 (nginx closing every connection after its answer, as an
// HTTP/1.0 server does), keepalive (nginx, HTTP/1.1 keep-alive, 20 requests a connection), https11
// (nginx, HTTPS with HTTP/1.1 only, 20 requests a connection), h2 (nginx, HTTPS + HTTP/2).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "LinkRelay.h"
#include "TlsServer.h"
#include "WebServer.h"
#include "platform/core/Error.h"
#include "slides/SlideDownloader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Races two download clients over the same shaped link and compares their median times. main
// parses the options, writes generated slides to a folder, starts one server on it and passes the
// details on in a Setup. In each round ours and curlParallel each put a relay of their own in
// front of that server, and sameBytes then checks both folders against the bodies kept in memory.
// A mismatch or an exception ends the program with status 1 before any median is printed; bad
// options give 2.
struct Options {
    int slides = 500;
    int kib = 150;
    int delayMs = 30;
    int mbit = 0; // 0: as fast as loopback
    int rounds = 3;
    QString server = QStringLiteral("nghttpd");
};

const char* const kUsage = "usage: download_bench [--slides N] [--kib K] [--delay-ms D] [--mbit M] [--rounds R] "
                           "[--server nghttpd|http10|keepalive|https11|h2]";

Options parse(const QStringList& args)
{
    Options options;
    // Each flag points at the field it sets. The same pointer later tells which flags may be zero.
    const std::pair<const char*, int*> flags[] = {{"--slides", &options.slides},
                                                  {"--kib", &options.kib},
                                                  {"--delay-ms", &options.delayMs},
                                                  {"--mbit", &options.mbit},
                                                  {"--rounds", &options.rounds}};
    // Arguments are read in pairs of flag and value. A --server without a value falls through to
    // the number flags, matches none of them and is refused there.
    for (int i = 1; i < args.size(); i += 2) {
        if (args[i] == QLatin1String("--server") && i + 1 < args.size()) {
            options.server = args[i + 1];
            if (!QStringList{"nghttpd", "http10", "keepalive", "https11", "h2"}.contains(options.server)) {
                throw std::invalid_argument(kUsage);
            }
            continue;
        }
        const auto flag =
            std::find_if(std::begin(flags), std::end(flags), [&](const auto& f) { return args[i] == f.first; });
        bool number = false;
        const int value = i + 1 < args.size() ? args[i + 1].toInt(&number) : 0;
        // The end test comes first because flag->second may be read only for a flag that was
        // found. Zero is accepted for --mbit and --delay-ms alone: --rounds 0 is refused, so a
        // completed run has at least one time to take the median of.
        if (flag == std::end(flags) || !number || value < 0 ||
            (value == 0 && flag->second != &options.mbit && flag->second != &options.delayMs)) {
            throw std::invalid_argument(kUsage);
        }
        *flag->second = value;
    }
    return options;
}

// A PNG signature and noise, so that neither side can compress it and ours keeps it as an image.
std::string body(int index, int kib)
{
    std::string bytes(static_cast<std::size_t>(kib) * 1024, '\0');
    // The seed depends on the index, so slides differ from each other but are the same in every
    // run.
    unsigned state = 2166136261u ^ static_cast<unsigned>(index);
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<char>(state >> 24);
    }
    // Eight bytes replace eight, so the length stays as asked: 150 KiB is still 153600 bytes.
    // parse refuses 0 KiB, so there is always room for them.
    bytes.replace(0, 8, "\x89PNG\r\n\x1A\n", 8);
    return bytes;
}

// The served files, the requests and the check on disk all take their names from here and have to
// agree. Indexes start at 0, while Slide::Number starts at 1.
std::string name(int index)
{
    return "slide" + std::to_string(index) + ".png";
}

// A missing file reads as empty and so counts as different. Stops at the first difference;
// additional files in the folder go unnoticed.
bool sameBytes(const fs::path& folder, const std::vector<std::string>& bodies)
{
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        std::ifstream in(folder / name(static_cast<int>(i)), std::ios::binary);
        const std::string onDisk{std::istreambuf_iterator<char>(in), {}};
        if (onDisk != bodies[i]) {
            std::fprintf(stderr, "%s differs in %s\n", name(static_cast<int>(i)).c_str(), folder.c_str());
            return false;
        }
    }
    return true;
}

struct Result {
    double seconds = 0;
    int connections = 0;
};

// Holds references to main's options and certificates, which must outlive it.
struct Setup {
    const Options& options;
    const tessaly::test::TestCertificates& certificates;
    int serverPort;
    tessaly::test::LinkRelay::Shape shape;
    QString scheme;
};

Result ours(const Setup& setup, const fs::path& folder)
{
    // A new relay for each run, so that connections() counts this client's connections in this
    // round only.
    tessaly::test::LinkRelay link(setup.serverPort, setup.shape);
    tessaly::SlideList slides;
    for (int i = 0; i < setup.options.slides; ++i) {
        auto slide = std::make_shared<tessaly::Slide>();
        slide->Number = i + 1;
        slide->FileName = QString::fromStdString(name(i));
        slides.push_back(slide);
    }
    // The address is the relay's port and not the server's, or the delay and the rate limit would
    // not apply.
    const QJsonObject stream{{"SlideBaseUrl", QStringLiteral("%1://127.0.0.1:%2").arg(setup.scheme).arg(link.port())},
                             {"SlidePlaybackTicketId", "bench"}};
    tessaly::SlideDownloader downloader(tessaly::DownloadLimits{}, tessaly::TlsTrust{setup.certificates.authority});
    const auto started = Clock::now();
    auto task = downloader.DownloadAsync(slides, stream, tessaly::WorkingFolder::fromPath(folder), {});
    // Runs an event loop until the task is done, so the downloader's network events are still
    // handled on this thread.
    QCoro::waitFor(task);
    // A braced list is evaluated from left to right, so the clock is read before the connections
    // are counted.
    return {std::chrono::duration<double>(Clock::now() - started).count(), link.connections()};
}

Result curlParallel(const Setup& setup, const fs::path& folder)
{
    tessaly::test::LinkRelay link(setup.serverPort, setup.shape);
    // Placed beside the folder, which is left to the slides: for /tmp/a it is /tmp/a.curl-config.
    const fs::path config = folder.parent_path() / (folder.filename().string() + ".curl-config");
    {
        // The enclosing block closes the stream, so the whole file is written before curl reads
        // it.
        std::ofstream out(config);
        for (int i = 0; i < setup.options.slides; ++i) {
            out << "url = \"" << setup.scheme.toStdString() << "://127.0.0.1:" << link.port() << "/" << name(i)
                << "?playbackTicket=bench\"\n"
                << "output = \"" << (folder / name(i)).string() << "\"\n";
        }
    }
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto started = Clock::now();
    // --fail turns an HTTP error into a non-zero exit code, where curl would otherwise save the
    // error page as a slide. The time measured includes starting the process.
    curl.start("curl", {"--silent", "--show-error", "--no-progress-meter", "--fail", "--parallel", "--parallel-max",
                        "64", "--cacert", QString::fromStdString(setup.certificates.authority.string()), "--config",
                        QString::fromStdString(config.string())});
    // The limit is ten minutes. The wait also returns false when curl could not be started, and
    // the exit code means something only after a normal exit.
    if (!curl.waitForFinished(600'000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        throw std::runtime_error("curl --parallel failed with exit code " + std::to_string(curl.exitCode()));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    fs::remove(config);
    return {seconds, link.connections()};
}

// Takes a copy because it sorts, and needs at least one value. With an even number it returns the
// upper of the middle two: of four values, the third.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    try {
        options = parse(app.arguments());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    int status = 0;
    std::vector<double> oursSeconds;
    std::vector<double> curlSeconds;
    std::vector<int> oursConnections;
    std::vector<int> curlConnections;
    try {
        QTemporaryDir keys;
        QTemporaryDir documents;
        const tessaly::test::TestCertificates certificates(keys.path().toStdString());
        std::vector<std::string> bodies;
        for (int i = 0; i < options.slides; ++i) {
            bodies.push_back(body(i, options.kib));
            // The temporary stream closes at the end of the statement, so each slide is complete
            // on disk before the server starts.
            std::ofstream(fs::path(documents.path().toStdString()) / name(i), std::ios::binary) << bodies.back();
        }
        // The folders are declared before the servers, so on leaving the block the servers are
        // destroyed first and their files after them.
        QTemporaryDir scratch;
        std::optional<tessaly::test::Http2Server> nghttpd;
        std::optional<tessaly::test::WebServer> nginx;
        using WebSetup = tessaly::test::WebServer::Setup;
        const WebSetup tls{.tls = true,
                           .keepAliveRequests = 20,
                           .key = certificates.serverKey,
                           .certificate = certificates.serverCertificate};
        int port = 0;
        if (options.server == QLatin1String("nghttpd")) {
            nghttpd.emplace(documents.path().toStdString(), certificates.serverKey, certificates.serverCertificate);
            port = nghttpd->port();
        } else {
            WebSetup web = tls;
            if (options.server == QLatin1String("http10") || options.server == QLatin1String("keepalive")) {
                // Replaces the whole TLS setup, so these two kinds run without key or certificate;
                // https11 uses that setup unchanged.
                web = WebSetup{.keepAliveRequests = 20, .keepAlive = options.server == QLatin1String("keepalive")};
            } else if (options.server == QLatin1String("h2")) {
                web.http2 = true;
                // At 20 requests a connection the default 500 slides need at least 25 connections;
                // this limit lets them all fit on one.
                web.keepAliveRequests = 1000;
            }
            nginx.emplace(documents.path().toStdString(), scratch.path().toStdString(), web);
            port = nginx->port();
        }
        const bool plain = options.server == QLatin1String("http10") || options.server == QLatin1String("keepalive");
        // The relay takes bytes per second: 100 Mbit/s becomes 12,500,000. The cast comes before
        // the multiplication because from 2148 Mbit/s on the product would overflow an int. Zero
        // stays zero.
        const Setup setup{
            options,
            certificates,
            port,
            {std::chrono::milliseconds(options.delayMs), static_cast<std::uint64_t>(options.mbit) * 1'000'000 / 8},
            plain ? QStringLiteral("http") : QStringLiteral("https")};
        for (int round = 0; round < options.rounds; ++round) {
            // Both folders are new in each round and deleted at its end, so files from an earlier
            // round cannot pass the check.
            QTemporaryDir oursDir;
            QTemporaryDir curlDir;
            // Alternate who goes first so neither always meets a warm server.
            Result a;
            Result b;
            if (round % 2 == 0) {
                a = ours(setup, oursDir.path().toStdString());
                b = curlParallel(setup, curlDir.path().toStdString());
            } else {
                b = curlParallel(setup, curlDir.path().toStdString());
                a = ours(setup, oursDir.path().toStdString());
            }
            oursSeconds.push_back(a.seconds);
            oursConnections.push_back(a.connections);
            curlSeconds.push_back(b.seconds);
            curlConnections.push_back(b.connections);
            std::printf("round %d: tessaly %.3f s on %d connection(s), curl %.3f s on %d connection(s)\n", round + 1,
                        a.seconds, a.connections, b.seconds, b.connections);
            std::fflush(stdout);
            if (!sameBytes(oursDir.path().toStdString(), bodies) || !sameBytes(curlDir.path().toStdString(), bodies)) {
                status = 1;
                break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", tessaly::describeError(e).toLocal8Bit().constData());
        status = 1;
    }
    // After a failure the lists may be empty, and the median and the maximum below each need at
    // least one value.
    if (status != 0) {
        return status;
    }
    const double oursMedian = median(oursSeconds);
    const double curlMedian = median(curlSeconds);
    std::printf("%d slides x %d KiB from %s, %d ms per response, %s, median of %d rounds, same bytes on disk\n",
                options.slides, options.kib, options.server.toLocal8Bit().constData(), options.delayMs,
                options.mbit ? (std::to_string(options.mbit) + " Mbit/s shared link").c_str() : "loopback speed",
                options.rounds);
    std::printf("tessaly SlideDownloader       %.3f s, at most %d connection(s)\n", oursMedian,
                *std::max_element(oursConnections.begin(), oursConnections.end()));
    std::printf("curl --parallel-max 64        %.3f s, at most %d connection(s)\n", curlMedian,
                *std::max_element(curlConnections.begin(), curlConnections.end()));
    // curl's time is on top, so more than 1 means SlideDownloader was faster: 2.0 s against 1.6 s
    // prints 1.25x.
    std::printf("speed tessaly / curl          %.2fx\n", curlMedian / oursMedian);
    return 0;
}
