#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <variant>

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include "compose/VideoComposer.h"
#include "compose/text/SlideTextReader.h"
#include "platform/core/TimeSpan.h"
#include "platform/storage/Storage.h"
#include "slides/Slide.h"

namespace tessaly::cli {

class ProgressDisplay;

// An input that the job cannot start with. Its message is the one line the user reads.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The slide data: a text in memory, or a file read in place (a network log may be big).
using SlideData = std::variant<QByteArray, std::filesystem::path>;

struct ComposeInputs {
    SlideData slideData;
    // --stream as typed: which of several slide streams to use.
    std::optional<QString> stream;
    std::filesystem::path recording;
    std::filesystem::path workdir;
    std::optional<QString> bitrate; // as typed; kDefaultBitrate when absent
    std::optional<std::filesystem::path> output; // -o as typed
    bool force = false;
    SlideTextOptions slideText{}; // its languages as typed
};

// Everything the download and the render need, checked.
struct ComposeJob {
    QJsonObject stream;
    // Where the stream was found, for the user: "7 slides, from the third response in the network log".
    QString slidesFound;
    SlideList slides;
    LocalFile recording;
    TimeSpan duration;
    WorkingFolder workdir;
    std::uint32_t bitrate;
    VideoOutput output;
    SlideTextOptions slideText{};
};

// The slide data of --slides: a file, or standard input for "-".
SlideData slideDataOf(const std::filesystem::path& source);

// Checks the inputs in the window's order (working folder, slide data, recording, bitrate), then the
// output's place, and that the recording lasts until the last slide, so a job that cannot succeed fails before any
// download. Throws InputError with the window's message where it has one.
ComposeJob checkInputs(const ComposeInputs& inputs);

enum class Outcome { Done, Failed, Stopped };

// Downloads, then renders, showing both phases on progress. On success the video's path is the last
// line of standard output; on failure one line on standard error says which phase failed and why.
QCoro::Task<Outcome> runJob(ComposeJob job, ProgressDisplay* progress, std::stop_token stop);

} // namespace tessaly::cli
