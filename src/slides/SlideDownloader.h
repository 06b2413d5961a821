#pragma once

#include "platform/net/HttpClient.h"
#include "platform/storage/Storage.h"
#include "slides/Slide.h"

#include <QCoroTask>
#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace tessaly {

// Attempts per slide in all, the first included: enough to ride out a time-out, a dropped connection
// or a busy server, few enough that a server that keeps failing ends the run soon.
inline constexpr int kMaxSlideDownloadAttempts = 3;

// The image formats a slide may come in: sent as the Accept header, so that a server that offers a
// slide in several formats picks one this program decodes.
inline constexpr const char* kSlideImageTypes =
    "image/png, image/jpeg, image/webp, image/gif, image/bmp, image/avif, image/jxl";

struct DownloadLimits {
    std::chrono::milliseconds attemptTimeLimit{10'000}; // per attempt without progress, from its real start
    int maxAttempts = kMaxSlideDownloadAttempts;
    std::uint64_t maxImageBytes = 64ull << 20; // a larger body fails that slide
    // The longest Retry-After a slide waits for before its next attempt; a server asking for more
    // fails the slide with its answer.
    std::chrono::seconds maxRetryAfter{30};
};

// Fails with an IOError saying why when no file can be made in the working folder (gone, not
// writable, a read-only mount), before anything is fetched into it. Blocking, and quick.
void checkWorkingFolder(const WorkingFolder& workdir);

class SlideDownloader {
public:
    // Called once per slide that is counted (present or fetched), from any thread: must be thread-safe
    // and cheap (the page posts it to its UI thread at idle priority).
    using SlideCounted = std::function<void()>;
    explicit SlideDownloader(DownloadLimits limits = {}, TlsTrust trust = TlsTrust::fromEnvironment());

    // Called on the awaiting thread as each slide's File is set, before it is counted, so that what
    // is done with a picture can start while the others still download. Must be cheap.
    std::function<void(const Slide&)> onSlideArrived;

    // Reads "SlideBaseUrl" and "SlidePlaybackTicketId" from stream (json::getNamedString; failure before
    // any file or request) and checks the working folder (checkWorkingFolder), fetches every slide at
    // once over one client, sets each slide's File (on the awaiting thread) and completes when all are
    // done; fails with the error of the first failing slide in list order, else OperationCanceledError
    // if one ran out of attempts; stop requests cancel.
    //
    // A slide gets another attempt, up to maxAttempts, after a time-out or a failure that may pass
    // (HttpTransientError: a dropped connection, a short body, a busy server), after the wait the server
    // asked for; any other failure ends the slide at once.
    //
    // A slide's address is the base address, "/", its file name escaped as a path segment and
    // "?playbackTicket=" with the ticket escaped as a query value, so the server reads exactly the name
    // and ticket given (a name or ticket without reserved characters is sent as it is).
    //
    // A regular file of the slide's name that starts like an image is reused without a request, unless
    // the folder's ImageOrigins record says it came from another lecture (another path on the server),
    // which fails the run before any request, or with another size, which fetches it again. Any other regular file
    // is fetched again; a pipe, device or folder of that name fails the slide. Only a complete body that
    // is an image by its first bytes is kept: nothing of a failed slide stays in the folder. The record
    // is brought up to date at the end of the run, whatever its outcome.
    QCoro::Task<> DownloadAsync(SlideList slides, QJsonObject stream, WorkingFolder workdir,
                                SlideCounted onSlideCounted, std::stop_token stop = {});

private:
    DownloadLimits limits_;
    TlsTrust trust_;
};

} // namespace tessaly
