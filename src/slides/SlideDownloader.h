#pragma once

#include "slides/Slide.h"
#include "platform/core/Storage.h"

#include <QCoroTask>
#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace tessaly {

struct DownloadLimits {
    std::chrono::milliseconds attemptTimeLimit{10'000};  // per attempt, from the transfer's real start
    int maxAttempts = 3;                                   // MAX_SLIDE_DOWNLOAD_RETRY
    std::uint64_t maxImageBytes = 64ull << 20;             // a larger body fails that slide
};

class SlideDownloader {
public:
    // Called once per slide that is counted (present or fetched), from any thread: must be thread-safe
    // and cheap (the page posts it to its UI thread at idle priority).
    using SlideCounted = std::function<void()>;
    explicit SlideDownloader(DownloadLimits limits = {});
    // Reads "SlideBaseUrl" and "SlidePlaybackTicketId" from stream (json::getNamedString; failure before
    // any file or request), fetches every slide at once over one client, sets each slide's File (on the
    // awaiting thread) and completes when all are done; fails with the error of the first failing slide
    // in list order, else OperationCanceledError if one ran out of attempts; stop requests cancel.
    QCoro::Task<> DownloadAsync(SlideList slides, QJsonObject stream, StorageFolder workdir,
                                SlideCounted onSlideCounted, std::stop_token stop = {});

private:
    DownloadLimits limits_;
};

}  // namespace tessaly
