#include "slides/SlideDownloader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <qcorotimer.h>

#include "platform/core/Background.h"
#include "platform/core/Error.h"
#include "platform/core/Json.h"
#include "platform/core/PathText.h"
#include "platform/core/SystemError.h"
#include "platform/core/UniqueFd.h"
#include "platform/net/HttpUrl.h"
#include "platform/net/Redaction.h"
#include "slides/ImageOrigins.h"
#include "slides/ImageSignature.h"

namespace tessaly {

namespace {

constexpr std::chrono::milliseconds kRetryPause{250};

// A file name as one path segment: everything but the characters a segment may hold is escaped,
// "%" included, so the server decodes exactly the name; a plain name stays as it is.
QString escapedSegment(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "!$&'()*+,;=:@"));
}

// The ticket as a query value: "&", "=", "+", "#" and "%" are escaped too, which a server would
// otherwise read as the end of the value, a space or the start of a fragment, and so is "?", which
// some servers refuse inside a query.
QString escapedQueryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!$'()*,;:@/"));
}

// The address of a slide's image without the ticket: what the record of origins keeps.
QString imageAddress(const QString& baseUrl, const QString& fileName)
{
    return baseUrl + QStringLiteral("/") + escapedSegment(fileName);
}

// Waits before another attempt; a stop request ends the wait.
QCoro::Task<> pauseBeforeRetry(std::chrono::milliseconds pause, std::stop_token stop, const QString& context)
{
    constexpr auto kStopCheck = std::chrono::milliseconds(100);
    const auto until = std::chrono::steady_clock::now() + pause;
    for (auto left = pause; left > std::chrono::milliseconds::zero();
         left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())) {
        if (stop.stop_requested()) {
            throw OperationCanceledError(context + QStringLiteral(": stopped"));
        }
        co_await QCoro::sleepFor(std::min(left, kStopCheck));
    }
}

// What the working folder holds under a slide's name.
struct Existing {
    bool image = false;
    std::uint64_t size = 0;
};

// Blocking. Opens without following links and without waiting for a writer, so a pipe of the slide's
// name cannot hang the run.
Existing inspect(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        throwSystemError(QStringLiteral("examining"), path, errno);
    }
    const auto notRegular = [&] {
        return IOError(QStringLiteral("%1 is not a regular file (a folder, link, pipe or device has the slide's name): "
                                      "move it away or use an empty folder")
                           .arg(pathText(path)));
    };
    if (!S_ISREG(status.st_mode)) {
        throw notRegular();
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        throwSystemError(QStringLiteral("opening"), path, errno);
    }
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw notRegular();
    }
    char head[HttpFileRequest::kBodyHeadBytes];
    ssize_t length = 0;
    do {
        length = ::read(fd.get(), head, sizeof head);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        throwSystemError(QStringLiteral("reading"), path, errno);
    }
    return {!imageFormatOf(QByteArrayView(head, length)).isEmpty(), static_cast<std::uint64_t>(status.st_size)};
}

// Fails with the first slide, in list order, whose image in the folder the record says came from
// another address: that folder holds another lecture. Names that are not valid file names are left
// to their slide's own download, which fails them.
void refuseOtherLecturesImages(const SlideList& slides, const QString& baseUrl, const WorkingFolder& workdir,
                               const ImageOrigins& origins)
{
    for (const auto& slide : slides) {
        if (!slide) {
            continue;
        }
        const auto origin = origins.find(slide->FileName);
        if (!origin || origin->isAt(imageAddress(baseUrl, slide->FileName))) {
            continue;
        }
        std::filesystem::path path;
        try {
            path = workdir.pathOf(slide->FileName);
        } catch (const InvalidArgumentError&) {
            continue;
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            throw InvalidArgumentError(hideSecrets(
                QStringLiteral("the working folder already holds \"%1\" from another lecture (%2): use an empty folder")
                    .arg(slide->FileName, origin->address)));
        }
    }
}

struct Run {
    QString baseUrl;
    QString ticket;
    WorkingFolder workdir;
    HttpClient* client;
    ImageOrigins* origins;
    DownloadLimits limits;
    SlideDownloader::SlideCounted onSlideCounted;
    std::stop_token stop;
    std::function<void(const Slide&)> onSlideArrived;

    void arrived(const Slide& slide) const
    {
        if (onSlideArrived) {
            onSlideArrived(slide);
        }
        onSlideCounted();
    }
};

// One slide: an image from an earlier run is counted as it is; otherwise attempts run until one brings
// the whole body; running out of time and failures that may pass earn another attempt.
QCoro::Task<> downloadSlide(std::shared_ptr<Slide> slide, const Run& run)
{
    if (!slide) {
        throw InvalidArgumentError(QStringLiteral("the slide list holds an empty entry"));
    }
    const QString address = imageAddress(run.baseUrl, slide->FileName);
    const QString escapedTicket = escapedQueryValue(run.ticket);
    const QString url = address + QStringLiteral("?playbackTicket=") + escapedTicket;
    const QStringList secrets{run.ticket, escapedTicket};
    // Made only when a message or a request needs it: hiding the secrets costs more than looking at a
    // slide already in the folder.
    const auto describe = [&] {
        return hideSecrets(
            QStringLiteral("downloading slide \"%1\" from %2?playbackTicket=…").arg(slide->FileName, address), secrets);
    };
    if (!isHttpUrl(url)) {
        throw InvalidArgumentError(describe() + QStringLiteral(": not an absolute http or https address"));
    }
    std::filesystem::path path;
    try {
        path = run.workdir.pathOf(slide->FileName);
    } catch (const InvalidArgumentError& e) {
        throw InvalidArgumentError(describe() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }

    auto inspecting = runInBackground([path] { return inspect(path); });
    const Existing existing = co_await std::move(inspecting);
    const auto origin = run.origins->find(slide->FileName);
    if (existing.image && (!origin || origin->size == existing.size)) {
        slide->File = LocalFile(path);
        run.arrived(*slide);
        co_return;
    }

    const QString context = describe();
    std::uint64_t bytes = 0;
    for (int attempt = 1;; ++attempt) {
        if (run.stop.stop_requested()) {
            throw OperationCanceledError(context + QStringLiteral(": stopped"));
        }
        HttpFileRequest request;
        request.url = url;
        request.target = path;
        request.context = context;
        request.secrets = secrets;
        request.timeLimit = run.limits.attemptTimeLimit;
        request.maxBodyBytes = run.limits.maxImageBytes;
        request.refuseBody = &whyNotAnImage;
        request.accept = kSlideImageTypes;
        request.stop = run.stop;
        // Only set when another attempt may follow; a coroutine cannot wait inside its handler.
        std::optional<std::chrono::milliseconds> pause;
        try {
            auto transfer = run.client->DownloadFileAsync(std::move(request));
            bytes = co_await std::move(transfer);
            break;
        } catch (const HttpTimeoutError& timeout) {
            if (attempt >= run.limits.maxAttempts) {
                throw HttpTimeoutError(
                    QStringLiteral("%1 (attempt %2 of %2)").arg(QString::fromUtf8(timeout.what())).arg(attempt));
            }
            pause = std::chrono::milliseconds::zero();
        } catch (const HttpTransientError& failure) {
            const QString message = QString::fromUtf8(failure.what());
            if (failure.retryAfter() && *failure.retryAfter() > run.limits.maxRetryAfter) {
                throw NetworkError(QStringLiteral("%1, longer than the %2 s this program waits")
                                       .arg(message)
                                       .arg(run.limits.maxRetryAfter.count()));
            }
            if (attempt >= run.limits.maxAttempts) {
                throw NetworkError(QStringLiteral("%1 (attempt %2 of %2)").arg(message).arg(attempt));
            }
            // Without a wait named, a short one that grows: a server that failed under load gets a
            // moment, a dropped connection costs little.
            pause = failure.retryAfter() ? std::chrono::milliseconds(*failure.retryAfter()) : kRetryPause * attempt;
        }
        auto waiting = pauseBeforeRetry(*pause, run.stop, context);
        co_await std::move(waiting);
    }
    slide->File = LocalFile(path);
    run.origins->set(slide->FileName, ImageOrigins::Origin{address, bytes});
    run.arrived(*slide);
}

} // namespace

void checkWorkingFolder(const WorkingFolder& workdir)
{
    // Making a file is the one test that meets every reason writing can fail: permissions, ACLs, a
    // read-only or lost mount, a folder removed since it was picked.
    std::string probe = (workdir.path() / ".tessaly-write-check-XXXXXX").string();
    UniqueFd fd(::mkostemp(probe.data(), O_CLOEXEC));
    if (!fd.valid()) {
        throwSystemError(QStringLiteral("creating a file in %1").arg(pathText(workdir.path())), errno);
    }
    if (::unlink(probe.c_str()) != 0) {
        throwSystemError(QStringLiteral("removing"), std::filesystem::path(probe), errno);
    }
}

SlideDownloader::SlideDownloader(DownloadLimits limits, TlsTrust trust) : limits_(limits), trust_(std::move(trust))
{
    if (limits_.maxAttempts < 1 || limits_.attemptTimeLimit <= std::chrono::milliseconds::zero()) {
        throw InvalidArgumentError(QStringLiteral("a download needs at least one attempt and a positive time limit"));
    }
}

QCoro::Task<> SlideDownloader::DownloadAsync(SlideList slides, QJsonObject stream, WorkingFolder workdir,
                                             SlideCounted onSlideCounted, std::stop_token stop)
{
    const QString baseUrl = json::getNamedString(stream, QStringLiteral("SlideBaseUrl"));
    const QString ticket = json::getNamedString(stream, QStringLiteral("SlidePlaybackTicketId"));
    if (!onSlideCounted) {
        onSlideCounted = [] {};
    }
    if (slides.empty()) {
        co_return;
    }

    auto loading = runInBackground([slides, baseUrl, workdir] {
        checkWorkingFolder(workdir);
        ImageOrigins origins = ImageOrigins::load(workdir.path());
        refuseOtherLecturesImages(slides, baseUrl, workdir, origins);
        return origins;
    });
    ImageOrigins origins = co_await std::move(loading);

    HttpClient client(trust_);
    const Run run{baseUrl, ticket, workdir, &client, &origins, limits_, onSlideCounted, stop, onSlideArrived};
    // Each download runs until its first wait before the next one starts, so slides are looked at in
    // list order; from then on all proceed at once.
    std::vector<QCoro::Task<>> downloads;
    downloads.reserve(slides.size());
    for (const auto& slide : slides) {
        downloads.push_back(downloadSlide(slide, run));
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
    try {
        auto saving = runInBackground([&origins] { origins.save(); });
        co_await std::move(saving);
    } catch (...) {
        if (!firstFailure) {
            firstFailure = std::current_exception();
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
