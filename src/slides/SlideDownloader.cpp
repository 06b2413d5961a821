#include "slides/SlideDownloader.h"

#include <exception>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Json.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpUrl.h"

namespace tessaly {

namespace {

QString hideTicket(QString text, const QString& ticket)
{
    if (!ticket.isEmpty()) {
        text.replace(ticket, QStringLiteral("…"));
    }
    return text;
}

// One slide: its file in the working folder is opened (and recorded in the slide) first; a non-empty
// file is an image from an earlier run and is counted as it is. Otherwise attempts run until one brings
// the whole body; only running out of time earns another attempt.
QCoro::Task<> downloadSlide(std::shared_ptr<Slide> slide, QString baseUrl, QString ticket, StorageFolder workdir,
                            HttpClient* client, DownloadLimits limits, SlideDownloader::SlideCounted onSlideCounted,
                            std::stop_token stop)
{
    if (!slide) {
        throw InvalidArgumentError(QStringLiteral("the slide list holds an empty entry"));
    }
    const QString address = baseUrl + QStringLiteral("/") + slide->FileName + QStringLiteral("?playbackTicket=");
    const QString url = address + ticket;
    const QString context = hideTicket(QStringLiteral("downloading slide \"%1\" from %2").arg(slide->FileName, address + QStringLiteral("…")), ticket);
    if (!isHttpUrl(url)) {
        throw InvalidArgumentError(context + QStringLiteral(": not an absolute http or https address"));
    }

    auto opening = workdir.CreateFileAsync(slide->FileName, CreationCollisionOption::OpenIfExists);
    StorageFile file = co_await std::move(opening);
    slide->File = file;
    auto sizing = file.GetBasicPropertiesAsync();
    const BasicProperties properties = co_await std::move(sizing);
    if (properties.Size != 0) {
        onSlideCounted();
        co_return;
    }

    for (int attempt = 1;; ++attempt) {
        if (stop.stop_requested()) {
            throw OperationCanceledError(context + QStringLiteral(": stopped"));
        }
        HttpFileRequest request{url, file.path(), context, ticket, limits.attemptTimeLimit, limits.maxImageBytes, stop};
        try {
            auto transfer = client->DownloadFileAsync(std::move(request));
            const std::uint64_t bytes = co_await std::move(transfer);
            if (bytes == 0) {
                // An empty body is no image; the empty file is fetched again by the next run.
                throw NetworkError(context + QStringLiteral(": the server sent an empty body"));
            }
            break;
        } catch (const HttpTimeoutError& timeout) {
            if (attempt >= limits.maxAttempts) {
                throw HttpTimeoutError(QStringLiteral("%1 (attempt %2 of %2)").arg(QString::fromUtf8(timeout.what())).arg(attempt));
            }
        }
    }
    onSlideCounted();
}

} // namespace

SlideDownloader::SlideDownloader(DownloadLimits limits) : limits_(limits)
{
    if (limits_.maxAttempts < 1 || limits_.attemptTimeLimit <= std::chrono::milliseconds::zero()) {
        throw InvalidArgumentError(QStringLiteral("a download needs at least one attempt and a positive time limit"));
    }
}

QCoro::Task<> SlideDownloader::DownloadAsync(SlideList slides, QJsonObject stream, StorageFolder workdir,
                                             SlideCounted onSlideCounted, std::stop_token stop)
{
    const QString baseUrl = json::getNamedString(stream, QStringLiteral("SlideBaseUrl"));
    const QString ticket = json::getNamedString(stream, QStringLiteral("SlidePlaybackTicketId"));
    if (!onSlideCounted) {
        onSlideCounted = [] {};
    }

    HttpClient client;
    // Each download runs until its first wait before the next one starts, so files are opened in list
    // order; from then on all proceed at once.
    std::vector<QCoro::Task<>> downloads;
    downloads.reserve(slides.size());
    for (const auto& slide : slides) {
        downloads.push_back(downloadSlide(slide, baseUrl, ticket, workdir, &client, limits_, onSlideCounted, stop));
    }

    // Every download is awaited before the client goes, whatever fails.
    std::exception_ptr firstFailure;
    std::exception_ptr firstCancellation;
    for (auto& download : downloads) {
        try {
            co_await std::move(download);
        } catch (const OperationCanceledError&) {
            if (!firstCancellation) {
                firstCancellation = std::current_exception();
            }
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
    if (firstCancellation) {
        std::rethrow_exception(firstCancellation);
    }
}

} // namespace tessaly
