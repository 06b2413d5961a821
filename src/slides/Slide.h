#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "platform/core/TimeSpan.h"
#include "platform/storage/Storage.h"

namespace tessaly {

// One slide of the schedule. The reader creates it, the downloader fills in File, the slide-text
// reader Title and Text, and the composer Duration, all on the same record: the list holds shared
// records, not copies.
struct Slide {
    std::int32_t Number = 0;
    // Start of the slide in milliseconds from the start of the recording.
    std::int64_t Time = 0;
    QString FileName;
    std::optional<LocalFile> File;
    TimeSpan Duration{0};
    QString Title{}; // the heading read off the picture; empty when none was read
    QString Text{}; // all of its text, a line for each line read
};

using SlideList = std::vector<std::shared_ptr<Slide>>;

} // namespace tessaly
