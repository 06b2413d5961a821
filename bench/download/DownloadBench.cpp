// Fetches the same slides twice per round from one loopback server that delays every response: once
// with SlideDownloader, once with `curl --parallel --parallel-max 64`, and checks both folders hold the
// exact bytes served. Prints the median time of each and their ratio.
//
//   download_bench [--slides N] [--kib K] [--delay-ms D] [--rounds R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "FaultServer.h"
#include "platform/core/Error.h"
#include "slides/SlideDownloader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int slides = 500;
    int kib = 150;
    int delayMs = 30;
    int rounds = 3;
};

Options parse(const QStringList& args)
{
    Options options;
    const std::pair<const char*, int*> flags[] = {
        {"--slides", &options.slides}, {"--kib", &options.kib}, {"--delay-ms", &options.delayMs}, {"--rounds", &options.rounds}};
    for (int i = 1; i < args.size(); i += 2) {
        const auto flag = std::find_if(std::begin(flags), std::end(flags), [&](const auto& f) { return args[i] == f.first; });
        bool number = false;
        const int value = i + 1 < args.size() ? args[i + 1].toInt(&number) : 0;
        if (flag == std::end(flags) || !number || value < 1) {
            throw std::invalid_argument("usage: download_bench [--slides N] [--kib K] [--delay-ms D] [--rounds R]");
        }
        *flag->second = value;
    }
    return options;
}

std::string body(int index, int kib)
{
    std::string bytes(static_cast<std::size_t>(kib) * 1024, '\0');
    unsigned state = 2166136261u ^ static_cast<unsigned>(index);
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string name(int index)
{
    return "slide" + std::to_string(index) + ".jpg";
}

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

double ours(const Options& options, const std::string& base, const fs::path& folder)
{
    tessaly::SlideList slides;
    for (int i = 0; i < options.slides; ++i) {
        auto slide = std::make_shared<tessaly::Slide>();
        slide->Number = i + 1;
        slide->FileName = QString::fromStdString(name(i));
        slides.push_back(slide);
    }
    const QJsonObject stream{{"SlideBaseUrl", QString::fromStdString(base)}, {"SlidePlaybackTicketId", "bench"}};
    tessaly::SlideDownloader downloader;
    const auto started = Clock::now();
    auto task = downloader.DownloadAsync(slides, stream, tessaly::StorageFolder::fromPath(folder), {});
    QCoro::waitFor(task);
    return std::chrono::duration<double>(Clock::now() - started).count();
}

double curlParallel(const Options& options, const std::string& base, const fs::path& folder)
{
    const fs::path config = folder / ".curl-config";
    {
        std::ofstream out(config);
        for (int i = 0; i < options.slides; ++i) {
            out << "url = \"" << base << "/" << name(i) << "?playbackTicket=bench\"\n"
                << "output = \"" << (folder / name(i)).string() << "\"\n";
        }
    }
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto started = Clock::now();
    curl.start("curl", {"--silent", "--show-error", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "64", "--config",
                        QString::fromStdString(config.string())});
    if (!curl.waitForFinished(120'000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        throw std::runtime_error("curl --parallel failed with exit code " + std::to_string(curl.exitCode()));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    fs::remove(config);
    return seconds;
}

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

    std::vector<std::string> bodies;
    for (int i = 0; i < options.slides; ++i) {
        bodies.push_back(body(i, options.kib));
    }
    tessaly::test::FaultServer server;
    for (int i = 0; i < options.slides; ++i) {
        server.on("/" + name(i), tessaly::test::FaultServer::delayed(std::chrono::milliseconds(options.delayMs),
                                                                     QByteArray::fromStdString(bodies[static_cast<std::size_t>(i)])));
    }
    const std::string base = server.baseUrl();

    int status = 0;
    std::vector<double> oursSeconds;
    std::vector<double> curlSeconds;
    try {
        for (int round = 0; round < options.rounds; ++round) {
            QTemporaryDir oursDir;
            QTemporaryDir curlDir;
            // Alternate who goes first so neither always meets a warm server.
            if (round % 2 == 0) {
                oursSeconds.push_back(ours(options, base, oursDir.path().toStdString()));
                curlSeconds.push_back(curlParallel(options, base, curlDir.path().toStdString()));
            } else {
                curlSeconds.push_back(curlParallel(options, base, curlDir.path().toStdString()));
                oursSeconds.push_back(ours(options, base, oursDir.path().toStdString()));
            }
            if (!sameBytes(oursDir.path().toStdString(), bodies) || !sameBytes(curlDir.path().toStdString(), bodies)) {
                status = 1;
                break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", tessaly::describeError(e).toLocal8Bit().constData());
        status = 1;
    }
    if (status != 0) {
        return status;
    }
    for (std::size_t i = 0; i < oursSeconds.size(); ++i) {
        std::printf("round %zu: tessaly %.3f s, curl %.3f s\n", i + 1, oursSeconds[i], curlSeconds[i]);
    }
    const double oursMedian = median(oursSeconds);
    const double curlMedian = median(curlSeconds);
    std::printf("%d slides x %d KiB, %d ms delay per response, median of %d rounds, same bytes on disk\n",
                options.slides, options.kib, options.delayMs, options.rounds);
    std::printf("tessaly SlideDownloader       %.3f s\n", oursMedian);
    std::printf("curl --parallel-max 64        %.3f s\n", curlMedian);
    std::printf("ratio tessaly / curl          %.2f\n", oursMedian / curlMedian);
    return 0;
}
